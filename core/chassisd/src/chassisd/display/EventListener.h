#pragma once

// What the front display says about the device's state. The listener follows twelve properties of
// the hardware handler through a display interface adapter and hears the consumer changes and
// the three named events the soundbar handler forwards to it; for each it puts content on, or
// clears, layers of the display controller. It owns no timer: every timed effect is a layer's
// duration or delay, or an onExpired chain inside the controller.
//
// Main loop only. The property handlers run from the adapter's change notifications (inside the
// handler's property commits); onChanged(Consumer) and the onEvents are called by the soundbar
// handler. No lock anywhere.

#include "display/Controller.h"
#include "display/InterfaceAdapter.h"
#include "display/LayerData.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Display
{

// The listener as the soundbar handler holds it.
class EventListenerBase
{
public:
    virtual ~EventListenerBase() = default;

    // Takes the adapter over and subscribes to the properties (see EventListener).
    virtual void connectToPropertiesInterface(InterfaceAdapter adapter) = 0;
    // The owner of the audio resource changed.
    virtual void onChanged(Resource::Consumer consumer) = 0;
    // The named events "transport-button-event", "sonavera-source-change" and "setup-event".
    // (The platform library has a C enumeration of the same name as the first: keep it qualified.)
    virtual void onEvent(HW::TransportButtonEvent event) = 0;
    virtual void onEvent(SonaveraSourceChange event) = 0;
    virtual void onEvent(SetupEvent event) = 0;
};

class EventListener : public EventListenerBase
{
public:
    static constexpr std::chrono::milliseconds c_popupDuration{1500};
    static constexpr std::chrono::milliseconds c_proLogicDelay{3000};
    static constexpr std::chrono::milliseconds c_setupHintRepeat{10000};
    static constexpr std::chrono::milliseconds c_bluetoothNotConnectedDuration{10000};
    static constexpr std::chrono::milliseconds c_enableSpotifyDuration{10000};
    static constexpr std::chrono::milliseconds c_useSpotifyAppDuration{8000};

    explicit EventListener(Controller &controller);
    EventListener(const EventListener &) = delete;
    EventListener &operator=(const EventListener &) = delete;

    // Replaces the adapter, reads "indication" once (6, waiting for setup, starts the setup hint)
    // and subscribes to "speaker-pairing", "audio-dolby-pro-logic2", "audio-input-source",
    // "indication", "bluetooth-indication", "volume", "audio-format-digital-in", "sound-mode",
    // "three-band-equalizer", "mute", "power-state" and "display-language", in that order; each
    // delivers its current value at once. Then clears the popup layer, so that the popups of those
    // first deliveries are not shown. A second call drops the subscriptions of the first one.
    void connectToPropertiesInterface(InterfaceAdapter adapter) override;

    void onChanged(Resource::Consumer consumer) override;
    void onEvent(HW::TransportButtonEvent event) override;
    void onEvent(SonaveraSourceChange event) override;
    void onEvent(SetupEvent event) override;

    // "Let's get started!" scrolling once on the greeting layer, when onboarding has finished.
    static void showGreeting(Controller &controller);
    // A blank display for the given time, above everything but the reset indication.
    static void hideDisplay(Controller &controller, std::chrono::milliseconds duration);

    void show(Layer layer, const LayerData &data);
    void clear(Layer layer);
    // A consumer other than None and Undefined owns the audio resource.
    bool hasActiveConsumer() const;
    // "audio-input-source" as read now: None without an adapter, Som when the read fails.
    AudioInputSource getActiveInputSource() const;

private:
    void onChanged(SpeakerPairing pairing);
    void onChanged(AudioDolbyProLogic2 proLogic);
    void onChanged(AudioInputSource source);
    void onChanged(Indication indication);
    void onChanged(BluetoothIndication indication);
    void onChanged(Volume volume);
    void onChanged(DigitalAudioFormat format);
    void onChanged(SoundMode mode);
    void onChanged(const ThreeBandEqualizerValues &values);
    void onChanged(Mute mute);

    // The source name on the source layer and, while waiting for setup, the setup hint.
    void setupSonaveraLayer(Strings::Id text);
    // The source read now; empty without an adapter or when the read fails.
    std::optional<AudioInputSource> readInputSource() const;
    // With an adapter: whether the source read now is Som or Spotify (a failed read is Som).
    bool isSonaveraOrSpotifyActive() const;

    Controller &m_controller;
    std::vector<Tools::Connection> m_connections;
    std::unique_ptr<InterfaceAdapter> m_adapter;
    ThreeBandEqualizerValues m_lastEqualizer;
    Resource::Consumer m_activeConsumer = Resource::Consumer::Undefined;
    bool m_waitingForSetup = false;
    DigitalAudioFormat m_lastAudioFormat = DigitalAudioFormat::NoValidAudio;
};

} // namespace Display
} // namespace HW
} // namespace Morvex
