/*
 * Runs a soundbar whose front display is driven by the microcontroller. Each setting registered in
 * registerProperties is sent to the microcontroller, and the echo that comes back through the row
 * table in handleDataValueArrived commits it. CEC source, mute and volume events change the device
 * only while the "cec" property is on. Once all data has arrived, onAllDataReceived creates the
 * display controller; onValuesApplied then opens either the first-setup screen or the normal menu,
 * and both need that controller. Menus, delayed switchers and welcome-sound intents often end
 * inside their own callbacks, so they are retired: kept alive until a one-shot timer clears them
 * on a later main-loop turn.
 */
#include "Q250SoundbarHardwareHandler.h"

#include "DelayedSwitcher.h"
#include "DisplayTextsPacket.h"
#include "Options.h"
#include "display/Strings.h"
#include "menu/Q250SoundbarMenuDefinition.h"

#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>

namespace Morvex::HW::MCU
{

using Tools::Hardware;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// These names are commands handled in set(); they are never stored as properties.
constexpr const char *c_testToneCommand = "test-tone";
constexpr const char *c_resetStateCommand = "reset-state";

// A stored number (booleans count 0 and 1); empty when the property is missing or holds none.
std::optional<long long> readNumber(const Json &value)
{
    return HW::Detail::readWholeNumber(value, true);
}

// A stored number clamped to lo..hi; fallback when there is none.
long long readClamped(const Json &value, long long lo, long long hi, long long fallback)
{
    const std::optional<long long> number = readNumber(value);
    // Out-of-range numbers are pulled to the nearest end: 150 with 0..100 gives 100. Fallback is
    // used only when there is no number at all.
    return number ? std::clamp(*number, lo, hi) : fallback;
}

// A stored setting read as the microcontroller's byte, as the front panel writes it.
uint8_t readByte(const Json &value)
{
    // A missing value gives 0. A number outside 0..255 is cut to its low byte, so -1 gives 255.
    return static_cast<uint8_t>(readNumber(value).value_or(0));
}

// Numeric properties give their held value and enums give their underlying value. A negative value
// wraps here, and sendSetting masks it afterwards.
template <typename T> unsigned commandValueOf(const T &value)
{
    if constexpr (Detail::IsNumericProperty<T>::value) {
        return static_cast<unsigned>(value.getValue());
    } else {
        return static_cast<unsigned>(static_cast<std::underlying_type_t<T>>(value));
    }
}

using SourceSwitcher = DelayedSwitcher<AudioInputSource, 6>;
using SoundModeSwitcher = DelayedSwitcher<SoundMode, 3>;
using SpatioraSwitcher = DelayedSwitcher<AudioSpatiora, 2>;

// The layers whose brightness fades down after a while.
const std::set<Display::Layer> c_q250FadeLayers = {Display::Layer::Source, Display::Layer::Service,
                                                   Display::Layer::SoundMode, Display::Layer::SwitcherValue,
                                                   Display::Layer::Popup};

// A positive divisor from the environment; 0 when the variable is missing or holds none.
unsigned readTimeDivisor(const char *variable)
{
    // With a missing or empty variable the handler keeps its timing unchanged.
    const char *text = std::getenv(variable);
    if (!text || *text == '\0')
        return 0;
    char *end = nullptr;
    // Base 10, and the whole text must be digits: "4" gives 4, while "4ms" stops at 'm' and is
    // rejected.
    const unsigned long divisor = std::strtoul(text, &end, 10);
    if (*end != '\0' || divisor == 0 || divisor > 1000000)
        return 0;
    return static_cast<unsigned>(divisor);
}

} // namespace

// One divisor is shared by every instance and divides the first-setup and greeting times; 1 keeps
// real time. The constructor overwrites it only with a valid divisor, so a value set earlier stays
// for later instances.
unsigned Q250SoundbarHardwareHandler::s_timeDivisor = 1;

// The component list goes to the soundbar base. The retire timer's only work is to free everything
// retired so far.
Q250SoundbarHardwareHandler::Q250SoundbarHardwareHandler(const std::function<void()> &ready,
                                                         std::unique_ptr<Display::EventListenerBase> listener)
    : SoundbarHardwareHandler(ready, {Component::Dsp, Component::Hdmi, Component::WirelessSpeakers}),
      m_eventListener(std::move(listener)), m_onboardingTimer(Tools::Expiration::OneShot),
      m_retireTimer([this] { m_retired.clear(); }, Tools::Expiration::OneShot)
{
    if (const unsigned divisor = readTimeDivisor(c_timeDivisorVariable))
        s_timeDivisor = divisor;
    // SubwooferConnectionType is added by registerProperties, so registration comes before the
    // lookup below.
    registerProperties();

    PropertyWrapper *connectionType = getDataModel().findProperty(propertyNameOf<SubwooferConnectionType>());
    // When the property is absent, an empty Connection is pushed and wireless subwoofer flags then
    // follow only the microcontroller's connection reports.
    m_subscriptions.push_back(
        connectionType ? connectionType->onPropertyChanged<SubwooferConnectionType>(
                             [this](const SubwooferConnectionType &type) { onSubwooferConnectionTypeChanged(type); })
                       : Tools::Connection());
    // Signal detection on an input drives auto-on, in onInputSignalStateChanged.
    m_subscriptions.push_back(m_inputAudioDetectStateChanged.connect(
        [this](AudioInputSource source, InputSignalState state) { onInputSignalStateChanged(source, state); }));

    // Events that arrive before a listener exists are dropped; setupMenu may create one later.
    m_subscriptions.push_back(onEvent<HW::TransportButtonEvent>([this](const HW::TransportButtonEvent &event) {
        if (m_eventListener)
            m_eventListener->onEvent(event);
    }));
    m_subscriptions.push_back(onEvent<SonaveraSourceChange>([this](const SonaveraSourceChange &event) {
        if (m_eventListener)
            m_eventListener->onEvent(event);
    }));
    // Success is shown by the setup-success hook, after the welcome sound.
    m_subscriptions.push_back(onEvent<SetupEvent>([this](const SetupEvent &event) {
        // Success goes to the listener only through onSetupSuccess's hook.
        if (event != SetupEvent::Success && m_eventListener && !isSetupSuccessActive())
            m_eventListener->onEvent(event);
    }));
}

// The timer is cancelled before the retired objects are freed, so its callback never runs on a
// destroyed handler.
Q250SoundbarHardwareHandler::~Q250SoundbarHardwareHandler()
{
    // Out of the member first: the switcher's close callback finds it empty.
    std::unique_ptr<DelayedSwitcherBase> switcher = std::move(m_delayedSwitcher);
    switcher.reset();
    m_retireTimer.cancel();
    m_retired.clear();
}

