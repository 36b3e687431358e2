/*
 * Runs the source switch as an McuScript. setAudioInputSource decides whether a switch is needed,
 * cancels a running one, and builds the script: hidden mute, the source command with its
 * confirmation, then the family's steps. onSourceScriptFinished unmutes and settles
 * m_desiredAudioInputSource. Microcontroller reports are matched against that desired source, so a
 * confirmed switch commits the value that was asked for. Power-state commits reach the family hook
 * only when they differ from the last one passed.
 */
#include "SoundbarHardwareHandler.h"

#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <optional>

namespace Morvex::HW::MCU
{

using Tools::Hardware;
using Tools::trace;
using Tools::Tracer;

namespace
{

// "spotify" plays through the streaming module: the microcontroller knows it as that.
AudioInputSource onMicrocontroller(AudioInputSource source)
{
    return source == AudioInputSource::Spotify ? AudioInputSource::Som : source;
}

// Whether the streaming-module byte of a report is the source asked for.
bool reportMatches(uint8_t reported, AudioInputSource desired)
{
    // The report byte for "spotify" counts for both "spotify" and "som". Any other byte is
    // compared with the desired source as the microcontroller knows it.
    if (reported == static_cast<uint8_t>(AudioInputSource::Spotify))
        return desired == AudioInputSource::Spotify || desired == AudioInputSource::Som;
    return static_cast<int>(onMicrocontroller(desired)) == reported;
}

} // namespace

SoundbarHardwareHandler::SoundbarHardwareHandler(const std::function<void()> &onReady,
                                                 std::initializer_list<Component> components)
    : McuHardwareHandler(onReady, {Button::Setup, Button::Reset}, components)
{
    // Without a power-state property the hook never runs, and m_lastPowerState keeps its default.
    if (PropertyWrapper *powerState = getDataModel().findProperty(ChassisdProperty<PowerState>::c_name)) {
        m_lastPowerState = ValueTraits<PowerState>::fromJson(powerState->getValue());
        m_propertyConnections.push_back(powerState->onPropertyChanged<PowerState>([this](const PowerState &state) {
            if (state == m_lastPowerState)
                return;
            m_lastPowerState = state;
            onPowerStateChanged(state);
        }));
    }

    addProperty<AudioInputSource>([this](const AudioInputSource &source) { setAudioInputSource(source, nullptr); });
    addProperty<SubwooferVolumeAdjustment>([this](const SubwooferVolumeAdjustment &level) {
        // The level is sent as its low byte, so -3 goes out as 0xFD.
        sendSetCommandToMcu(CommandId::SubwooferVolumeAdjustment, static_cast<unsigned>(level.getValue()) & 0xFF);
    });
    addProperty<SubwooferCrossoverFreq>([this](const SubwooferCrossoverFreq &frequency) {
        sendSetCommandToMcu(CommandId::SubwooferCrossoverFreq, static_cast<unsigned>(frequency.getValue()) & 0xFF);
    });
    // Committed by the families from what the microcontroller reports.
    addProperty<ExternalSpeakers>(nullptr);
}

SoundbarHardwareHandler::~SoundbarHardwareHandler() = default;

// ---- the source switch ----

void SoundbarHardwareHandler::setAudioInputSource(AudioInputSource source, DoneCallback done)
{
    const AudioInputSource previous = m_desiredAudioInputSource;
    m_desiredAudioInputSource = source;
    const AudioInputSource wanted = onMicrocontroller(source);
    const bool running = m_sourceScript != nullptr;

    // Example: "som" is wanted and "spotify" arrives with no switch running, so nothing is sent
    // and only the property is committed. A running switch with a done callback is cancelled and
    // rebuilt, so that done hears a real result.
    if (wanted == onMicrocontroller(previous) && !(running && done)) {
        trace(Tracer::Info, "Ignoring superfluous request for setting audio input source to", describeValue(wanted));
        // "spotify" after "som" changes nothing on the microcontroller, only the property.
        if (!running && source != previous)
            commit(source);
        if (done)
            done(true);
        return;
    }

    if (running) {
        trace(Tracer::Notice, "Setting audio input source to", describeValue(wanted), "cancels previous request");
        // Its finish callback runs now and forgets the desired source.
        m_sourceScript->cancel();
        // Set again because the cancelled script's finish callback reset it.
        m_desiredAudioInputSource = source;
    }

    McuScript &script = addScript();
    m_sourceScript = &script;
    // The source goes in the upper byte and the family's amplifier input in the low byte.
    const unsigned command = (static_cast<unsigned>(wanted) << 8) | getAmplifierInputSource(wanted);
    // The mute step carries on without its confirmation. The source step fails the script when no
    // matching report arrives within a second, and the whole script is bounded by five seconds.
    script
        .next([this] { setHiddenMute(Mute::On); },
              [](CommandId id, unsigned value) { return id == CommandId::Mute && (value & 0xFFFF) == 1; },
              McuScript::ContinueOnTimeout, c_sourceStepTimeout)
        .next([this, command] { sendSetCommandToMcu(CommandId::AudioInputSource, command); },
              [wanted](CommandId id, unsigned value) {
                  McuAudioInputSource reported;
                  return id == CommandId::AudioInputSource && fromCommandValue(value, reported) &&
                         reported.som == static_cast<uint8_t>(wanted);
              },
              McuScript::FailOnTimeout, c_sourceStepTimeout);
    finishSetAudioInputSource(source, script);
    // The script's address is captured so that a replaced script's finish does not clear the newer
    // pointer.
    script.run([this, switching = &script,
                done](McuScript::Result result) { onSourceScriptFinished(switching, result, done); },
               c_sourceScriptTimeout);
}

void SoundbarHardwareHandler::onSourceScriptFinished(const McuScript *script, McuScript::Result result,
                                                     const DoneCallback &done)
{
    if (m_sourceScript == script)
        m_sourceScript = nullptr;
    // Unmuted whatever the result, even after a cancel; a replacing switch mutes again in its
    // first step.
    setHiddenMute(Mute::Off);
    if (result != McuScript::Ok) {
        trace(Tracer::Warning, "Setting audio input source failed or was cancelled");
        // The next request for any source is a change.
        m_desiredAudioInputSource = AudioInputSource::None;
    }
    if (done)
        done(result == McuScript::Ok);
}

// ---- power state ----

bool SoundbarHardwareHandler::isPowerStateStandby() const
{
    const Json state = getDataModel().getProperty(ChassisdProperty<PowerState>::c_name);
    // A value that is not a whole number counts as standby, as does any value below Active's.
    const std::optional<long long> number = HW::Detail::readWholeNumber(state, false);
    return !number || *number < static_cast<long long>(PowerState::Active);
}

bool SoundbarHardwareHandler::leaveStandby()
{
    if (!isPowerStateStandby())
        return false;
    setPowerState(PowerState::Active);
    return true;
}

// ---- the common handler's hooks ----

void SoundbarHardwareHandler::onConsumerChanged(Resource::Consumer consumer)
{
    // Only a Google Cast or Bluetooth consumer moves the source back to the streaming module.
    if (consumer != Resource::Consumer::GoogleCast && consumer != Resource::Consumer::Bluetooth)
        return;
    trace(Tracer::Notice, "SoundbarHardwareHandler: disable line-in routing for non-renderer consumer");
    setAudioInputSource(AudioInputSource::Som, nullptr);
}

void SoundbarHardwareHandler::applyProperties()
{
    McuHardwareHandler::applyProperties();
    applyStoredValues<AppliedAtStart>();
}

void SoundbarHardwareHandler::onSetupSuccess(const ProceedCallback &proceed)
{
    // The setup sequence continues with the switch's result and is handed an empty callback of its
    // own.
    setAudioInputSource(AudioInputSource::Som, [proceed](bool switched) { proceed(switched, DoneCallback()); });
}

void SoundbarHardwareHandler::doSetProperty(BluetoothIndication indication)
{
    sendSetCommandToMcu(CommandId::BluetoothIndication, static_cast<unsigned>(indication));
}

// ---- notifications ----

bool SoundbarHardwareHandler::handleDataValueArrived(CommandId id, unsigned value)
{
    using Self = SoundbarHardwareHandler;
    using Bits = ValueBits;
    static constexpr NotificationRow<Self> c_rows[] = {
        {CommandId::AudioInputSource, &Self::onAudioInputSourceReport},
        {CommandId::CecActive, &Self::onCecActive},
        {CommandId::SubwooferCrossoverFreq, &Self::commitChecked<SubwooferCrossoverFreq, Bits::Low8>},
        {CommandId::SubwooferVolumeAdjustment, &Self::commitChecked<SubwooferVolumeAdjustment, Bits::SignedLow8>},
    };
    static_assert(rowsArePassedOn(c_rows));
    // A table row takes the report when decodeWith accepts it; only otherwise does the common
    // handler see it.
    return decodeWith(*this, c_rows, id, value) || McuHardwareHandler::handleDataValueArrived(id, value);
}

void SoundbarHardwareHandler::onAudioInputSourceReport(unsigned value)
{
    McuAudioInputSource reported;
    // A report that cannot be decoded counts as a mismatch.
    if (fromCommandValue(value, reported) && reportMatches(reported.som, m_desiredAudioInputSource)) {
        // The desired value, so that "spotify" stays "spotify".
        commit(m_desiredAudioInputSource);
        return;
    }
    trace(Tracer::Error, "unexpected change of AudioInputSource detected!");
    // Forgetting the desired source makes the next request for any source a real switch.
    m_desiredAudioInputSource = AudioInputSource::None;
    // What the microcontroller reports stands, as on every other microcontroller device.
    onAudioInputSource(value);
}

void SoundbarHardwareHandler::onCecActive(unsigned value)
{
    // Any nonzero value means active.
    handleCecActiveEvent(value != 0);
}

} // namespace Morvex::HW::MCU
