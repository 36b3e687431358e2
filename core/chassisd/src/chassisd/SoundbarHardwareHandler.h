#pragma once

// What every microcontroller soundbar shares: the input source the user picks and the scripted
// switch between sources (hidden mute, switch, the microcontroller's confirmation, the family's
// own steps, unmute), the subwoofer's level and crossover frequency, the external speakers, and
// the return to the streaming module when another consumer takes the audio or the first setup
// succeeds. The soundbar families fill in five hooks: power-state changes, the CEC reactions and
// their part of a source switch.
//
// Main thread only, as its base.

#include "McuHardwareHandler.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace Morvex::HW::MCU
{

// The data model's name of a property type.
template <typename T> constexpr const char *propertyNameOf()
{
    return ChassisdProperty<T>::c_name;
}

class SoundbarHardwareHandler : public McuHardwareHandler
{
public:
    static constexpr std::chrono::milliseconds c_sourceStepTimeout{1000};
    static constexpr std::chrono::milliseconds c_sourceScriptTimeout{5000};

    ~SoundbarHardwareHandler() override;

    // Switches to source unless that is what is wanted already (the streaming module and
    // "spotify" count as one source on the microcontroller); done (may be empty) hears whether
    // the switch succeeded. A switch that is running is cancelled by a request for another
    // source, and also by a repeated one that has a done callback.
    void setAudioInputSource(AudioInputSource source, DoneCallback done);
    // The source last asked for; AudioInputSource::None after a failed or cancelled switch.
    AudioInputSource getDesiredAudioInputSource() const { return m_desiredAudioInputSource; }
    // The committed power state is a standby, or the platform has none.
    bool isPowerStateStandby() const;
    // Asks for the active state when in a standby; true when it did.
    bool leaveStandby();

    // Another consumer than the renderer takes the streaming module's output: the source goes
    // back to the streaming module.
    void onConsumerChanged(Resource::Consumer consumer) override;

    // Re-requested at start-up after the common handler's list.
    using AppliedAtStart = std::tuple<SubwooferVolumeAdjustment, SubwooferCrossoverFreq>;

protected:
    // Opens the microcontroller link with the local setup and reset buttons; the firmware version
    // of each named component is fetched before ready.
    SoundbarHardwareHandler(const std::function<void()> &onReady, std::initializer_list<Component> components);

    using McuHardwareHandler::doSetProperty;

    // Then the subwoofer's values.
    void applyProperties() override;
    // The setup-success sequence goes on once the source is the streaming module again, with the
    // welcome sound only when that switch succeeded.
    void onSetupSuccess(const ProceedCallback &proceed) override;
    void doSetProperty(BluetoothIndication indication) override;
    bool handleDataValueArrived(CommandId id, unsigned value) override;

    // ---- the families' hooks ----

    // A committed power state that differs from the one passed last.
    virtual void onPowerStateChanged(PowerState state) = 0;
    virtual bool isCurrentSourceAffectedByCecEvents() const = 0;
    // The TV reported CEC activity (true) or inactivity.
    virtual void handleCecActiveEvent(bool active) = 0;
    // The amplifier's input byte sent with a switch to source.
    virtual uint8_t getAmplifierInputSource(AudioInputSource source) const = 0;
    // Appends the family's steps to a source switch, after the microcontroller confirmed it.
    virtual void finishSetAudioInputSource(AudioInputSource source, McuScript &script) = 0;

private:
    void onAudioInputSourceReport(unsigned value);
    void onCecActive(unsigned value);
    void onSourceScriptFinished(const McuScript *script, McuScript::Result result, const DoneCallback &done);

    std::vector<Tools::Connection> m_propertyConnections;
    AudioInputSource m_desiredAudioInputSource = AudioInputSource::None;
    // The running switch; the script itself is in the handler's script list.
    McuScript *m_sourceScript = nullptr;
    // The power state last passed to onPowerStateChanged: its listeners hear every commit.
    PowerState m_lastPowerState = PowerState::Active;
};

} // namespace Morvex::HW::MCU