// Retirement works on a type-erased shared_ptr, so each object is destroyed through its own
// deleter. Every call restarts the one-shot timer, so a burst of retirements is freed together
// once the timer finally fires. A null pointer is ignored, which allows an empty member to be
// moved in.
void Q250SoundbarHardwareHandler::retire(std::shared_ptr<void> object)
{
    if (!object)
        return;
    m_retired.push_back(std::move(object));
    m_retireTimer.refresh();
}

template <typename T> void Q250SoundbarHardwareHandler::sendSetting(CommandId id, const T &value)
{
    // The phase needs two bytes; everything else fits one (a level of -1 goes out as 255).
    const unsigned mask = std::is_same_v<T, SubwooferPhase> ? 0xFFFFu : 0xFFu;
    // Example: RearsLevelLeft of -1 becomes 0xFFFFFFFF in commandValueOf and 255 after the mask. A
    // phase of 180 keeps its two bytes.
    sendSetCommandToMcu(id, commandValueOf(value) & mask);
}

void Q250SoundbarHardwareHandler::registerProperties()
{
    // The microcontroller echoes each setting; that echo commits it (handleDataValueArrived).
    addProperty<AudioDynamicRangeControl>(
        [this](const AudioDynamicRangeControl &value) { sendSetting(CommandId::AudioDynamicRangeControl, value); });
    addProperty<AudioSpatiora>([this](const AudioSpatiora &value) { sendSetting(CommandId::AudioSpatiora, value); });
    addProperty<LipSync>([this](const LipSync &value) { sendSetting(CommandId::LipSync, value); });
    addProperty<RearsDistanceLeft>(
        [this](const RearsDistanceLeft &value) { sendSetting(CommandId::RearsDistanceLeft, value); });
    addProperty<RearsDistanceRight>(
        [this](const RearsDistanceRight &value) { sendSetting(CommandId::RearsDistanceRight, value); });
    addProperty<RearsLevelLeft>([this](const RearsLevelLeft &value) { sendSetting(CommandId::RearsLevelLeft, value); });
    addProperty<RearsLevelRight>(
        [this](const RearsLevelRight &value) { sendSetting(CommandId::RearsLevelRight, value); });
    addProperty<RearsStereoUpmix>(
        [this](const RearsStereoUpmix &value) { sendSetting(CommandId::RearsStereoUpmix, value); });
    addProperty<SoundbarDistance>(
        [this](const SoundbarDistance &value) { sendSetting(CommandId::SoundbarDistance, value); });
    addProperty<SoundMode>([this](const SoundMode &value) { sendSetting(CommandId::SoundMode, value); });
    addProperty<SpeakerPairing>([this](const SpeakerPairing &value) { sendSetting(CommandId::SpeakerPairing, value); });
    addProperty<SubwooferConnectionType>(
        [this](const SubwooferConnectionType &value) { sendSetting(CommandId::SubwooferConnectionType, value); });
    addProperty<SubwooferDistance>(
        [this](const SubwooferDistance &value) { sendSetting(CommandId::SubwooferDistance, value); });
    addProperty<SubwooferPhase>([this](const SubwooferPhase &value) { sendSetting(CommandId::SubwooferPhase, value); });
    addProperty<DisplayTestPattern>(
        [this](const DisplayTestPattern &value) { sendSetting(CommandId::DisplayTestPattern, value); });
    // No microcontroller command: taken as asked.
    addProperty<Cec>([this](const Cec &value) { commit(value); });
    // These go through the setPropertyImpl overloads. Brightness and language are committed there
    // directly, while AutoOnAux is only sent and is committed by the echo handled in
    // onAnalogInputSignalLevelThreshold.
    addProperty<DisplayMaxBrightness>([this](const DisplayMaxBrightness &value) { setPropertyImpl(value); });
    addProperty<DisplayMinBrightness>([this](const DisplayMinBrightness &value) { setPropertyImpl(value); });
    addProperty<DisplayLanguage>([this](const DisplayLanguage &value) { setPropertyImpl(value); });
    addProperty<AutoOnAux>([this](const AutoOnAux &value) { setPropertyImpl(value); });
    // Like Cec, a stored flag with no command; isAutoOnEnabledForSource reads it.
    addProperty<AutoOnOpt>([this](const AutoOnOpt &value) { commit(value); });
    // Reported by the microcontroller only.
    addProperty<AudioDolbyProLogic2>(nullptr);
}

// ---- the display interface adapter's access ----

void Q250SoundbarHardwareHandler::set(const String &name, const Json &value)
{
    // Both commands act at once and store nothing, so get() never returns them.
    if (name == c_testToneCommand || name == c_resetStateCommand) {
        // A speaker mask of 16 bits, a reset state of 8; anything else comes from a faulty writer
        // and must not reach the display code that wrote it.
        const bool isTestTone = name == c_testToneCommand;
        const std::optional<long long> number = HW::Detail::readWholeNumber(value, false);
        // Rejects missing, negative and oversized numbers before anything is sent or armed.
        if (!number || *number < 0 || *number > (isTestTone ? 0xFFFF : 0xFF)) {
            trace(Tracer::Warning, "Q250SoundbarHardwareHandler: ignoring value", value.dump(), "of", name);
            return;
        }
        if (isTestTone) {
            sendSetCommandToMcu(CommandId::SpeakerTestTone, static_cast<unsigned>(std::min<long long>(*number, 255)));
        } else {
            // A value of 0 arms the next RemoteMinus to act as Reset (see
            // handleButtonStateChanged); any other value disarms it.
            m_resetKeyArmed = *number == 0;
        }
        return;
    }
    // The adapter's writers learn of the outcome through the property's change, if any.
    setProperty(name, value);
}

Json Q250SoundbarHardwareHandler::get(const String &name) const
{
    // Reads straight from the data model, so the menu sees committed values and not values still
    // waiting for the microcontroller's echo.
    return getDataModel().getProperty(name);
}

// The callback first runs once with the current value, even for an unknown name. Only a known
// property subscribes it to later changes; an unknown one returns an empty Connection and never
// calls it again.
Tools::Connection Q250SoundbarHardwareHandler::onChangedOrInitial(const String &name,
                                                                  std::function<void(const Json &)> callback)
{
    callback(get(name));
    PropertyWrapper *property = getDataModel().findProperty(name);
    if (!property)
        return Tools::Connection();
    return property->onPropertyChanged(std::move(callback));
}

