#pragma once

// The device handler of the display soundbar. On top of the soundbar base it keeps the soundbar's
// own sound and speaker settings (sound mode, virtual surround, dynamic range control, lip sync,
// distances, levels and phase of the wireless rears and subwoofer, speaker pairing, test tone),
// the CEC setting and the reactions to what the TV reports over CEC, the automatic power-on on an
// input signal, the display's brightness and language, and which wireless speakers are
// connected. The front-panel code reads, watches and writes all of it by name through the
// display interface adapter (set, get, onChangedOrInitial), which also carries the two commands
// "test-tone" and "reset-state".
//
// It owns the front panel's display controller, menu controller, event listener and the open
// delayed switcher; all of them may be empty.
//
// Main loop only, as its bases; no locks.

#include "DelayedSwitcherBase.h"
#include "SoundbarHardwareHandler.h"
#include "display/Controller.h"
#include "display/EventListener.h"
#include "menu/MenuController.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/ExternalSpeakers.h>
#include <sonaveracpp/Intent.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>

#include <functional>
#include <memory>
#include <vector>

namespace Morvex::HW::MCU
{

class Q250SoundbarHardwareHandler : public SoundbarHardwareHandler
{
public:
    // listener may be empty.
    Q250SoundbarHardwareHandler(const std::function<void()> &ready,
                                std::unique_ptr<Display::EventListenerBase> listener);
    // Closes an open delayed switcher first, while everything it writes to still exists.
    ~Q250SoundbarHardwareHandler() override;

    // ---- the display interface adapter's access ----

    // A request of the property, or one of the commands "test-tone" (the speakers of the
    // calibration tone, 0 off) and "reset-state" (0 makes the remote's minus key the reset key,
    // anything else ends that). A command value that is no number is logged and dropped.
    void set(const Tools::String &name, const Json &value);
    // The property's value; null for a name that is not registered.
    Json get(const Tools::String &name) const;
    // Calls callback at once with get(name), then with every committed value until the
    // connection goes; empty for a name that is not registered.
    Tools::Connection onChangedOrInitial(const Tools::String &name, std::function<void(const Json &)> callback);

    // Plays the calibration tone on the speakers of the mask; 0 ends it.
    void setTestToneEnabled(TestTone tone);

protected:
    using SoundbarHardwareHandler::doSetProperty;

    // Then the soundbar's own settings.
    void applyProperties() override;
    bool handleDataValueArrived(CommandId id, unsigned value) override;
    // Committed at once: the indication is shown by the front panel, not the microcontroller.
    void doSetProperty(BluetoothIndication indication) override;
    void onPowerStateChanged(PowerState state) override;
    bool isCurrentSourceAffectedByCecEvents() const override;
    void handleCecActiveEvent(bool active) override;
    uint8_t getAmplifierInputSource(AudioInputSource source) const override;
    void finishSetAudioInputSource(AudioInputSource source, McuScript &script) override;

    // ---- the setters of the settings ----

    void setPropertyImpl(AutoOnAux step);
    void setPropertyImpl(DisplayLanguage language);
    // The minimum never exceeds the maximum: a maximum below the minimum lowers the minimum
    // first, a minimum above the maximum is set to the maximum.
    void setPropertyImpl(DisplayMaxBrightness maximum);
    void setPropertyImpl(DisplayMinBrightness minimum);

    // ---- reactions ----

    void handleCecSourceEvent(CecSource source);
    void handleCecMuteEvent(bool mute);
    // steps volume steps up (positive) or down.
    void handleCecVolumeEvent(int steps);
    bool isAutoOnEnabledForSource(AudioInputSource source) const;
    // Powers on and selects the source when a signal appears on an input that may do so.
    void onInputSignalStateChanged(AudioInputSource source, InputSignalState state);
    void updateWirelessSpeakerState(ExternalSpeakers::Speaker speaker, bool connected);
    void onSubwooferConnectionTypeChanged(SubwooferConnectionType type);
    // The microcontroller forgets the sound mode while muted: sends it again on the next unmute.
    void reapplySoundModeOnUnmute();

    bool isResetKeyArmed() const { return m_resetKeyArmed; }

private:
    // Decoders of the notification rows.
    void onCecSource(unsigned value);
    void onCecMute(unsigned value);
    void onCecVolume(unsigned value);
    void onSoundMode(unsigned value);
    void onSubwooferConnectionState(unsigned value);
    void onRearsConnectionStateLeft(unsigned value);
    void onRearsConnectionStateRight(unsigned value);
    void onSubwooferPhase(unsigned value);
    void onAnalogInputSignalLevelThreshold(unsigned value);
    void onDisplayUpdate(unsigned value);
    void onDisplayTestPattern(unsigned value);
    void ignore(unsigned value);
    template <typename T> void commitIfValidRow(unsigned value) { commitIfValid<T>(value); }

    void registerProperties();
    // A setting's low 8 bits (16 for the subwoofer phase) as the command's value.
    template <typename T> void sendSetting(CommandId id, const T &value);
    bool isCecOn() const;
    ExternalSpeakers getExternalSpeakers() const;

    std::unique_ptr<Display::Controller> m_displayController;
    std::unique_ptr<Menu::MenuController> m_menuController;
    std::unique_ptr<Display::EventListenerBase> m_eventListener;
    std::unique_ptr<DelayedSwitcherBase> m_delayedSwitcher;
    std::vector<Tools::Connection> m_subscriptions;
    Tools::Connection m_unmuteConnection;
    Tools::Expiration m_onboardingTimer;
    std::unique_ptr<Tools::Intent> m_welcomeSoundIntent;
    bool m_resetKeyArmed = false;
    bool m_wirelessSubwooferConnected = false;
};

} // namespace Morvex::HW::MCU
