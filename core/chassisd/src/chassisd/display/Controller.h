#pragma once

// Decides what the front display of the display soundbar shows. Producers put LayerData on
// numbered layers; the controller shows the highest layer that is due, ends layers when their
// time is up, follows scrolling texts pass by pass through the microcontroller's update
// notifications, dims the fade layers, and never sends content that is already on the display.
// What it shows leaves through two sinks, which the soundbar handler binds to the
// microcontroller's DisplayTexts and DisplayUpdate commands: the texts first, then an update
// carrying an id, the effect and the brightness pair. The microcontroller notifies the id of a
// scrolling render each time it has shown the text once (onUpdate).
//
// Main loop only; its timers are main-loop timers. onExpired callbacks run inside the
// controller and may set, clear and redraw layers; so may the sinks (an update asked for while
// the sinks run follows once they have returned, so texts and updates stay in pairs).

#include "display/DelayedSwitcherRenderer.h"
#include "display/LayerData.h"

#include <microlink/ProtocolDefinitions.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace Morvex
{
namespace HW
{
namespace Display
{

// The number is the priority: the highest layer present is the candidate for the display.
enum class Layer : uint8_t {
    Clear = 0,           // blank texts, forever; always present
    Source = 1,          // the active input source
    Service = 2,         // consumer or streaming service, setup hints
    SoundMode = 3,       // "Night" while sound mode Night is set
    ZeroVolume = 4,      // the volume while it is 0
    Mute = 5,            // "Mute" while muted
    AudioInfo = 6,       // audio format and equaliser popups
    ProLogic = 7,        // the Dolby PL II notice
    Bluetooth = 8,       // Bluetooth pairing and connection state
    Menu = 9,            // the current settings-menu item
    SpeakerPairing = 10, // wireless speaker pairing in progress
    SwitcherValue = 11,  // the value a delayed switcher chose
    SwitcherLabel = 12,  // the label of a delayed switcher
    Popup = 13,          // short popups: volume, mute, presets, menu hints
    Setup = 14,          // "Setup" while a setup is in progress
    Greeting = 15,       // greeting and onboarding texts
    Overlay = 16,        // blanking, onboarding greeting, setup successful
    Indication = 17,     // "Hold" and "Rebooting" of a factory reset
};

// Test access to the clock, the timers and the update ids; defined by the tests only.
class ControllerTestSeam;

class Controller
{
public:
    using TextsSink = std::function<void(const Tools::String &shortText, const Tools::String &longText,
                                         const Tools::String &thirdText, MCU::DisplayAlignment alignment)>;
    using UpdateSink = std::function<void(uint8_t updateId, MCU::DisplayUpdateEffect effect,
                                          DisplayMaxBrightness maxBrightness, DisplayMinBrightness minBrightness)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    // A layer as the controller keeps it.
    struct LayerContent : LayerData {
        LayerContent() = default;
        explicit LayerContent(const LayerData &data) : LayerData(data) {}

        bool isDelayed() const { return delay.count() != 0; }
        bool isTriggerActive() const { return isDelayed() && triggerTime != TimePoint(); }

        // When a delayed layer becomes due; the epoch while it is not armed.
        TimePoint triggerTime;
        // Whether the texts were evaluated for rendering.
        bool rendered = false;
    };

    class DelayedSwitcherRenderer;

    // Sends nothing yet: the first render comes with the first brightness set.
    Controller(TextsSink textsSink, UpdateSink updateSink, std::set<Layer> fadeLayers);
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // Ignored when data has no texts.
    void setLayer(Layer layer, const LayerData &data);
    // Replaces (or creates) the layer; set again on the shown layer, even unchanged content
    // starts its duration afresh.
    void updateLayer(Layer layer, const LayerData &data);
    // Lets the shown layer's duration start afresh at the next update; no update.
    void updateLayer(Layer layer);
    // Removes the layer without running its onExpired.
    void clearLayer(Layer layer);
    // Removes the layer (never layer 0), running its onExpired when asked and it was shown.
    void deleteLayer(Layer layer, bool runOnExpired);
    void clearAllLayers();
    // Renders the chosen layer even when it is on the display already (texts re-evaluated).
    void redraw();

    // Each stores the brightness and renders again.
    void set(DisplayMaxBrightness brightness);
    void set(DisplayMinBrightness brightness);

    // The microcontroller's notification that it has shown the render of this id once.
    void onUpdate(uint8_t updateId);

    // The highest layer present, which is not necessarily the one shown while higher layers are
    // held back by their delay.
    Layer getCurrentLayer() const;
    bool hasLayer(Layer layer) const;

    // The long text as sent: the prefix, then, when there are both, the short text padded to 8
    // characters and " - ", then the long text.
    static Tools::String createLongTextWithShortTextPrefix(const Tools::String &prefix, const Tools::String &shortText,
                                                           const Tools::String &longText);

private:
    friend class ControllerTestSeam;

    struct Style {
        MCU::DisplayAlignment alignment{0};
        MCU::DisplayUpdateEffect effect{0};
    };

    void update(bool force, int updateId);
    void render(bool force, int updateId);
    Layer chooseLayer();
    void armTimer(Tools::Expiration &timer, std::chrono::milliseconds delay);

    int getMinBrightness(Layer layer, MCU::DisplayUpdateEffect effect) const;
    int getMaxBrightness(MCU::DisplayUpdateEffect effect) const;
    int getFinalBrightness(Layer layer, MCU::DisplayUpdateEffect effect) const;
    bool hasBrightnessChanged(Layer layer, MCU::DisplayUpdateEffect effect) const;
    bool hasContentChanged(const Texts &texts) const;
    bool hasStyleChanged(const LayerData &data) const;
    static bool isScrolling(const Texts &texts);

    static uint8_t getNextUpdateId();
    static TimePoint now();

    TextsSink m_textsSink;
    UpdateSink m_updateSink;
    std::map<Layer, LayerContent> m_layers;
    int m_maxBrightness = 80;
    int m_minBrightness = 50;
    Tools::Expiration m_durationTimer;
    Tools::Expiration m_delayTimer;
    Layer m_currentLayer = Layer::Clear;
    Texts m_renderedTexts;
    std::chrono::milliseconds m_renderedDuration{0};
    Style m_renderedStyle;
    int m_pendingUpdateId = -1;
    int m_currentBrightness = 0;
    TimePoint m_renderTime;
    std::set<Layer> m_fadeLayers;

    // While the sinks run, updates are noted here and run after them.
    bool m_inSinks = false;
    bool m_updateDeferred = false;
    bool m_deferredForce = false;
    int m_deferredUpdateId = -1;

    // The process-wide update id; the next render takes it.
    static uint8_t s_nextUpdateId;
    // Test seams: the clock, and a divisor for the timers' real waits.
    static std::function<TimePoint()> s_clock;
    static unsigned s_timerDivisor;
};

// The display side of the delayed switchers of input source, sound mode and Spatiora: a label
// on SwitcherLabel for 1250 ms and the value on SwitcherValue underneath, so a render with
// label shows the label first and then the value.
class Controller::DelayedSwitcherRenderer : public Display::DelayedSwitcherRenderer<AudioInputSource>,
                                            public Display::DelayedSwitcherRenderer<SoundMode>,
                                            public Display::DelayedSwitcherRenderer<AudioSpatiora>
{
public:
    static constexpr std::chrono::milliseconds c_labelDuration{1250};

    // Clears the popup layer.
    explicit DelayedSwitcherRenderer(Controller &controller);

    void render(AudioInputSource source, bool showLabel) override;
    void render(SoundMode mode, bool showLabel) override;
    void render(AudioSpatiora spatiora, bool showLabel) override;
    void clear(bool all) override;

private:
    void showLabel(Strings::Id label);
    void show(Strings::Id value);

    Controller &m_controller;
};

} // namespace Display
} // namespace HW
} // namespace Morvex