void Q250SoundbarHardwareHandler::setTestToneEnabled(TestTone tone)
{
    sendSetCommandToMcu(CommandId::SpeakerTestTone, static_cast<unsigned>(tone.getValue()) & 0xFF);
}

// ---- setters ----

void Q250SoundbarHardwareHandler::setPropertyImpl(AutoOnAux step)
{
    // Looks up the microcontroller threshold for the step. A step with no threshold is logged and
    // nothing is sent or committed, so the stored step stays as it was.
    const auto &thresholds = Hardware::getAnalogAutoOnThresholds();
    const auto found = thresholds.find(step);
    if (found == thresholds.end()) {
        trace(Tracer::Error, "missing signal threshold for value", describeValue(step), "of",
              propertyNameOf<AutoOnAux>());
        return;
    }
    sendSetCommandToMcu(CommandId::AnalogInputSignalLevelThreshold,
                        static_cast<unsigned>(found->second.getValue()) & 0xFF);
}

void Q250SoundbarHardwareHandler::setPropertyImpl(DisplayLanguage language)
{
    trace(Tracer::Info, "Q250SoundbarHardwareHandler: display language set to", describeValue(language));
    Display::Strings::set(language);
    commit(language);
}

void Q250SoundbarHardwareHandler::setPropertyImpl(DisplayMaxBrightness maximum)
{
    // Keeps min not above max by lowering min first. Example: min 40, max set to 30, so min
    // becomes 30, then max 30 is committed. The display controller gets the value only once it
    // exists.
    const long long minimum = readClamped(get(propertyNameOf<DisplayMinBrightness>()), 0, 100, 0);
    if (maximum.getValue() < minimum)
        setPropertyImpl(DisplayMinBrightness(std::clamp(maximum.getValue(), 0, 100)));
    commit(maximum);
    if (m_displayController)
        m_displayController->set(maximum);
}

void Q250SoundbarHardwareHandler::setPropertyImpl(DisplayMinBrightness minimum)
{
    // Max is read clamped to 10..100, defaulting to 10. A minimum above it is replaced by the
    // maximum and re-entered once; that call passes the check. Example: max 60, min 80 asked, so
    // min 60 is committed. Max is never raised here.
    const long long maximum = readClamped(get(propertyNameOf<DisplayMaxBrightness>()), 10, 100, 10);
    if (maximum < minimum.getValue()) {
        setPropertyImpl(DisplayMinBrightness(static_cast<int>(std::clamp(maximum, 0LL, 100LL))));
        return;
    }
    commit(minimum);
    if (m_displayController)
        m_displayController->set(minimum);
}

void Q250SoundbarHardwareHandler::doSetProperty(BluetoothIndication indication)
{
    // Only committed; nothing goes to the microcontroller.
    commit(indication);
}

void Q250SoundbarHardwareHandler::applyProperties()
{
    // The soundbar base's start-up values first, then this class's own AppliedAtStart list.
    SoundbarHardwareHandler::applyProperties();
    applyStoredValues<AppliedAtStart>();
}

// ---- the soundbar base's hooks ----

void Q250SoundbarHardwareHandler::onPowerStateChanged(PowerState state)
{
    // Waking redraws the display. Going into standby closes the menu and skips the sound-mode work
    // below.
    if (state == PowerState::Active && m_displayController)
        m_displayController->redraw();
    if (isPowerStateStandby()) {
        closeMenu();
        return;
    }
    const Json soundMode = get(propertyNameOf<SoundMode>());
    // With no stored sound mode there is nothing to reapply. Any mode other than Pure is sent
    // again once the hidden mute ends.
    if (!readNumber(soundMode))
        return;
    if (readByte(soundMode) != static_cast<uint8_t>(SoundMode::Pure))
        reapplySoundModeOnUnmute();
}

bool Q250SoundbarHardwareHandler::isCurrentSourceAffectedByCecEvents() const
{
    // Uses the desired source, so a switch still in progress already counts.
    const AudioInputSource source = getDesiredAudioInputSource();
    return isCecOn() && (source == AudioInputSource::Arc || source == AudioInputSource::Hdmi);
}

void Q250SoundbarHardwareHandler::handleCecActiveEvent(bool active)
{
    trace(Tracer::Notice, "Q250SoundbarHardwareHandler: CEC active event:", active ? "active" : "inactive");
    // Ignored while "cec" is off. "Active" always wakes the device and selects ARC, even from
    // HDMI. "Inactive" sends it to manual standby only while the source follows the TV.
    if (!isCecOn())
        return;
    if (active) {
        leaveStandby();
        setAudioInputSource(AudioInputSource::Arc, nullptr);
        return;
    }
    const AudioInputSource source = getDesiredAudioInputSource();
    if (source == AudioInputSource::Arc || source == AudioInputSource::Hdmi)
        setPowerState(PowerState::ManualStandby);
}

uint8_t Q250SoundbarHardwareHandler::getAmplifierInputSource(AudioInputSource source) const
{
    // The amplifier takes the source's enum value unchanged.
    return static_cast<uint8_t>(source);
}

// No steps are added to the source switch script.
void Q250SoundbarHardwareHandler::finishSetAudioInputSource(AudioInputSource, McuScript &) {}

// ---- reactions ----

bool Q250SoundbarHardwareHandler::isCecOn() const
{
    // A missing or non-numeric "cec" counts as off.
    return readNumber(get(propertyNameOf<Cec>())).value_or(0) != 0;
}

void Q250SoundbarHardwareHandler::handleCecSourceEvent(CecSource source)
{
    trace(Tracer::Notice, "Q250SoundbarHardwareHandler: CEC source event:", describeValue(source));
    if (!isCecOn())
        return;
    // Every CEC source other than Hdmi selects ARC.
    setAudioInputSource(source == CecSource::Hdmi ? AudioInputSource::Hdmi : AudioInputSource::Arc, nullptr);
}

void Q250SoundbarHardwareHandler::handleCecMuteEvent(bool mute)
{
    if (!isCurrentSourceAffectedByCecEvents()) {
        trace(Tracer::Info, "Q250SoundbarHardwareHandler: ignoring CEC mute", mute);
        return;
    }
    trace(Tracer::Info, "Q250SoundbarHardwareHandler: received CEC mute:", mute);
    // Goes through setProperty, the same path a user's mute takes.
    setProperty(propertyNameOf<Mute>(), Json(mute));
}

