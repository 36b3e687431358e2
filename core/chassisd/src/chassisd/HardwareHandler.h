#pragma once

// The one object through which the daemon drives the audio hardware. This common part owns the
// property data model, registers the properties every platform shares and turns each accepted
// request into the platform's doSetProperty; the platform calls the matching commit once the
// hardware took or reported a value. It combines the requests that interact (user and hidden
// mute, indication and LED brightness, balance and channel configuration), takes button,
// encoder and named-event input, applies the stored values at start-up with the onboarding
// bookkeeping, and plays the welcome sound after a successful setup.
//
// Main thread only; no locks. enterSuspend blocks the main loop until the system has resumed.

#include "ChainController.h"
#include "HardwareDataModel.h"
#include "InputDeviceObservers.h"
#include "NamedEvents.h"
#include "PowerStateHandler.h"
#include "PropertyCatalogue.h"
#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/Cancelable.h>
#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Intent.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace Morvex
{
namespace HW
{

class HardwareHandler : public PowerStateHandler
{
public:
    using ReadyCallback = std::function<void()>;
    using DoneCallback = std::function<void(bool)>;
    // The platform's go-ahead for the welcome sound; done (may be empty) hears its outcome.
    using ProceedCallback = std::function<void(bool withWelcomeSound, const DoneCallback &done)>;

    static constexpr const char *c_powerStateFile = "/sys/power/state";
    static constexpr const char *c_softwareUpdateFile = "/var/sonavera-1.0/software-update.json";
    static constexpr const char *c_onboardingDisabledFile = "/tmp/onboarding_disabled";
    static constexpr std::chrono::milliseconds c_saveDelay{10000};
    static constexpr std::chrono::milliseconds c_welcomeSoundDelay{1000};
    static constexpr std::chrono::milliseconds c_welcomeSoundTimeout{5000};

    ~HardwareHandler() override;
    HardwareHandler(const HardwareHandler &) = delete;
    HardwareHandler &operator=(const HardwareHandler &) = delete;

    // ---- what the daemon core calls ----

    HardwareDataModel &getDataModel() const { return m_dataModel; }

    // The request road: the data model's answer (0 accepted, 1 no such property, 2 read-only,
    // 3 invalid value); what the hardware then does is not reported here.
    PropertyStatus setProperty(const Tools::String &name, const Json &value);
    template <typename T> PropertyStatus setProperty(const T &value)
    {
        return m_dataModel.handleSetProperty(ChassisdProperty<T>::c_name, ValueTraits<T>::toJson(value));
    }

    // Requests the last requested volume plus delta, limited to 0..100. The delta is taken at
    // full width (D-Bus carries 32 bits) and saturated, never wrapped: +200 raises to the top.
    PropertyStatus adjustVolume(int32_t delta);

    // Suspends the system where the platform does; returns after the resume, true when it
    // suspended, false where the platform does not suspend or the state file failed.
    bool enterSuspend();

    virtual PropertyStatus setHiddenVolumeDelta(double dB) = 0;
    virtual Tools::String getMcuFirmwareVersion() const;
    virtual Tools::String getComponentFirmwareVersion(Component component) const;
    // The owner of the audio resource changed.
    virtual void onConsumerChanged(Resource::Consumer consumer);

    // What applyProperties re-requests at start-up, in this order, before the subclasses' own
    // lists; "hardware-id" is committed after them.
    using AppliedAtStart = std::tuple<AutoStandbyDelay, HiddenMute, Mute, LedBrightness, AudioInputSource, Volume,
                                      Balance, ThreeBandEqualizerValues, ChannelConfiguration, StereoWidening>;

    // Loads the values file (or the old storage) and applies the values; ready runs once they
    // are applied, the power state is confirmed and the platform's onboarding hook is done.
    // True when values came from a file.
    bool loadInitialValues(const ReadyCallback &ready);
    // Hands the model's current values to the hardware again; ready (may be empty) as above.
    void applyCurrentValues(const ReadyCallback &ready);

    // Every button change: local input devices, InvokeButtonEvent, microcontroller reports.
    void onButtonStateChanged(Button button, ButtonState state);
    // Every encoder delta that does not come from the local input devices.
    void onEncoderStateChanged(int delta);

    // Delivers a named event to its subscribers when the name is registered and the payload
    // converts to its type; anything else is dropped.
    void emitEvent(const Tools::String &name, const Json &payload);
    // Subscribes for as long as the returned Connection lives; the newest subscriber hears first.
    template <typename T> Tools::Connection onEvent(const std::function<void(const T &)> &subscriber);
    // Whether the payload converts to T.
    template <typename T> static bool validateEvent(const Json &payload);

    // The button changes that were handled, every encoder delta, and (sent by the
    // microcontroller handlers) an input's signal state.
    Tools::Signal<void(Button, ButtonState)> &getButtonStateChangedSignal() { return m_buttonStateChanged; }
    Tools::Signal<void(int)> &getEncoderChangedSignal() { return m_encoderChanged; }
    Tools::Signal<void(AudioInputSource, InputSignalState)> &getInputAudioDetectStateChangedSignal()
    {
        return m_inputAudioDetectStateChanged;
    }

    // While the platform's setup-success hook or the welcome sound runs.
    bool isSetupSuccessActive() const { return m_setupSuccessRequest != nullptr; }
    // Persistence is off, or the marker file counts (a regular file owned by root).
    bool isOnboardingDisabled() const;
    // "setupIsInProgress" of the software-update file; false on any error.
    static bool isSetupInProgressAfterReboot();

    // The name of a value, or its number where the table has none: for log lines only.
    template <typename E> static Tools::String describe(E value);

protected:
    // The subclass's constructor then registers its own properties and starts its hardware.
    explicit HardwareHandler(const std::vector<Button> &buttons);

    // ---- the platform's operations ----

    void doEnterPowerState(PowerState state) override;
    virtual bool migrateValuesFromOldStorage() = 0;
    // Re-requests the stored values, then commits "hardware-id".
    virtual void applyProperties();
    // The onboarding hook: call done exactly once, true when an onboarding ran to its end.
    virtual void onValuesApplied(bool needsOnboarding, const DoneCallback &done);
    // The hook before the welcome sound: call proceed exactly once.
    virtual void onSetupSuccess(const ProceedCallback &proceed);
    // The platform's own handling; returns whether the button was handled. The base version
    // plays the feedback sound and sends the button on.
    virtual bool handleButtonStateChanged(Button button, ButtonState state);
    // Each talks to the hardware and, once the hardware took or reported the value, commits it.
    virtual void doSetProperty(Balance balance) = 0;
    virtual void doSetProperty(ChannelConfiguration configuration) = 0;
    virtual void doSetProperty(Indication indication) = 0;
    virtual void doSetProperty(LedBrightness brightness) = 0;
    virtual void doSetProperty(Mute mute) = 0;
    virtual void doSetProperty(PowerState state) = 0;
    virtual void doSetProperty(SampleRate rate) = 0;
    virtual void doSetProperty(StereoWidening widening) = 0;
    virtual void doSetProperty(ThreeBandEqualizerValues values) = 0;
    virtual void doSetProperty(Volume volume) = 0;

    // ---- for the subclasses ----

    // Registers a property of the catalogue with its row's default and flags, or with the given
    // ones: false, registering nothing, where the platform lacks it or the name is taken.
    template <typename T> bool addProperty(typename Detail::NonDeduced<PropertyWrapper::Setter<T>>::Type handler)
    {
        return PropertyCatalogue::add<T>(m_dataModel, std::move(handler));
    }
    template <typename T>
    bool addProperty(typename Detail::NonDeduced<PropertyWrapper::Setter<T>>::Type handler, const T &defaultValue,
                     unsigned flags)
    {
        return PropertyCatalogue::add<T>(m_dataModel, std::move(handler), defaultValue, flags);
    }

    // The one commit road: a value the hardware took or reported becomes the property's value.
    // Types with a commitProperty overload below go through its duty, every other type straight
    // to the data model; platform handlers commit through nothing else, so no duty is skipped.
    // Answers the data model's status for the value (a duty's for its own property); a value the
    // model refuses is logged, once, with the property's name.
    template <typename T> PropertyStatus commit(const T &value)
    {
        if constexpr (HasCommitDuty<T>::value)
            return commitProperty(value);
        else
            return commitToModel(value);
    }

    // The duties of the commit road. "hidden-mute" always follows the hardware, "mute" only
    // while no hidden mute holds or the user asked for the same; the status is "hidden-mute"'s.
    PropertyStatus commitProperty(Mute mute);
    // Unswapped again where the channel configuration swaps the balance.
    PropertyStatus commitProperty(Balance balance);
    // Then the user equaliser's chain gains where the chain plays the equaliser.
    PropertyStatus commitProperty(ThreeBandEqualizerValues values);
    // Ends the power-state request, runs the wake-up rules after a standby and the pending
    // values-applied action.
    PropertyStatus commitProperty(PowerState state);
    PropertyStatus commitProperty(AutoStandbyDelay delay);
    // Nothing (Ok): setLedBrightness commits the brightness itself.
    PropertyStatus commitProperty(LedBrightness brightness);

    // Re-requests the stored value of each property of List (a std::tuple of value types), in
    // its order; one the platform did not register is skipped. Each type must be a catalogue
    // row, so a name that is no property cannot be listed.
    template <typename List> void applyStoredValues() { applyStoredValuesOf(static_cast<List *>(nullptr)); }

    // The update handlers' bodies.
    void setHiddenMute(Mute mute);
    void setUserMute(Mute mute);
    // Sends mute to the hardware unless other holds a mute that mute would lift.
    bool setMute(Mute mute, Mute other);
    void setVolume(Volume volume);
    void setBalance(Balance balance);
    void setChannelConfiguration(ChannelConfiguration configuration);
    void setIndication(Indication indication);
    void setLedBrightness(LedBrightness brightness);

    // Unmutes and lowers the volume to the wake-up limit.
    void updatePropertiesAfterWakeup();

    void setOnAlsaChain(const Tools::String &module, const Tools::String &parameter, const Tools::String &value);
    ChainController &getChainController() { return m_chainController; }

    void scheduleSaveProperty(const Tools::String &name, const Json &value);
    void saveValues();
    void addPostLoadHandler(std::function<void(const Json &)> handler);

    // Sets the default volume, unmutes and plays the welcome sound through the chain about 1 s
    // later; done hears whether it was sent within 5 s. Dropping the intent ends the attempt.
    std::unique_ptr<Tools::Intent> playWelcomeSound(DoneCallback done);
    // Starts the setup-success sequence unless one runs.
    void handleSetupSuccess();

    // For the microcontroller handlers' input-signal reports.
    Tools::Signal<void(Button, ButtonState)> m_buttonStateChanged;
    Tools::Signal<void(int)> m_encoderChanged;
    Tools::Signal<void(AudioInputSource, InputSignalState)> m_inputAudioDetectStateChanged;

private:
    // Whether commitProperty has an overload for exactly T (no conversions): the overloads are
    // the one list of duties.
    template <typename T, typename = void> struct HasCommitDuty : std::false_type {
    };
    template <typename T>
    struct HasCommitDuty<
        T, std::void_t<decltype(static_cast<PropertyStatus (HardwareHandler::*)(T)>(&HardwareHandler::commitProperty))>>
        : std::true_type {
    };

    // Straight to the data model; a refusal is logged.
    template <typename T> PropertyStatus commitToModel(const T &value)
    {
        const PropertyStatus status = m_dataModel.setProperty(value);
        if (status != PropertyStatus::Ok)
            logRefusedCommit(ChassisdProperty<T>::c_name, ValueTraits<T>::toJson(value), status);
        return status;
    }
    static void logRefusedCommit(const char *name, const Json &value, PropertyStatus status);

    template <typename... T> void applyStoredValuesOf(std::tuple<T...> *)
    {
        static_assert(((sizeof(CatalogueRow<T>) > 0) && ...), "only catalogue rows are applied");
        (applyStoredValue(PropertyCatalogue::getName<T>()), ...);
    }
    void applyStoredValue(const char *name);

    void registerProperties();
    void onPostLoad(const Json &document);
    void runValuesApplied(const ReadyCallback &ready);
    bool onboardingMarkerCounts() const;
    void sendEncoderDelta(int delta);

    InputDeviceObservers m_inputDeviceObservers;
    mutable HardwareDataModel m_dataModel;
    ChainController m_chainController;
    std::vector<Tools::Connection> m_connections;
    std::unique_ptr<Cancelable> m_setupSuccessRequest;
    NamedEvents m_events;
    std::function<void()> m_pendingValuesApplied;
    int m_volume = 0;
    int m_balance = 0;
    ChannelConfiguration m_channelConfiguration = ChannelConfiguration::None;
    // One past the last indication: none requested yet.
    uint8_t m_indication = 23;
    Mute m_hiddenMute = Mute::Off;
    Mute m_userMute = Mute::Off;
    bool m_needsOnboarding = false;
};

template <typename T> bool HardwareHandler::validateEvent(const Json &payload)
{
    return NamedEvents::validate<T>(payload);
}

template <typename T> Tools::Connection HardwareHandler::onEvent(const std::function<void(const T &)> &subscriber)
{
    return m_events.subscribe<T>(subscriber);
}

template <typename E> Tools::String HardwareHandler::describe(E value)
{
    return describeValue(value);
}

} // namespace HW
} // namespace Morvex
