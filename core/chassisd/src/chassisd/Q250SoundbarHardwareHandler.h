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
// delayed switcher; all of them may be empty. The display's texts and updates go to the
// microcontroller as DisplayTexts (Set 256) and DisplayUpdate (Set 257) while the desired power
// state is active; the menu gets every button first while the device is active. After the values
// have been applied it runs the first-setup flow (the first-setup screen, standby or the welcome
// sound and greeting) or sets up the settings menu.
//
// A menu controller, first-setup screen or switcher that ends from inside its own call (a key, a
// timer, a close callback) is destroyed on the next main-loop turn, never inside that call.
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

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Morvex::HW::MCU
{

class Q250SoundbarHardwareHandler : public SoundbarHardwareHandler
{
public:
    // The first-setup screen closes itself into standby after this long without a key.
    static constexpr std::chrono::milliseconds c_onboardingTimeLimit{1200000};
    // How long the greeting stays after the welcome sound, or when it could not be played.
    static constexpr std::chrono::milliseconds c_greetingAfterSound{8000};
    static constexpr std::chrono::milliseconds c_greetingWithoutSound{1500};
    static constexpr std::chrono::milliseconds c_onboardingStandbyTimeout{5000};
    static constexpr std::chrono::milliseconds c_switcherApplyDelay{1000};
    static constexpr std::chrono::milliseconds c_hideDisplayDuration{60};
    // The whole program reads a divisor of the first-setup times from this variable (whole-program
    // tests only).
    static constexpr const char *c_timeDivisorVariable = "SONAVERA_TEST_ONBOARDING_TIME_DIVISOR";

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

    void onConsumerChanged(Resource::Consumer consumer) override;

    // Re-requested at start-up after the soundbar's lists. Not "display-test-pattern" and
    // "audio-dolby-pro-logic2": the one is a test, the other the microcontroller's report.
    using AppliedAtStart =
        std::tuple<AudioDynamicRangeControl, AudioSpatiora, AutoOnAux, AutoOnOpt, Cec, DisplayMaxBrightness,
                   DisplayMinBrightness, DisplayLanguage, LipSync, RearsDistanceLeft, RearsDistanceRight,
                   RearsLevelLeft, RearsLevelRight, RearsStereoUpmix, SoundbarDistance, SoundMode, SpeakerPairing,
                   SubwooferConnectionType, SubwooferDistance, SubwooferPhase>;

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

    // ---- the front panel ----

    void onAllDataReceived() override;
    void onValuesApplied(bool needsOnboarding, const DoneCallback &done) override;
    void onSetupSuccess(const ProceedCallback &proceed) override;
    bool handleButtonStateChanged(Button button, ButtonState state) override;

    // A new display controller with the stored brightness.
    void setupDisplay();
    // Set 256 with the texts, cut to what the link carries; nothing while not active.
    void sendDisplayTextsToMcu(const Tools::String &shortText, const Tools::String &longText,
                               const Tools::String &thirdText, DisplayAlignment alignment);
    // Set 257; nothing while not active.
    void sendDisplayUpdateToMcu(uint8_t updateId, DisplayUpdateEffect effect, DisplayMaxBrightness maxBrightness,
                                DisplayMinBrightness minBrightness);
    // The settings menu (unless the option switches it off) and the event listener.
    void setupMenu();
    void closeMenu();
    void closeDelayedSwitcher();
    // Source som, welcome sound, greeting, then the display blanked and the settings menu.
    void finishOnboarding();
    void triggerSourceSwitcher();
    void triggerModeSwitcher();
    void triggerSpatioraSwitcher();
    Button getMappedButton(Button button) const;

    Display::Controller *getDisplayController() const { return m_displayController.get(); }
    Menu::MenuController *getMenuController() const { return m_menuController.get(); }
    DelayedSwitcherBase *getDelayedSwitcher() const { return m_delayedSwitcher.get(); }

private:
    void onOnboardingFinished(Button button, const DoneCallback &done);
    void onWelcomeSoundPlayed(bool played);
    void afterOnboarding();
    bool passOn(Button button, ButtonState state);
    bool handlePressed(Button button);
    bool handleShortRelease(Button button);
    template <typename Switcher, typename T>
    void triggerSwitcher(std::vector<T> items, bool open, std::chrono::milliseconds applyDelay);
    // Destroys the object on the next main-loop turn (or with the handler).
    void retire(std::shared_ptr<void> object);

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
    // Ended front-panel objects waiting for the next main-loop turn; destroyed before the members
    // above, which they may still use.
    std::vector<std::shared_ptr<void>> m_retired;
    Tools::Expiration m_retireTimer;
    bool m_resetKeyArmed = false;
    bool m_wirelessSubwooferConnected = false;

    // The divisor of the first-setup times: 1, or what c_timeDivisorVariable gives.
    static unsigned s_timeDivisor;
};

} // namespace Morvex::HW::MCU