void Q250SoundbarHardwareHandler::handleCecVolumeEvent(int steps)
{
    if (!isCurrentSourceAffectedByCecEvents()) {
        trace(Tracer::Info, "Q250SoundbarHardwareHandler: ignoring CEC volume change", steps);
        return;
    }
    trace(Tracer::Info, "Q250SoundbarHardwareHandler: received CEC volume change:", steps);
    // Formed at full width and saturated by adjustVolume: cut to 8 bits first, 200 steps up
    // would turn the volume down.
    const long long delta = static_cast<long long>(static_cast<uint16_t>(Hardware::getVolumeStepSize())) * steps;
    // Example: step size 2 and -3 steps give -6. The clamp matters only for products beyond 32
    // bits.
    adjustVolume(static_cast<int32_t>(std::clamp<long long>(delta, INT32_MIN, INT32_MAX)));
}

// Aux needs a stored step other than Off, and Optical a nonzero flag. Every other source never
// powers the device on.
bool Q250SoundbarHardwareHandler::isAutoOnEnabledForSource(AudioInputSource source) const
{
    switch (source) {
    case AudioInputSource::Aux: {
        const Json step = get(propertyNameOf<AutoOnAux>());
        return readNumber(step) && readByte(step) != static_cast<uint8_t>(AutoOnAux::Off);
    }
    case AudioInputSource::Optical:
        return readNumber(get(propertyNameOf<AutoOnOpt>())).value_or(0) != 0;
    default:
        return false;
    }
}

void Q250SoundbarHardwareHandler::onInputSignalStateChanged(AudioInputSource source, InputSignalState state)
{
    // Only a rising signal while the device is not meant to be active, on an enabled source, wakes
    // it.
    if (state != InputSignalState::On || getDesiredPowerState() == PowerState::Active ||
        !isAutoOnEnabledForSource(source))
        return;
    trace(Tracer::Info, "Q250SoundbarHardwareHandler: detected signal for", describeValue(source),
          "- powering on device and selecting input source");
    leaveStandby();
    // Selected through the property, so the source is set the same way a user's choice is.
    setProperty<AudioInputSource>(source);
}

ExternalSpeakers Q250SoundbarHardwareHandler::getExternalSpeakers() const
{
    const Json value = get(propertyNameOf<ExternalSpeakers>());
    // A missing or malformed value gives a default-constructed ExternalSpeakers, and updates start
    // from that.
    if (!ValueTraits<ExternalSpeakers>::isValid(value))
        return ExternalSpeakers();
    return ValueTraits<ExternalSpeakers>::fromJson(value);
}

void Q250SoundbarHardwareHandler::updateWirelessSpeakerState(ExternalSpeakers::Speaker speaker, bool connected)
{
    const ExternalSpeakers flags = getExternalSpeakers();
    switch (speaker) {
    case ExternalSpeakers::Subwoofer:
        // Remembered even when not shown, so a later change of type to Wireless can show it.
        m_wirelessSubwooferConnected = connected;
        // A wired subwoofer or none: the wireless one's state does not show.
        if (readNumber(get(propertyNameOf<SubwooferConnectionType>())).value_or(0) !=
            static_cast<long long>(SubwooferConnectionType::Wireless))
            return;
        break;
    case ExternalSpeakers::RearLeft:
    case ExternalSpeakers::RearRight:
        break;
    default:
        trace(Tracer::Error, "Q250SoundbarHardwareHandler: Unknown external speaker id",
              static_cast<unsigned>(speaker));
        return;
    }
    ExternalSpeakers updated = flags;
    updated.set(speaker, connected);
    // Committed only when a flag really changed, so repeated reports cause no change events.
    if (updated != flags)
        commit(updated);
}

void Q250SoundbarHardwareHandler::onSubwooferConnectionTypeChanged(SubwooferConnectionType type)
{
    const ExternalSpeakers flags = getExternalSpeakers();
    ExternalSpeakers updated = flags;
    // None clears the subwoofer flag and Wired always sets it. Wireless shows the last state the
    // microcontroller reported. Unknown types leave the flags alone.
    switch (type) {
    case SubwooferConnectionType::None:
        updated.set(ExternalSpeakers::Subwoofer, false);
        break;
    case SubwooferConnectionType::Wired:
        updated.set(ExternalSpeakers::Subwoofer, true);
        break;
    case SubwooferConnectionType::Wireless:
        updated.set(ExternalSpeakers::Subwoofer, m_wirelessSubwooferConnected);
        break;
    default:
        return;
    }
    if (updated != flags)
        commit(updated);
}

void Q250SoundbarHardwareHandler::reapplySoundModeOnUnmute()
{
    trace(Tracer::Info, "Q250SoundbarHardwareHandler: will reapply SoundMode when unmuting");
    // Assigning m_unmuteConnection replaces any earlier wait, so at most one reapply is pending.
    // Without a HiddenMute property the pending wait is just dropped.
    PropertyWrapper *hiddenMute = getDataModel().findProperty(propertyNameOf<HiddenMute>());
    if (!hiddenMute) {
        m_unmuteConnection = Tools::Connection();
        return;
    }
    m_unmuteConnection = hiddenMute->onPropertyChanged<HiddenMute>([this](const HiddenMute &mute) {
        // Fires once: the first change to Off sends the stored mode byte and cuts its own
        // connection. A missing mode goes as 0.
        if (mute != HiddenMute::Off)
            return;
        trace(Tracer::Info, "Q250SoundbarHardwareHandler: reapplying SoundMode on unmute");
        sendSetCommandToMcu(CommandId::SoundMode, readByte(get(propertyNameOf<SoundMode>())));
        m_unmuteConnection.disconnect();
    });
}

// ---- the front panel ----

void Q250SoundbarHardwareHandler::onConsumerChanged(Resource::Consumer consumer)
{
    // The base handles the new consumer before the listener is told.
    SoundbarHardwareHandler::onConsumerChanged(consumer);
    if (m_eventListener)
        m_eventListener->onChanged(consumer);
}

void Q250SoundbarHardwareHandler::onAllDataReceived()
{
    McuHardwareHandler::onAllDataReceived();
    // The display controller must exist before the listener connects and before onValuesApplied
    // sets up the menu.
    setupDisplay();
    if (m_eventListener)
        m_eventListener->connectToPropertiesInterface(Display::InterfaceAdapter(*this));
    // The answers fill "external-speakers".
    sendGetCommandToMcu(CommandId::RearsConnectionStateLeft, 0);
    sendGetCommandToMcu(CommandId::RearsConnectionStateRight, 0);
    sendGetCommandToMcu(CommandId::SubwooferConnectionState, 0);
}

