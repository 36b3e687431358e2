/*
 * Turns the soundbar's property changes and events into layers on the display Controller.
 * connectToPropertiesInterface keeps the adapter, reads whether setup is awaited and subscribes
 * one handler per property type; these handlers and the onEvent entry points set or clear layers
 * through show and clear. The listener keeps its own state (active consumer, waiting for setup,
 * last audio format and equaliser values), and the source text depends on it, so consumer and
 * setup changes run the source handler again to rebuild the Source and Service layers.
 * showGreeting and hideDisplay act on any controller passed to them.
 */
#include "display/EventListener.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace Morvex
{
namespace HW
{
namespace Display
{

using std::chrono::milliseconds;
using Tools::trace;
using Tools::Tracer;

namespace
{

constexpr MCU::DisplayAlignment c_alignLeft{0};
constexpr MCU::DisplayUpdateEffect c_noEffect{0};
constexpr MCU::DisplayUpdateEffect c_scrollEffect{1};
constexpr MCU::DisplayUpdateEffect c_pulseEffect{2};

// One text shown with the given duration and effect, not aligned.
LayerData textLayer(Strings::Id id, milliseconds duration = LayerData::c_forever,
                    MCU::DisplayUpdateEffect effect = c_noEffect)
{
    // The one text goes in the first slot; the other two stay Empty.
    LayerData data(id, Strings::Id::Empty, Strings::Id::Empty);
    data.duration = duration;
    data.alignment = c_alignLeft;
    data.effect = effect;
    return data;
}

// The default duration ends the layer after one scroll pass. The effect is a separate setting and
// defaults to none, and the alignment is whatever LayerData::scroll gives, unlike textLayer.
LayerData scrollLayer(Strings::Id id, milliseconds duration = LayerData::c_oneScrollPass,
                      MCU::DisplayUpdateEffect effect = c_noEffect)
{
    LayerData data = LayerData::scroll(id);
    data.duration = duration;
    data.effect = effect;
    return data;
}

// "Vol" and the number.
LayerData volumeLayer(int volume, milliseconds duration)
{
    // The caller picks the duration: forever for the zero-volume layer, the popup duration
    // otherwise.
    LayerData data(volume, Strings::Id::Empty, Strings::Id::Volume);
    data.duration = duration;
    return data;
}

bool isSonaveraOrSpotify(AudioInputSource source)
{
    // Som and Spotify are the only sources over which consumer, service and setup texts are shown.
    return source == AudioInputSource::Som || source == AudioInputSource::Spotify;
}

// The adapter's form of an enumeration: a number taken as an unsigned 8-bit value. Throws the
// JSON library's errors for anything else (the null of a name the handler does not register).
template <typename E> E readEnumeration(const Json &json)
{
    // The number is cast without a range check, so a value outside the named enumerators reaches
    // the handlers and takes their default branches.
    return static_cast<E>(json.get<uint8_t>());
}

template <typename T>
void subscribe(std::vector<Tools::Connection> &connections, const InterfaceAdapter &adapter,
               std::function<void(const T &)> handler)
{
    connections.push_back(adapter.onChangedOrInitial<T>(std::move(handler)));
}

} // namespace

// Until connectToPropertiesInterface runs, m_adapter is empty, so getActiveInputSource gives None
// and the handlers that check the adapter do nothing.
EventListener::EventListener(Controller &controller) : m_controller(controller) {}

void EventListener::connectToPropertiesInterface(InterfaceAdapter adapter)
{
    // Subscriptions of an earlier call would handle every change a second time.
    m_connections.clear();
    // Held on the heap so the adapter keeps its address for the subscriptions taken from
    // *m_adapter below.
    m_adapter = std::make_unique<InterfaceAdapter>(std::move(adapter));

    // Read before subscribing because the handlers check m_waitingForSetup. Later changes come
    // only through onEvent(SetupEvent), not through the Indication handler. Any read or conversion
    // error counts as not waiting.
    try {
        m_waitingForSetup = readEnumeration<Indication>(m_adapter->get(ChassisdProperty<Indication>::c_name)) ==
                            Indication::WaitingForSetup;
    } catch (const std::exception &) {
        m_waitingForSetup = false;
    }

    const InterfaceAdapter &properties = *m_adapter;
    subscribe<SpeakerPairing>(m_connections, properties, [this](const SpeakerPairing &value) { onChanged(value); });
    subscribe<AudioDolbyProLogic2>(m_connections, properties,
                                   [this](const AudioDolbyProLogic2 &value) { onChanged(value); });
    subscribe<AudioInputSource>(m_connections, properties, [this](const AudioInputSource &value) { onChanged(value); });
    subscribe<Indication>(m_connections, properties, [this](const Indication &value) { onChanged(value); });
    subscribe<BluetoothIndication>(m_connections, properties,
                                   [this](const BluetoothIndication &value) { onChanged(value); });
    subscribe<Volume>(m_connections, properties, [this](const Volume &value) { onChanged(value); });
    subscribe<DigitalAudioFormat>(m_connections, properties,
                                  [this](const DigitalAudioFormat &value) { onChanged(value); });
    subscribe<SoundMode>(m_connections, properties, [this](const SoundMode &value) { onChanged(value); });
    subscribe<ThreeBandEqualizerValues>(m_connections, properties,
                                        [this](const ThreeBandEqualizerValues &value) { onChanged(value); });
    // The first delivery always counts: nothing was shown for mute yet.
    subscribe<Mute>(m_connections, properties, [this, last = 0xFFFF](const Mute &value) mutable {
        const int number = static_cast<int>(value);
        // Repeated equal values are dropped, so a repeated Mute::Off does not pop up the volume
        // again.
        if (number == last)
            return;
        last = number;
        onChanged(value);
    });
    subscribe<PowerState>(m_connections, properties, [this](const PowerState &state) {
        // Any state but Active removes the service and Bluetooth texts. The Source layer stays,
        // and nothing is restored on Active until a consumer or source change comes in.
        if (state != PowerState::Active) {
            clear(Layer::Service);
            clear(Layer::Bluetooth);
        }
    });
    subscribe<DisplayLanguage>(
        m_connections, properties,
        [this, last = Strings::getDefaultDisplayLanguage()](const DisplayLanguage &language) mutable {
            // last starts at the default language, so a first delivery of that language redraws
            // nothing. A redraw evaluates the texts again in the new language.
            if (language == last)
                return;
            last = language;
            m_controller.redraw();
        });

    // The first deliveries put up popups (volume at least); they tell nothing new.
    clear(Layer::Popup);
}

void EventListener::onChanged(Resource::Consumer consumer)
{
    using Resource::Consumer;
    // With Bluetooth as consumer, the Bluetooth layer is not cleared, so the pairing or connection
    // state stays visible above the service text.
    if (consumer == Consumer::Bluetooth) {
        // The Bluetooth state on its own layer stays.
        m_activeConsumer = consumer;
        show(Layer::Service, textLayer(Strings::Id::Bluetooth));
        return;
    }
    clear(Layer::Bluetooth);
    // Set before the switch because onEvent(SonaveraSourceChange) only acts while m_activeConsumer
    // is Renderer.
    m_activeConsumer = consumer;
    switch (consumer) {
    case Consumer::Renderer:
        if (!m_waitingForSetup)
            onEvent(SonaveraSourceChange::Unknown);
        break;
    case Consumer::GoogleCast:
        show(Layer::Service, textLayer(Strings::Id::Cast));
        break;
    case Consumer::SpotifySingleRoom:
        if (isSonaveraOrSpotifyActive())
            show(Layer::Service, textLayer(Strings::Id::Spotify));
        break;
    case Consumer::None:
        if (isSonaveraOrSpotifyActive())
            onChanged(getActiveInputSource());
        break;
    default:
        break;
    }
}

void EventListener::onEvent(HW::TransportButtonEvent event)
{
    switch (event.id) {
    case 1:
    case 2:
    case 3: {
        // Relies on the three preset ids following Preset1 in order: event id 3 gives Preset1 + 2.
        const auto preset = static_cast<Strings::Id>(static_cast<unsigned>(Strings::Id::Preset1) + event.id - 1);
        // For each status, any other value shows nothing.
        switch (event.status) {
        case 0:
            show(Layer::Popup, textLayer(preset, c_popupDuration));
            break;
        case 1:
            show(Layer::Popup,
                 scrollLayer(m_waitingForSetup ? Strings::Id::PresetsNotApplicable : Strings::Id::HoldPresetToSave));
            break;
        case 4:
            show(Layer::Popup, scrollLayer(Strings::Id::PresetsNotApplicable));
            break;
        default:
            break;
        }
        break;
    }
    case 11: {
        // The Spotify hints, only while Spotify is the source; a source that cannot be read
        // shows nothing.
        if (m_waitingForSetup || !m_adapter)
            return;
        std::optional<AudioInputSource> source = readInputSource();
        // An empty optional compares unequal to Spotify, so an unreadable source returns here.
        if (source != AudioInputSource::Spotify)
            return;
        if (event.status == 5)
            show(Layer::Popup, scrollLayer(Strings::Id::EnableSpotifyInApp, c_enableSpotifyDuration));
        else if (event.status == 6)
            show(Layer::Popup, scrollLayer(Strings::Id::UseSpotifyAppToConnect, c_useSpotifyAppDuration));
        break;
    }
    default:
        break;
    }
}

void EventListener::onEvent(SonaveraSourceChange event)
{
    // getActiveInputSource falls back to Som when the property cannot be read, so an unreadable
    // source still passes this check.
    if (!m_adapter || m_activeConsumer != Resource::Consumer::Renderer ||
        getActiveInputSource() != AudioInputSource::Som)
        return;
    Strings::Id text = Strings::Id::Sonavera;
    switch (event) {
    case SonaveraSourceChange::MyMusic:
        text = Strings::Id::MyMusic;
        break;
    case SonaveraSourceChange::LineInStreaming:
        text = Strings::Id::LineIn;
        break;
    case SonaveraSourceChange::TuneIn:
        text = Strings::Id::TuneIn;
        break;
    case SonaveraSourceChange::SoundCloud:
        // SoundCloud is the only service that scrolls, and it stays until it is cleared or
        // replaced.
        show(Layer::Service, scrollLayer(Strings::Id::SoundCloud, LayerData::c_forever));
        return;
    case SonaveraSourceChange::Tidal:
        text = Strings::Id::Tidal;
        break;
    case SonaveraSourceChange::SpotifyMultiRoom:
        text = Strings::Id::Spotify;
        break;
    default:
        // 7 is a service that shows no name; every other number shows the product's own.
        if (static_cast<int>(event) == 7)
            return;
        break;
    }
    show(Layer::Service, textLayer(text));
}

void EventListener::onEvent(SetupEvent event)
{
    switch (event) {
    case SetupEvent::InProgress:
        show(Layer::Setup, textLayer(Strings::Id::Setup, LayerData::c_forever, c_pulseEffect));
        break;
    case SetupEvent::NotInProgress:
        clear(Layer::Setup);
        break;
    case SetupEvent::Success:
        clear(Layer::Setup);
        // Overlay ranks above Setup and everything else except Indication, so the success text
        // shows once over any other content.
        show(Layer::Overlay, LayerData::scroll(Strings::Id::SetupSuccessful));
        break;
    case SetupEvent::WaitingForSetup:
        break;
    default:
        trace(Tracer::Warning, "Display::EventListener: unknown setup event", describeValue(event));
        break;
    }

    // The setup hint under the source name starts or stops with the waiting state.
    const bool waiting = event == SetupEvent::WaitingForSetup;
    if (waiting == m_waitingForSetup)
        return;
    m_waitingForSetup = waiting;
    if (isSonaveraOrSpotifyActive())
        onChanged(getActiveInputSource());
}

void EventListener::showGreeting(Controller &controller)
{
    // Takes the controller as an argument, so it can be called without a listener.
    controller.setLayer(Layer::Greeting,
                        scrollLayer(Strings::Id::LetsGetStarted, LayerData::c_oneScrollPass, c_scrollEffect));
}

void EventListener::hideDisplay(Controller &controller, milliseconds duration)
{
    // Blanks the display for the given time. Only the Indication layer ranks above Overlay and can
    // still show.
    controller.setLayer(Layer::Overlay, textLayer(Strings::Id::Blank, duration));
}

void EventListener::show(Layer layer, const LayerData &data)
{
    m_controller.setLayer(layer, data);
}

void EventListener::clear(Layer layer)
{
    // clearLayer does not run onExpired, so clearing Service also stops the setup-hint chain
    // before its next step.
    m_controller.clearLayer(layer);
}

bool EventListener::hasActiveConsumer() const
{
    // Undefined counts as no consumer, the same as None.
    return m_activeConsumer != Resource::Consumer::None && m_activeConsumer != Resource::Consumer::Undefined;
}

AudioInputSource EventListener::getActiveInputSource() const
{
    if (!m_adapter)
        return AudioInputSource::None;
    // An unreadable property counts as Som, so the Sonavera-or-Spotify checks pass when the source
    // cannot be read.
    return readInputSource().value_or(AudioInputSource::Som);
}

std::optional<AudioInputSource> EventListener::readInputSource() const
{
    if (!m_adapter)
        return std::nullopt;
    try {
        return readEnumeration<AudioInputSource>(m_adapter->get(ChassisdProperty<AudioInputSource>::c_name));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool EventListener::isSonaveraOrSpotifyActive() const
{
    return m_adapter && isSonaveraOrSpotify(getActiveInputSource());
}

void EventListener::onChanged(SpeakerPairing pairing)
{
    if (pairing == SpeakerPairing::On)
        show(Layer::SpeakerPairing, textLayer(Strings::Id::SpeakerPairing, LayerData::c_forever, c_pulseEffect));
    else
        clear(Layer::SpeakerPairing);
}

void EventListener::onChanged(AudioDolbyProLogic2 proLogic)
{
    if (proLogic == AudioDolbyProLogic2::On) {
        LayerData data = LayerData::scroll(Strings::Id::DolbyProLogic2);
        data.delay = c_proLogicDelay;
        show(Layer::ProLogic, data);
    } else if (proLogic == AudioDolbyProLogic2::Off) {
        clear(Layer::ProLogic);
    }
}

void EventListener::onChanged(AudioInputSource source)
{
    // Clearing Service first removes any consumer text and stops the setup-hint chain, whichever
    // branch follows.
    clear(Layer::Service);
    Strings::Id text = Strings::Id::Empty;
    switch (source) {
    case AudioInputSource::Som:
        text = Strings::Id::Sonavera;
        break;
    case AudioInputSource::Aux:
        text = Strings::Id::Aux;
        break;
    case AudioInputSource::Optical:
        text = Strings::Id::Optical;
        break;
    case AudioInputSource::Arc:
        text = Strings::Id::Tv;
        break;
    case AudioInputSource::Hdmi:
        text = Strings::Id::Hdmi;
        break;
    case AudioInputSource::Spotify:
        text = Strings::Id::Spotify;
        break;
    default:
        break;
    }
    if (text == Strings::Id::Empty) {
        // Logs the failed condition through GLib and returns. Service stays cleared and Source
        // keeps its old text.
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "id != Strings::Id::Empty");
        return;
    }

    if (!isSonaveraOrSpotify(source)) {
        // An outside input: no consumer or Bluetooth text belongs over it.
        clear(Layer::Bluetooth);
        clear(Layer::Service);
        show(Layer::Source, textLayer(text));
        return;
    }
    using Resource::Consumer;
    // With no real consumer, Som or Spotify gets the source name and, while setup is awaited, the
    // hint chain. Otherwise the consumer's text is put back over the source through
    // onChanged(consumer).
    if (m_activeConsumer == Consumer::None || m_activeConsumer == Consumer::Renderer ||
        m_activeConsumer == Consumer::Undefined) {
        setupSonaveraLayer(text);
        return;
    }
    show(Layer::Source, textLayer(text));
    onChanged(m_activeConsumer);
}

void EventListener::setupSonaveraLayer(Strings::Id text)
{
    show(Layer::Source, textLayer(text));
    // Without a pending setup, only the source name shows. Service was already cleared by the
    // source handler.
    if (!m_waitingForSetup)
        return;

    // The product name for a moment, one pass of the hint, then the hint once every 10 s until
    // the service layer is cleared or replaced. The chain lives in the controller's layers; it
    // refers to the controller only, which outlives its layers.
    Controller &controller = m_controller;
    // Example chain: the product name for the popup duration; its onExpired puts one scroll pass
    // of the hint on Service; that layer's onExpired puts the hint back with delay
    // c_setupHintRepeat and no end. Each step replaces Service from the previous step's onExpired.
    // The first step always shows the Sonavera name, even when text is Spotify.
    LayerData first = textLayer(Strings::Id::Sonavera, c_popupDuration);
    first.onExpired = [&controller] {
        LayerData second = scrollLayer(Strings::Id::UseSonaveraAppForSetup, LayerData::c_oneScrollPass, c_scrollEffect);
        second.onExpired = [&controller] {
            LayerData repeated = scrollLayer(Strings::Id::UseSonaveraAppForSetup, LayerData::c_forever, c_scrollEffect);
            repeated.delay = c_setupHintRepeat;
            controller.setLayer(Layer::Service, repeated);
        };
        controller.setLayer(Layer::Service, second);
    };
    show(Layer::Service, first);
}

void EventListener::onChanged(Indication indication)
{
    // Cleared first, so any indication other than the two below leaves the layer empty.
    clear(Layer::Indication);
    if (indication == Indication::ArmedReset)
        show(Layer::Indication, textLayer(Strings::Id::Hold, LayerData::c_forever, c_pulseEffect));
    else if (indication == Indication::ResetInProgress)
        show(Layer::Indication, textLayer(Strings::Id::Rebooting));
}

void EventListener::onChanged(BluetoothIndication indication)
{
    // The popup ranks above the Bluetooth layer (13 over 8), so on Pairing the display shows
    // "Bluetooth" for the popup duration and then the pulsing state underneath.
    const auto popup = [this] { show(Layer::Popup, textLayer(Strings::Id::Bluetooth, c_popupDuration)); };
    bool notConnected = false;
    if (indication == BluetoothIndication::Pairing) {
        popup();
        show(Layer::Bluetooth, textLayer(Strings::Id::Pairing, LayerData::c_forever, c_pulseEffect));
    } else {
        clear(Layer::Bluetooth);
        switch (indication) {
        case BluetoothIndication::Connected:
            show(Layer::Popup, LayerData::scroll(Strings::Id::BluetoothConnected));
            break;
        case BluetoothIndication::Connecting:
            popup();
            show(Layer::Bluetooth, scrollLayer(Strings::Id::Connecting, LayerData::c_forever, c_scrollEffect));
            break;
        case BluetoothIndication::NoPairedDevices:
            popup();
            show(Layer::Bluetooth, scrollLayer(Strings::Id::HoldBluetoothToPair, LayerData::c_forever, c_scrollEffect));
            break;
        case BluetoothIndication::Off:
        case BluetoothIndication::NoDevicePresent:
            notConnected = true;
            break;
        default:
            break;
        }
    }

    // Only with Bluetooth as consumer over Som or Spotify. There, a lost connection shows the
    // not-connected hint for its duration, and any other state puts the Bluetooth text back on
    // Service.
    if (m_activeConsumer != Resource::Consumer::Bluetooth || !isSonaveraOrSpotifyActive())
        return;
    if (notConnected)
        show(Layer::Bluetooth, scrollLayer(Strings::Id::BluetoothNotConnected, c_bluetoothNotConnectedDuration));
    else
        onChanged(Resource::Consumer::Bluetooth);
}

void EventListener::onChanged(Volume volume)
{
    const int value = volume.getValue();
    // Zero volume stays on its own layer under Mute (4 below 5). The popup shows the number in
    // either case.
    if (value == 0)
        show(Layer::ZeroVolume, volumeLayer(value, LayerData::c_forever));
    else
        clear(Layer::ZeroVolume);
    show(Layer::Popup, volumeLayer(value, c_popupDuration));
}

void EventListener::onChanged(DigitalAudioFormat format)
{
    // NoValidAudio is neither shown nor remembered. So Dolby, then no audio, then Dolby again
    // shows nothing the second time, while Dolby after PCM shows again. Formats other than the
    // three named are remembered without being shown.
    if (format == DigitalAudioFormat::NoValidAudio || format == m_lastAudioFormat)
        return;
    if (format == DigitalAudioFormat::Iec61937)
        show(Layer::AudioInfo, LayerData::scroll(Strings::Id::DolbyAudio));
    else if (format == DigitalAudioFormat::DtsLd || format == DigitalAudioFormat::DtsCd)
        show(Layer::AudioInfo, textLayer(Strings::Id::Dts, c_popupDuration));
    m_lastAudioFormat = format;
}

void EventListener::onChanged(SoundMode mode)
{
    if (mode == SoundMode::Night)
        show(Layer::SoundMode, textLayer(Strings::Id::Night));
    else
        clear(Layer::SoundMode);
}

void EventListener::onChanged(const ThreeBandEqualizerValues &values)
{
    // One gain is shown: the first that changed, high before mid before low.
    std::optional<std::pair<signed char, Strings::Id>> changed;
    // Example: high 2→3 with mid 0→1 shows only "High" with 3. The mid change is not shown later
    // either, because all three values are stored below. AudioInfo is shared with the format
    // texts, so the newest replaces the older one.
    if (values.highGain != m_lastEqualizer.highGain)
        changed.emplace(values.highGain, Strings::Id::High);
    else if (values.midGain != m_lastEqualizer.midGain)
        changed.emplace(values.midGain, Strings::Id::Mid);
    else if (values.lowGain != m_lastEqualizer.lowGain)
        changed.emplace(values.lowGain, Strings::Id::Bass);
    if (changed) {
        LayerData data(changed->first, Strings::Id::Empty, changed->second);
        data.duration = c_popupDuration;
        show(Layer::AudioInfo, data);
    }
    m_lastEqualizer = values;
}

void EventListener::onChanged(Mute mute)
{
    if (mute == Mute::On) {
        show(Layer::Popup, textLayer(Strings::Id::Mute, c_popupDuration));
        show(Layer::Mute, textLayer(Strings::Id::Mute));
        return;
    }
    clear(Layer::Mute);
    // Unmuting puts up the current volume through the volume handler, which also refreshes the
    // zero-volume layer.
    if (!m_adapter)
        return;
    Volume volume(0);
    try {
        volume = m_adapter->get(ChassisdProperty<Volume>::c_name).get<Volume>();
    } catch (const std::exception &) {
        // A failed read counts as volume 0, which puts up the zero-volume layer with no end.
        volume = Volume(0);
    }
    onChanged(volume);
}

} // namespace Display
} // namespace HW
} // namespace Morvex