void Q250SoundbarHardwareHandler::setupDisplay()
{
    trace(Tracer::Notice, "Setting up display subsystem");
    // The controller renders through the two senders below, which drop output while the device is
    // not meant to be active. Only the layers in c_q250FadeLayers fade.
    m_displayController = std::make_unique<Display::Controller>(
        [this](const String &shortText, const String &longText, const String &thirdText, DisplayAlignment alignment) {
            sendDisplayTextsToMcu(shortText, longText, thirdText, alignment);
        },
        [this](uint8_t updateId, DisplayUpdateEffect effect, DisplayMaxBrightness maxBrightness,
               DisplayMinBrightness minBrightness) {
            sendDisplayUpdateToMcu(updateId, effect, maxBrightness, minBrightness);
        },
        c_q250FadeLayers);
    // Starts from the stored brightness, clamped with the same ranges and defaults as the setters.
    m_displayController->set(
        DisplayMinBrightness(static_cast<int>(readClamped(get(propertyNameOf<DisplayMinBrightness>()), 0, 100, 0))));
    m_displayController->set(
        DisplayMaxBrightness(static_cast<int>(readClamped(get(propertyNameOf<DisplayMaxBrightness>()), 10, 100, 10))));
}

void Q250SoundbarHardwareHandler::sendDisplayTextsToMcu(const String &shortText, const String &longText,
                                                        const String &thirdText, DisplayAlignment alignment)
{
    // Texts are dropped, not queued, while the device is not meant to be active; the redraw on
    // waking in onPowerStateChanged resends them.
    if (getDesiredPowerState() != PowerState::Active)
        return;
    trace(Tracer::Info, "sending texts to MCU:", shortText, "-", longText, "-", thirdText);
    DisplayTextsPacket packet = DisplayTextsPacket::build(shortText, longText, thirdText, alignment);
    if (packet.cut)
        trace(Tracer::Warning, "Q250SoundbarHardwareHandler: display texts cut to", packet.payload.size(),
              "bytes: the microcontroller takes no more");
    const auto size = static_cast<uint16_t>(packet.payload.size());
    auto payload = std::make_unique<uint8_t[]>(size);
    std::copy(packet.payload.begin(), packet.payload.end(), payload.get());
    sendSetCommandToMcu(CommandId::DisplayTexts, packet.value, std::move(payload), size);
}

void Q250SoundbarHardwareHandler::sendDisplayUpdateToMcu(uint8_t updateId, DisplayUpdateEffect effect,
                                                         DisplayMaxBrightness maxBrightness,
                                                         DisplayMinBrightness minBrightness)
{
    if (getDesiredPowerState() != PowerState::Active)
        return;
    // One byte each, from the lowest: update id, effect, max, min. Example: id 5, effect 1, max
    // 80, min 20 gives 0x14500105.
    const unsigned value = static_cast<unsigned>(updateId) | static_cast<unsigned>(static_cast<uint8_t>(effect)) << 8 |
                           (static_cast<unsigned>(maxBrightness.getValue()) & 0xFF) << 16 |
                           (static_cast<unsigned>(minBrightness.getValue()) & 0xFF) << 24;
    sendSetCommandToMcu(CommandId::DisplayUpdate, value);
}

void Q250SoundbarHardwareHandler::setupMenu()
{
    trace(Tracer::Notice, "Setting up menu");
    // Without a display controller neither a menu nor a listener can be built.
    if (!m_displayController)
        return;
    if (!Options::isMenuDisabled()) {
        // A previous menu may be calling in from its own callback, so it is retired rather than
        // destroyed. With the menu disabled, any existing controller stays.
        retire(std::shared_ptr<Menu::MenuController>(std::move(m_menuController)));
        m_menuController =
            Menu::Q250SoundbarMenuDefinition::create(Display::InterfaceAdapter(*this), *m_displayController);
    }
    // Only made when the constructor got no listener. A setup that was running before the reboot
    // is shown at once.
    if (!m_eventListener) {
        auto listener = std::make_unique<Display::EventListener>(*m_displayController);
        if (isSetupInProgressAfterReboot())
            listener->onEvent(SetupEvent::InProgress);
        m_eventListener = std::move(listener);
        m_eventListener->connectToPropertiesInterface(Display::InterfaceAdapter(*this));
    }
}

void Q250SoundbarHardwareHandler::closeMenu()
{
    if (m_menuController)
        m_menuController->close();
}

void Q250SoundbarHardwareHandler::closeDelayedSwitcher()
{
    if (m_delayedSwitcher)
        m_delayedSwitcher->close();
}

void Q250SoundbarHardwareHandler::onValuesApplied(bool needsOnboarding, const DoneCallback &done)
{
    // Without onboarding the menu opens and done reports true. Onboarding without a display also
    // gets the menu, but done reports false.
    if (!needsOnboarding || !m_displayController) {
        setupMenu();
        done(!needsOnboarding);
        return;
    }
    retire(std::shared_ptr<Menu::MenuController>(std::move(m_menuController)));
    m_menuController = Menu::Q250SoundbarMenuDefinition::createOnboardingController(
        Display::InterfaceAdapter(*this), *m_displayController,
        [this, done](Button button) { onOnboardingFinished(button, done); });
    // Closes the first-setup screen after the limit, which s_timeDivisor shortens: a divisor of 10
    // gives a tenth of it.
    m_onboardingTimer = [this] { closeMenu(); };
    m_onboardingTimer.refresh(c_onboardingTimeLimit / s_timeDivisor);
    // CEC off makes every CEC handler here ignore the TV while the setup screen is open. The
    // source is SOM.
    setProperty<Cec>(Cec::Off);
    setProperty("indication", Json(static_cast<int>(Indication::WaitingForSetup)));
    setProperty<AudioInputSource>(AudioInputSource::Som);
    m_menuController->open();
}

void Q250SoundbarHardwareHandler::onOnboardingFinished(Button button, const DoneCallback &done)
{
    trace(Tracer::Notice, "Q250SoundbarHardwareHandler: first setup screen closed with", describeValue(button));
    // A finished screen must not be closed again by the time limit.
    m_onboardingTimer.cancel();
    // The screen is inside its own close(): it goes on the next main-loop turn.
    retire(std::shared_ptr<Menu::MenuController>(std::move(m_menuController)));
    // Any key other than RemotePower finishes the setup with the welcome sound. RemotePower forces
    // manual standby and waits for the microcontroller's power-state answer, and goes on when none
    // comes.
    if (button != Button::RemotePower) {
        finishOnboarding();
        done(true);
        return;
    }
    McuScript &script = addScript();
    script.next([this] { forcePowerState(PowerState::ManualStandby); },
                [](CommandId id, unsigned) { return id == CommandId::PowerState; }, McuScript::ContinueOnTimeout,
                McuScript::c_defaultCommandTimeout);
    // Whatever the standby's outcome, the first setup ends with the menu.
    script.run(
        [this, done](McuScript::Result) {
            setProperty<Cec>(Cec::On);
            setupMenu();
            done(true);
        },
        c_onboardingStandbyTimeout);
}

void Q250SoundbarHardwareHandler::finishOnboarding()
{
    // Reused for the greeting: onWelcomeSoundPlayed starts it and afterOnboarding ends the first
    // setup.
    m_onboardingTimer = [this] { afterOnboarding(); };
    setAudioInputSource(AudioInputSource::Som, [this](bool) {
        // Any earlier intent is retired before a new one is started.
        retire(std::shared_ptr<Tools::Intent>(std::move(m_welcomeSoundIntent)));
        auto played = std::make_shared<bool>(false);
        // The callback may run inside playWelcomeSound. The shared flag lets this code see that,
        // because the intent is not yet stored when the callback's retire runs.
        std::unique_ptr<Tools::Intent> intent = playWelcomeSound([this, played](bool result) {
            *played = true;
            onWelcomeSoundPlayed(result);
        });
        // An intent that ended at once is done with.
        if (*played)
            retire(std::shared_ptr<Tools::Intent>(std::move(intent)));
        else
            m_welcomeSoundIntent = std::move(intent);
    });
}

void Q250SoundbarHardwareHandler::onWelcomeSoundPlayed(bool played)
{
    if (m_displayController)
        Display::EventListener::showGreeting(*m_displayController);
    // The greeting lasts longer or shorter depending on whether the sound played, and both times
    // are divided by s_timeDivisor.
    const std::chrono::milliseconds greeting = played ? c_greetingAfterSound : c_greetingWithoutSound;
    trace(Tracer::Info, "Q250SoundbarHardwareHandler: greeting for", greeting.count(), "ms, welcome sound",
          played ? "played" : "not played");
    m_onboardingTimer.refresh(greeting / s_timeDivisor);
    // Inside the intent's own callback: it goes on the next main-loop turn.
    retire(std::shared_ptr<Tools::Intent>(std::move(m_welcomeSoundIntent)));
}

void Q250SoundbarHardwareHandler::afterOnboarding()
{
    // The display hides, CEC is switched back on, the volume is reset to the hardware default, ARC
    // is selected and the normal menu is built.
    if (m_displayController)
        Display::EventListener::hideDisplay(*m_displayController, c_hideDisplayDuration);
    setProperty<Cec>(Cec::On);
    setProperty("volume", Json(Hardware::getDefaultVolume()));
    setProperty<AudioInputSource>(AudioInputSource::Arc);
    setupMenu();
}

void Q250SoundbarHardwareHandler::onSetupSuccess(const ProceedCallback &proceed)
{
    // Switches to SOM first, then gives proceed the switch outcome and a hook that shows Success
    // on the listener.
    setAudioInputSource(AudioInputSource::Som, [this, proceed](bool switched) {
        proceed(switched, [this](bool) {
            if (m_eventListener)
                m_eventListener->onEvent(SetupEvent::Success);
        });
    });
}

// ---- buttons ----

Button Q250SoundbarHardwareHandler::getMappedButton(Button button) const
{
    // Remote keys become their front-panel twins. CEC keys are logged and passed on unchanged.
    switch (button) {
    case Button::RemoteNum1:
        return Button::Num1;
    case Button::RemoteNum2:
        return Button::Num2;
    case Button::RemoteNum3:
        return Button::Num3;
    case Button::RemoteLeft:
        return Button::Left;
    case Button::RemoteRight:
        return Button::Right;
    case Button::RemotePlus:
        return Button::Plus;
    case Button::RemoteMinus:
        return Button::Minus;
    case Button::RemoteBluetooth:
        return Button::Bluetooth;
    case Button::CecVolumeUp:
    case Button::CecVolumeDown:
    case Button::CecMute:
        trace(Tracer::Error,
              "Q250SoundbarHardwareHandler: received (now unsupported) CEC button event! Wrong MCU FW version?");
        return button;
    default:
        return button;
    }
}

bool Q250SoundbarHardwareHandler::passOn(Button button, ButtonState state)
{
    // Goes straight to HardwareHandler, not the soundbar base, with the mapped key.
    const Button mapped = getMappedButton(button);
    if (mapped != button)
        trace(Tracer::Info, "Q250SoundbarHardwareHandler: button mapped to", describeValue(mapped),
              describeValue(state));
    return HardwareHandler::handleButtonStateChanged(mapped, state);
}

bool Q250SoundbarHardwareHandler::handleButtonStateChanged(Button button, ButtonState state)
{
    trace(Tracer::Info, "Q250SoundbarHardwareHandler::handleButtonStateChanged:", describeValue(button),
          describeValue(state));
    // Double presses count as single presses, so the switches below see only Pressed and
    // ShortRelease.
    if (state == ButtonState::DoublePress)
        state = ButtonState::Pressed;
    else if (state == ButtonState::DoubleRelease)
        state = ButtonState::ShortRelease;

    // Checked before the menu, so an armed minus key never reaches it. Any release disarms the
    // key, so a single press cycle becomes Reset.
    if (button == Button::RemoteMinus && m_resetKeyArmed) {
        if (state == ButtonState::ShortRelease || state == ButtonState::MediumRelease ||
            state == ButtonState::LongRelease)
            m_resetKeyArmed = false;
        return HardwareHandler::handleButtonStateChanged(Button::Reset, state);
    }
    // The menu sees keys first while the device is meant to be active. A key it uses also closes
    // an open switcher.
    if (getDesiredPowerState() == PowerState::Active && m_menuController &&
        m_menuController->handleButtonStateChange(button, state)) {
        closeDelayedSwitcher();
        return true;
    }
    if (state == ButtonState::Pressed)
        return handlePressed(button);
    // Bluetooth selects SOM on a short release or a medium press, and then goes on: a short
    // release to handleShortRelease, a medium press to passOn.
    if ((button == Button::Bluetooth || button == Button::RemoteBluetooth) &&
        (state == ButtonState::ShortRelease || state == ButtonState::MediumPress))
        setAudioInputSource(AudioInputSource::Som, nullptr);
    if (state == ButtonState::ShortRelease)
        return handleShortRelease(button);
    return passOn(button, state);
}

bool Q250SoundbarHardwareHandler::handlePressed(Button button)
{
    const ButtonState pressed = ButtonState::Pressed;
    switch (button) {
    case Button::Left:
    case Button::Right:
    case Button::Plus:
    case Button::Minus:
    case Button::RemoteMenu:
    case Button::RemoteBack:
    case Button::RemoteLeft:
    case Button::RemoteRight:
    case Button::RemotePlus:
    case Button::RemoteMinus:
        // A key that wakes the device does nothing else.
        if (leaveStandby())
            return true;
        closeDelayedSwitcher();
        return passOn(button, pressed);
    // These close the menu and the switcher and wake the device, and still pass the key on even
    // when they woke it.
    case Button::Setup:
    case Button::Reset:
    case Button::RemoteSonavera:
    case Button::Bluetooth:
    case Button::RemoteNum1:
    case Button::RemoteNum2:
    case Button::RemoteNum3:
    case Button::RemoteBluetooth:
        closeMenu();
        leaveStandby();
        closeDelayedSwitcher();
        return passOn(button, pressed);
    case Button::RemotePlayPause:
        leaveStandby();
        closeDelayedSwitcher();
        return passOn(button, pressed);
    // Opens or steps the source switcher even on a press that wakes the device.
    case Button::Source:
    case Button::RemoteSource:
        leaveStandby();
        closeMenu();
        triggerSourceSwitcher();
        return passOn(button, pressed);
    // Mode and Spatiora keys only wake a sleeping device. An awake one opens or steps the matching
    // switcher.
    case Button::RemoteMode:
        if (!leaveStandby()) {
            closeMenu();
            triggerModeSwitcher();
        }
        return passOn(button, pressed);
    case Button::RemoteSpatiora:
        if (!leaveStandby()) {
            closeMenu();
            triggerSpatioraSwitcher();
        }
        return passOn(button, pressed);
    case Button::RemoteMultipurpose:
        leaveStandby();
        closeDelayedSwitcher();
        // Asked again here because the earlier menu check is skipped while the device is not meant
        // to be active.
        if (m_menuController && m_menuController->handleButtonStateChange(button, pressed))
            return true;
        return passOn(button, pressed);
    default:
        return passOn(button, pressed);
    }
}

bool Q250SoundbarHardwareHandler::handleShortRelease(Button button)
{
    const ButtonState released = ButtonState::ShortRelease;
    switch (button) {
    case Button::PlayPause:
        leaveStandby();
        closeDelayedSwitcher();
        break;
    case Button::RemoteMute:
        // A mute key that wakes the device is not passed on.
        if (leaveStandby())
            return true;
        break;
    case Button::RemoteSonavera:
        setAudioInputSource(AudioInputSource::Som, nullptr);
        break;
    case Button::RemoteTv:
        trace(Tracer::Error,
              "Q250SoundbarHardwareHandler: received (now unsupported) remote TV button event! Wrong MCU FW version?");
        break;
    case Button::RemoteHdmi:
        trace(
            Tracer::Error,
            "Q250SoundbarHardwareHandler: received (now unsupported) remote HDMI button event! Wrong MCU FW version?");
        break;
    default:
        break;
    }
    return passOn(button, released);
}

// ---- the delayed switchers ----

template <typename Switcher, typename T>
void Q250SoundbarHardwareHandler::triggerSwitcher(std::vector<T> items, bool open, std::chrono::milliseconds applyDelay)
{
    // The same kind of switcher is just triggered again, so it steps. A different kind replaces
    // the open one.
    if (auto *same = dynamic_cast<Switcher *>(m_delayedSwitcher.get())) {
        same->trigger();
        return;
    }
    if (!m_displayController)
        return;
    // Out of the member first: the old switcher's close callback finds it empty.
    std::unique_ptr<DelayedSwitcherBase> previous = std::move(m_delayedSwitcher);
    previous.reset();

    // Filled once the switcher exists. A close from an already replaced switcher then matches
    // nothing and does not retire the current one.
    auto identity = std::make_shared<const DelayedSwitcherBase *>(nullptr);
    auto onClose = [this, identity] {
        // Inside the switcher's own close(): it goes on the next main-loop turn.
        if (m_delayedSwitcher && m_delayedSwitcher.get() == *identity)
            retire(std::shared_ptr<DelayedSwitcherBase>(std::move(m_delayedSwitcher)));
    };
    auto switcher = std::make_unique<Switcher>(
        *this, std::make_unique<Display::Controller::DelayedSwitcherRenderer>(*m_displayController), std::move(items),
        std::move(onClose), open, applyDelay);
    *identity = switcher.get();
    m_delayedSwitcher = std::move(switcher);
    m_delayedSwitcher->trigger();
}

void Q250SoundbarHardwareHandler::triggerSourceSwitcher()
{
    // Without fading the display shows the source all the time: the first press steps at once.
    const bool open = readNumber(get(propertyNameOf<DisplayMinBrightness>())).value_or(0) > 0;
    triggerSwitcher<SourceSwitcher>(std::vector<AudioInputSource>{AudioInputSource::Arc, AudioInputSource::Hdmi,
                                                                  AudioInputSource::Optical, AudioInputSource::Aux,
                                                                  AudioInputSource::Spotify, AudioInputSource::Som},
                                    open, c_switcherApplyDelay);
}

void Q250SoundbarHardwareHandler::triggerModeSwitcher()
{
    // Mode and Spatiora switchers open closed and apply each step without delay.
    triggerSwitcher<SoundModeSwitcher>(std::vector<SoundMode>{SoundMode::Pure, SoundMode::Voice, SoundMode::Night},
                                       false, std::chrono::milliseconds(0));
}

void Q250SoundbarHardwareHandler::triggerSpatioraSwitcher()
{
    triggerSwitcher<SpatioraSwitcher>(std::vector<AudioSpatiora>{AudioSpatiora::Off, AudioSpatiora::On}, false,
                                      std::chrono::milliseconds(0));
}

// ---- notifications ----

bool Q250SoundbarHardwareHandler::handleDataValueArrived(CommandId id, unsigned value)
{
    using Self = Q250SoundbarHardwareHandler;
    using Bits = ValueBits;
    // Each row hands a microcontroller notification to one member. Ids with no row, or ones
    // decodeWith reports as unhandled, go on to the soundbar base.
    static constexpr NotificationRow<Self> c_rows[] = {
        {CommandId::CecSource, &Self::onCecSource},
        {CommandId::CecMute, &Self::onCecMute},
        {CommandId::CecVolume, &Self::onCecVolume},
        {CommandId::AudioDynamicRangeControl, &Self::commitIfValidRow<AudioDynamicRangeControl>},
        {CommandId::AudioDolbyProLogic2, &Self::commitIfValidRow<AudioDolbyProLogic2>},
        {CommandId::AudioSpatiora, &Self::commitIfValidRow<AudioSpatiora>},
        {CommandId::SoundMode, &Self::onSoundMode},
        {CommandId::SpeakerPairing, &Self::commitIfValidRow<SpeakerPairing>},
        {CommandId::SubwooferConnectionType, &Self::commitIfValidRow<SubwooferConnectionType>},
        {CommandId::SubwooferConnectionState, &Self::onSubwooferConnectionState},
        {CommandId::RearsConnectionStateLeft, &Self::onRearsConnectionStateLeft},
        {CommandId::SubwooferPhase, &Self::onSubwooferPhase},
        {CommandId::RearsLevelLeft, &Self::commitChecked<RearsLevelLeft, Bits::SignedLow8>},
        {CommandId::RearsLevelRight, &Self::commitChecked<RearsLevelRight, Bits::SignedLow8>},
        {CommandId::SoundbarDistance, &Self::commitChecked<SoundbarDistance, Bits::Low8>},
        {CommandId::SubwooferDistance, &Self::commitChecked<SubwooferDistance, Bits::Low8>},
        {CommandId::RearsDistanceLeft, &Self::commitChecked<RearsDistanceLeft, Bits::Low8>},
        {CommandId::RearsDistanceRight, &Self::commitChecked<RearsDistanceRight, Bits::Low8>},
        {CommandId::RearsStereoUpmix, &Self::commitIfValidRow<RearsStereoUpmix>},
        {CommandId::SpeakerTestTone, &Self::ignore},
        {CommandId::RearsConnectionStateRight, &Self::onRearsConnectionStateRight},
        {CommandId::LipSync, &Self::commitChecked<LipSync, Bits::Low8>},
        {CommandId::AnalogInputSignalLevelThreshold, &Self::onAnalogInputSignalLevelThreshold},
        {CommandId::DisplayTexts, &Self::ignore},
        {CommandId::DisplayUpdate, &Self::onDisplayUpdate},
        {CommandId::DisplayTestPattern, &Self::onDisplayTestPattern},
    };
    static_assert(rowsArePassedOn(c_rows));
    return decodeWith(*this, c_rows, id, value) || SoundbarHardwareHandler::handleDataValueArrived(id, value);
}

void Q250SoundbarHardwareHandler::onCecSource(unsigned value)
{
    // Only the low byte names the source.
    const long long source = extractDatum(ValueBits::Low8, value);
    if (!isValueOf<CecSource>(source)) {
        // Names no input: acting on it would switch to a source nobody asked for.
        trace(Tracer::Warning, "Q250SoundbarHardwareHandler: ignoring CEC source event with value", value);
        return;
    }
    handleCecSourceEvent(static_cast<CecSource>(source));
}

void Q250SoundbarHardwareHandler::onCecMute(unsigned value)
{
    // A nonzero low byte means mute.
    handleCecMuteEvent(extractDatum(ValueBits::Low8, value) != 0);
}

void Q250SoundbarHardwareHandler::onCecVolume(unsigned value)
{
    // The full value is read as signed steps: 0xFFFFFFFE gives -2.
    handleCecVolumeEvent(static_cast<int32_t>(value));
}

void Q250SoundbarHardwareHandler::onSoundMode(unsigned value)
{
    // While the hidden mute is on, the mode the microcontroller reported is sent again once it
    // ends.
    commitIfValid<SoundMode>(value);
    const Json hiddenMute = get(propertyNameOf<HiddenMute>());
    if (readNumber(hiddenMute).value_or(0) == 1)
        reapplySoundModeOnUnmute();
}

void Q250SoundbarHardwareHandler::onSubwooferConnectionState(unsigned value)
{
    // Any nonzero value means connected.
    updateWirelessSpeakerState(ExternalSpeakers::Subwoofer, value != 0);
}

void Q250SoundbarHardwareHandler::onRearsConnectionStateLeft(unsigned value)
{
    updateWirelessSpeakerState(ExternalSpeakers::RearLeft, value != 0);
}

void Q250SoundbarHardwareHandler::onRearsConnectionStateRight(unsigned value)
{
    updateWirelessSpeakerState(ExternalSpeakers::RearRight, value != 0);
}

void Q250SoundbarHardwareHandler::onSubwooferPhase(unsigned value)
{
    // Any angle below 360 is one, but the property holds only those the device can set (0 and
    // 180): another one is logged as the microcontroller's invalid value, not as a refused commit.
    const long long angle = extractDatum(ValueBits::Low16, value);
    if (!isValueOf<SubwooferPhase>(angle) || !PropertyWrapper::validator<SubwooferPhase>(Json(angle))) {
        logInvalidValue(value, propertyNameOf<SubwooferPhase>());
        return;
    }
    commit(SubwooferPhase(static_cast<int>(angle)));
}

void Q250SoundbarHardwareHandler::onAnalogInputSignalLevelThreshold(unsigned value)
{
    // The signed low byte is matched against the hardware's thresholds, and the step whose
    // threshold equals it is committed.
    const long long level = extractDatum(ValueBits::SignedLow8, value);
    if (!isValueOf<SignalLevelThreshold>(level)) {
        logInvalidValue(value, propertyNameOf<AutoOnAux>());
        return;
    }
    // A level of no step is taken as the default step.
    AutoOnAux step = AutoOnAux::Default;
    for (const auto &[candidate, threshold] : Hardware::getAnalogAutoOnThresholds()) {
        if (threshold.getValue() == level) {
            step = candidate;
            break;
        }
    }
    commit(step);
}

void Q250SoundbarHardwareHandler::onDisplayUpdate(unsigned value)
{
    // The low byte names the update the microcontroller reports on; it goes to the controller, if
    // one exists.
    if (m_displayController)
        m_displayController->onUpdate(static_cast<uint8_t>(extractDatum(ValueBits::Low8, value)));
}

void Q250SoundbarHardwareHandler::onDisplayTestPattern(unsigned)
{
    trace(Tracer::Info, "Q250SoundbarHardwareHandler: ignoring test pattern NOTIFY");
}

// Rows with nothing to do still count as handled, so these ids never reach the soundbar base.
void Q250SoundbarHardwareHandler::ignore(unsigned) {}

} // namespace Morvex::HW::MCU
