/*
 * Base handler that connects input observers, the data model and the ALSA chain. Each registered
 * property's setter sends requests to the hardware, either directly or through a set method that
 * first records local state. The commitProperty overloads adjust values reported back before they
 * reach the model. Start-up loads values, runs onPostLoad, applies the stored values and forces
 * Active. The PowerState commit that follows runs the values-applied step with onboarding. A setup
 * Success event runs the platform's hook and can play the welcome sound.
 */
#include "HardwareHandler.h"

#include "HardwareConfig.h"
#include "Options.h"

#include <sonaveracpp/ConfigFile.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/SystemSound.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvex
{
namespace HW
{

using Tools::Hardware;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// What a placeholder of a running setup-success sequence is: nothing to cancel, it only marks
// that the platform's hook runs.
class SetupSuccessRequest : public Cancelable
{
public:
    // Nothing to stop; the object only fills m_setupSuccessRequest while the hook has not yet
    // answered.
    void cancel() override {}
};

// A stored number clamped to lo..hi; fallback when the value is missing or no number.
long long readStoredNumber(const Json &value, long long lo, long long hi, long long fallback)
{
    const std::optional<long long> number = Detail::readWholeNumber(value, false);
    if (!number)
        return fallback;
    // For example, a stored 150 read with the range 0..100 gives 100.
    return std::clamp(*number, lo, hi);
}

bool showsUserBrightness(Indication indication)
{
    return indication == Indication::WaitingForSetup || indication == Indication::AppsRunning;
}

HardwareId currentHardwareId()
{
    // Types outside 0..27 map to the nearest end: 30 gives 27 and -1 gives 0.
    return HardwareId(std::clamp(Hardware::getType(), 0, 27));
}

} // namespace

HardwareHandler::HardwareHandler(const std::vector<Button> &buttons)
    : m_inputDeviceObservers(buttons), m_dataModel(Options::getHardwareValuesFile(), c_saveDelay),
      m_chainController(m_dataModel)
{
    // This is set before properties are registered and before any load or save.
    if (Options::isPersistenceDisabled())
        m_dataModel.disablePersistence(true);

    // The connections are kept in m_connections, so they last as long as the handler.
    m_connections.push_back(m_inputDeviceObservers.buttonStateChanged.connect(
        [this](Button button, ButtonState state) { onButtonStateChanged(button, state); }));
    m_connections.push_back(
        m_inputDeviceObservers.encoderChanged.connect([this](int delta) { sendEncoderDelta(delta); }));

    registerProperties();

    addPostLoadHandler([this](const Json &document) { onPostLoad(document); });
    m_connections.push_back(onEvent<SetupEvent>([this](const SetupEvent &event) {
        trace(Tracer::Info, "HardwareHandler: setup event", describe(event));
        if (event == SetupEvent::Success)
            handleSetupSuccess();
    }));
}

HardwareHandler::~HardwareHandler() = default;

void HardwareHandler::registerProperties()
{
    // HardwareId has no setter; applyProperties gives it its value through commit.
    addProperty<HardwareId>(nullptr);
    addProperty<PowerState>([this](const PowerState &state) { setPowerState(state); });
    // The setters that call commit skip doSetProperty; the others send to the hardware, some after
    // updating local state.
    addProperty<AutoStandbyDelay>([this](const AutoStandbyDelay &delay) { commit(delay); });
    // The hidden mute is handled as a plain Mute, so it takes part in the same mute decision as
    // the user's mute.
    addProperty<HiddenMute>([this](const HiddenMute &mute) { setHiddenMute(static_cast<Mute>(mute)); });
    addProperty<Indication>([this](const Indication &indication) { setIndication(indication); });
    addProperty<LedBrightness>([this](const LedBrightness &brightness) { setLedBrightness(brightness); });
    addProperty<PowerButtonMode>([this](const PowerButtonMode &mode) { commit(mode); });
    addProperty<Volume>([this](const Volume &volume) { setVolume(volume); });
    addProperty<Mute>([this](const Mute &mute) { setUserMute(mute); });
    addProperty<Balance>([this](const Balance &balance) { setBalance(balance); });
    addProperty<ChannelConfiguration>(
        [this](const ChannelConfiguration &configuration) { setChannelConfiguration(configuration); });
    addProperty<ThreeBandEqualizerValues>([this](const ThreeBandEqualizerValues &values) { doSetProperty(values); });
    addProperty<SampleRate>([this](const SampleRate &rate) { doSetProperty(rate); });
    addProperty<StereoWidening>([this](const StereoWidening &widening) { doSetProperty(widening); });
    addProperty<MaxSampleRate>([this](const MaxSampleRate &rate) { commit(rate); });
    addProperty<FixedClock>([this](const FixedClock &clock) { commit(clock); });
    addProperty<LineInBoost>([this](const LineInBoost &boost) { commit(boost); });
}

// ---- requests ----

PropertyStatus HardwareHandler::setProperty(const String &name, const Json &value)
{
    return m_dataModel.handleSetProperty(name, value);
}

PropertyStatus HardwareHandler::adjustVolume(int32_t delta)
{
    // Saturated to the signed 8-bit step the volume keys send; 200 is a big step up, not -56.
    const int step = std::clamp<int32_t>(delta, INT8_MIN, INT8_MAX);
    // This goes through the request path, so the Volume check and setVolume still apply.
    return setProperty(Volume(std::clamp(m_volume + step, 0, 100)));
}

void HardwareHandler::setVolume(Volume volume)
{
    // The local copy follows the request, not the confirmation, so adjustVolume builds on the last
    // requested volume.
    m_volume = volume;
    doSetProperty(volume);
}

void HardwareHandler::setBalance(Balance balance)
{
    m_balance = balance;
    // When the configuration needs it, a balance of 30 is sent as -30; commitProperty(Balance)
    // undoes the negation for the model.
    const Balance sent = HardwareConfig::balanceNeedsToBeSwappedForChannelConfiguration(m_channelConfiguration)
                             ? Balance(-balance.getValue())
                             : balance;
    doSetProperty(sent);
}

void HardwareHandler::setChannelConfiguration(ChannelConfiguration configuration)
{
    const ChannelConfiguration previous = m_channelConfiguration;
    m_channelConfiguration = configuration;
    // The configuration is stored even when unchanged, but nothing is sent.
    if (previous == configuration)
        return;
    doSetProperty(configuration);
    // The new configuration may swap the balance the other way.
    if (m_balance != 0)
        m_dataModel.handleSetProperty(ChassisdProperty<Balance>::c_name, ValueTraits<Balance>::toJson(m_balance));
}

bool HardwareHandler::setMute(Mute mute, Mute other)
{
    // Muting is always sent. Unmuting is sent only when the other mute is off; for example, a user
    // unmute while the hidden mute is on returns false.
    if (other == Mute::Off || mute == Mute::On) {
        doSetProperty(mute);
        return true;
    }
    return false;
}

void HardwareHandler::setUserMute(Mute mute)
{
    m_userMute = mute;
    // An unmute while the hidden mute holds leaves the hardware muted; only "mute" follows (past
    // the mute duty, which would report the hardware's state as "hidden-mute" too).
    if (!setMute(mute, m_hiddenMute))
        commitToModel(mute);
}

void HardwareHandler::setHiddenMute(Mute mute)
{
    m_hiddenMute = mute;
    // If the hidden mute is lifted while the user's mute holds, nothing is sent and only
    // HiddenMute is committed.
    if (!setMute(mute, m_userMute))
        commit(static_cast<HiddenMute>(mute));
}

void HardwareHandler::setIndication(Indication indication)
{
    const auto previous = m_indication;
    // The indication is kept as a byte, so a repeated indication is skipped before anything is
    // sent.
    m_indication = static_cast<uint8_t>(indication);
    if (previous == m_indication)
        return;
    // The user's brightness shows only while the device waits for setup or runs its apps;
    // everything else is shown at full brightness.
    int brightness = 100;
    Indication shown = indication;
    if (showsUserBrightness(indication)) {
        // The stored user brightness is read with 0 as the fallback when it is missing, so a
        // missing or zero brightness shows Off.
        brightness = static_cast<int>(
            readStoredNumber(m_dataModel.getProperty(ChassisdProperty<LedBrightness>::c_name), 0, 100, 0));
        if (brightness == 0)
            shown = Indication::Off;
    }
    // Brightness is sent before the indication, so the indication does not appear at the wrong
    // level.
    doSetProperty(LedBrightness(brightness));
    doSetProperty(shown);
}

void HardwareHandler::setLedBrightness(LedBrightness brightness)
{
    const Indication indication = static_cast<Indication>(m_indication);
    // In any other indication the hardware stays at full brightness, and the new value only goes
    // to the model.
    if (showsUserBrightness(indication)) {
        doSetProperty(brightness);
        if (brightness.getValue() == 0) {
            doSetProperty(Indication::Off);
        } else {
            // This is read before the commit below, so it is the previous brightness: going from 0
            // to 40 sends the indication again.
            const long long stored =
                readStoredNumber(m_dataModel.getProperty(ChassisdProperty<LedBrightness>::c_name), 0, 100, 0);
            // Brought back from dark: the indication was switched off with the brightness.
            if (stored == 0)
                doSetProperty(indication);
        }
    }
    // The body of the brightness duty, which itself does nothing.
    commitToModel(brightness);
}

// ---- commits ----

PropertyStatus HardwareHandler::commitProperty(Mute mute)
{
    // The hardware's mute state is always committed as HiddenMute. It becomes the user's Mute only
    // when the hidden mute is off or the report matches the user's choice. For example, with the
    // user at Off, the hidden mute On and a report of On, Mute stays Off.
    const PropertyStatus status = commitToModel(static_cast<HiddenMute>(mute));
    if (m_hiddenMute == Mute::Off || m_userMute == mute)
        commitToModel(mute);
    return status;
}

PropertyStatus HardwareHandler::commitProperty(Balance balance)
{
    // This undoes the negation of setBalance, so the model holds the balance the user chose.
    if (HardwareConfig::balanceNeedsToBeSwappedForChannelConfiguration(m_channelConfiguration))
        balance = Balance(-balance.getValue());
    return commitToModel(balance);
}

PropertyStatus HardwareHandler::commitProperty(ThreeBandEqualizerValues values)
{
    const PropertyStatus status = commitToModel(values);
    // Only platforms without a hardware equalizer but with the ALSA DSP plugin get the gains on
    // the chain.
    if (Hardware::hasHardwareEqualizer() || !Hardware::hasAlsaDspPlugin())
        return status;
    setOnAlsaChain("user-eq", "low-gain", ChainController::formatUserEqGain(values.lowGain));
    setOnAlsaChain("user-eq", "mid-gain", ChainController::formatUserEqGain(values.midGain));
    setOnAlsaChain("user-eq", "high-gain", ChainController::formatUserEqGain(values.highGain));
    return status;
}

PropertyStatus HardwareHandler::commitProperty(PowerState state)
{
    // The previous state is read before the commit; if none is stored it counts as 0.
    const long long previous =
        readStoredNumber(m_dataModel.getProperty(ChassisdProperty<PowerState>::c_name), LLONG_MIN, LLONG_MAX, 0);
    commitPowerState(state);
    const PropertyStatus status = commitToModel(state);
    // The wake-up adjustments run only on a change into Active.
    if (state == PowerState::Active && previous != static_cast<long long>(PowerState::Active))
        updatePropertiesAfterWakeup();
    // The action is moved out and cleared before it is called, so it runs once per arming and may
    // arm a new one.
    std::function<void()> pending = std::move(m_pendingValuesApplied);
    m_pendingValuesApplied = nullptr;
    if (pending)
        pending();
    return status;
}

PropertyStatus HardwareHandler::commitProperty(AutoStandbyDelay delay)
{
    updateAutoStandbyDelay(delay);
    return commitToModel(delay);
}

PropertyStatus HardwareHandler::commitProperty(LedBrightness)
{
    return PropertyStatus::Ok;
}

void HardwareHandler::doEnterPowerState(PowerState state)
{
    doSetProperty(state);
}

void HardwareHandler::updatePropertiesAfterWakeup()
{
    // Wake-up goes through setUserMute, so the hidden mute still decides whether the unmute is
    // sent.
    if (m_userMute == Mute::On)
        setUserMute(Mute::Off);
    const int limit = Hardware::getWakeupVolumeLimit();
    // Lowers the volume through the request path; a volume at or below the limit is kept.
    if (m_volume > limit)
        setProperty(Volume(limit));
}

bool HardwareHandler::enterSuspend()
{
    // On platforms that do not suspend, the power state file is never opened.
    if (!Hardware::shouldSuspend())
        return false;
    trace(Tracer::Notice, "Entering suspend mode");
    // O_SYNC makes the write go through to the file before it returns.
    const int fd = open(c_powerStateFile, O_WRONLY | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        trace(Tracer::Warning, Tools::NoSpace, "Error opening '", c_powerStateFile, "': ", g_strerror(error));
        return false;
    }
    static const char c_suspend[] = "mem\n";
    // Returns once the system has resumed.
    const ssize_t written = write(fd, c_suspend, sizeof(c_suspend) - 1);
    if (written != static_cast<ssize_t>(sizeof(c_suspend) - 1)) {
        // A short write has no errno of its own and is reported as EIO.
        const int error = written < 0 ? errno : EIO;
        trace(Tracer::Warning, Tools::NoSpace, "Error writing to '", c_powerStateFile, "': ", g_strerror(error));
        close(fd);
        return false;
    }
    trace(Tracer::Notice, "Resumed from suspend mode");
    // The resume gets the same mute and volume adjustments as a wake into Active.
    updatePropertiesAfterWakeup();
    close(fd);
    return true;
}

void HardwareHandler::applyProperties()
{
    // The stored values are requested first; the hardware id is committed after them.
    applyStoredValues<AppliedAtStart>();
    commit(currentHardwareId());
}

void HardwareHandler::applyStoredValue(const char *name)
{
    // Not every platform registers every property of the lists ("audio-input-source" only some).
    if (m_dataModel.findProperty(name))
        m_dataModel.applyProperty(name);
}

void HardwareHandler::logRefusedCommit(const char *name, const Json &value, PropertyStatus status)
{
    // The status is logged as its number.
    trace(Tracer::Warning, "HardwareHandler: the data model refused the commit of", name, value.dump(), "with status",
          static_cast<int>(status));
}

void HardwareHandler::setOnAlsaChain(const String &module, const String &parameter, const String &value)
{
    m_chainController.setParameter(module, parameter, value);
}

void HardwareHandler::scheduleSaveProperty(const String &name, const Json &value)
{
    m_dataModel.scheduleSaveProperty(name, value);
}

void HardwareHandler::saveValues()
{
    m_dataModel.saveValues();
}

void HardwareHandler::addPostLoadHandler(std::function<void(const Json &)> handler)
{
    m_dataModel.addPostLoadHandler(std::move(handler));
}

// ---- virtual defaults ----

String HardwareHandler::getMcuFirmwareVersion() const
{
    // These defaults apply on handlers that cannot read the versions.
    return "<unknown>";
}

String HardwareHandler::getComponentFirmwareVersion(Component) const
{
    return "<unknown>";
}

void HardwareHandler::onConsumerChanged(Resource::Consumer) {}

// The default reports onboarding as not finished, so runValuesApplied does not write "onboarded";
// ready is still called.
void HardwareHandler::onValuesApplied(bool, const DoneCallback &done)
{
    done(false);
}

void HardwareHandler::onSetupSuccess(const ProceedCallback &proceed)
{
    // The default asks for the welcome sound with no done callback; the callers check that
    // callback before they use it.
    proceed(true, DoneCallback());
}

// ---- input and events ----

void HardwareHandler::onButtonStateChanged(Button button, ButtonState state)
{
    // Every button press restarts the standby timer, even one that is not handled.
    restartAutoStandbyTimerIfIdle();
    if (Options::isButtonRemappingDisabled()) {
        // The qualified call skips any override, so remapping is bypassed and no warning is
        // logged.
        HardwareHandler::handleButtonStateChanged(button, state);
        return;
    }
    if (!handleButtonStateChanged(button, state))
        trace(Tracer::Warning, "Button", describe(button), "not handled!");
}

bool HardwareHandler::handleButtonStateChanged(Button button, ButtonState state)
{
    // The base version forwards to the chain controller and then to listeners, and always reports
    // the press as handled.
    m_chainController.onButtonStateChanged(button, state);
    m_buttonStateChanged.send(button, state);
    return true;
}

void HardwareHandler::onEncoderStateChanged(int delta)
{
    sendEncoderDelta(delta);
}

void HardwareHandler::sendEncoderDelta(int delta)
{
    // Encoder turns also restart the standby timer.
    restartAutoStandbyTimerIfIdle();
    m_encoderChanged.send(delta);
}

void HardwareHandler::emitEvent(const String &name, const Json &payload)
{
    m_events.emit(name, payload);
}

// ---- start-up and onboarding ----

bool HardwareHandler::loadInitialValues(const ReadyCallback &ready)
{
    bool loaded = m_dataModel.loadInitialValues();
    // The old storage is tried only when the values file could not be used; a successful migration
    // is saved through the normal delay.
    if (!loaded && migrateValuesFromOldStorage()) {
        m_dataModel.scheduleSave();
        loaded = true;
    }
    // The current values are applied whether or not anything was loaded.
    applyCurrentValues(ready);
    return loaded;
}

void HardwareHandler::onPostLoad(const Json &document)
{
    const Json none;
    // A missing key or a document that is not an object yields a reference to the local null.
    const auto member = [&document, &none](const char *key) -> const Json & {
        if (!document.is_object())
            return none;
        const auto found = document.find(key);
        return found == document.end() ? none : *found;
    };
    // The device never starts louder than the wake-up limit.
    if (Hardware::isAudioRenderer()) {
        // The fallback is the current volume. For example, a stored 80 with a limit of 50 commits
        // 50.
        const long long volume =
            readStoredNumber(member(ChassisdProperty<Volume>::c_name), LLONG_MIN, LLONG_MAX, m_volume);
        const int limit = Hardware::getWakeupVolumeLimit();
        if (volume > limit)
            commit(Volume(limit));
    }
    const Json &stored = member(HardwareDataModel::c_onboardedKey);
    // Only JSON true counts; 1, "true" or a missing key mean onboarding is needed.
    const bool onboarded = stored.is_boolean() && stored.get<bool>();
    m_needsOnboarding = !onboarded;
    // Written back so that the key is in the file from the first start on.
    scheduleSaveProperty(HardwareDataModel::c_onboardedKey, onboarded);
}

void HardwareHandler::applyCurrentValues(const ReadyCallback &ready)
{
    // Before any load there is nothing to apply, so ready is answered at once.
    if (!m_dataModel.hasInitialValues()) {
        if (ready)
            ready();
        return;
    }
    // The action is armed before the values are applied, so the next PowerState commit runs it.
    m_pendingValuesApplied = [this, ready] { runValuesApplied(ready); };
    applyProperties();
    if (ready) {
        // With a ready callback, the sample rate is requested again and the action waits for the
        // confirmed Active state.
        m_dataModel.applyProperty(ChassisdProperty<SampleRate>::c_name);
        // The values-applied action follows the hardware's confirmation of this state.
        forcePowerState(PowerState::Active);
    } else {
        // A copy: the action stays set for the next power-state commit.
        std::function<void()> action = m_pendingValuesApplied;
        action();
    }
}

void HardwareHandler::runValuesApplied(const ReadyCallback &ready)
{
    bool needsOnboarding = false;
    // The flag is used up here, so a second run of this step finds no onboarding due.
    if (!Options::isPersistenceDisabled() && !onboardingMarkerCounts()) {
        needsOnboarding = m_needsOnboarding;
        m_needsOnboarding = false;
    }
    // A device rebooted in the middle of a setup that is still in progress counts as onboarded.
    if (isSetupInProgressAfterReboot()) {
        scheduleSaveProperty(HardwareDataModel::c_onboardedKey, true);
        needsOnboarding = false;
    }
    // "onboarded" is written only when onboarding was due and the platform reports it finished.
    onValuesApplied(needsOnboarding, [this, needsOnboarding, ready](bool finished) {
        if (needsOnboarding && finished)
            scheduleSaveProperty(HardwareDataModel::c_onboardedKey, true);
        if (ready)
            ready();
    });
}

bool HardwareHandler::onboardingMarkerCounts() const
{
    struct stat info {
    };
    // lstat does not follow a link, so a symbolic link is not a regular file and is ignored below.
    // A missing file is the quiet case.
    if (lstat(c_onboardingDisabledFile, &info) != 0) {
        if (errno != ENOENT)
            trace(Tracer::Warning, "HardwareHandler: cannot inspect", c_onboardingDisabledFile, ":", g_strerror(errno));
        return false;
    }
    // /tmp is writable by everyone: only a file root put there switches onboarding off.
    if (!S_ISREG(info.st_mode) || info.st_uid != 0) {
        trace(Tracer::Warning, "HardwareHandler: ignoring", c_onboardingDisabledFile,
              "as it is not a regular file owned by root");
        return false;
    }
    return true;
}

bool HardwareHandler::isOnboardingDisabled() const
{
    return Options::isPersistenceDisabled() || onboardingMarkerCounts();
}

bool HardwareHandler::isSetupInProgressAfterReboot()
{
    // Unreadable or unparsable files, a document that is not an object, or a key that is not
    // boolean all give false.
    try {
        const Json document = Json::parse(std::string(Tools::ConfigFile::read(c_softwareUpdateFile)));
        return document.value("setupIsInProgress", false);
    } catch (const std::exception &) {
        return false;
    }
}

// ---- setup success ----

void HardwareHandler::handleSetupSuccess()
{
    // Only one sequence runs at a time; further Success events are ignored while the placeholder
    // or the intent is held.
    if (m_setupSuccessRequest)
        return;
    m_setupSuccessRequest = std::make_unique<SetupSuccessRequest>();
    onSetupSuccess([this](bool withWelcomeSound, const DoneCallback &done) {
        if (withWelcomeSound && Hardware::hasSystemSounds()) {
            // If the intent completes inside run, its callback has already reset
            // m_setupSuccessRequest; this flag keeps the finished intent from being stored
            // afterwards.
            auto finished = std::make_shared<bool>(false);
            std::unique_ptr<Tools::Intent> intent = playWelcomeSound([this, done, finished](bool result) {
                *finished = true;
                if (done)
                    done(result);
                // Clearing the request lets the next Success event start a new sequence.
                m_setupSuccessRequest.reset();
            });
            // The placeholder goes; the intent now marks the running sequence.
            if (!*finished)
                m_setupSuccessRequest = std::move(intent);
        } else {
            if (done)
                done(false);
            m_setupSuccessRequest.reset();
        }
    });
}

std::unique_ptr<Tools::Intent> HardwareHandler::playWelcomeSound(DoneCallback done)
{
    // Volume and unmute go through the request path before the sound starts.
    setProperty(Volume(Hardware::getDefaultVolume()));
    setProperty(Mute::Off);
    std::unique_ptr<Tools::Intent> intent = m_chainController.createSystemSoundIntent(SystemSound::Welcome);
    intent->setStartDelay(c_welcomeSoundDelay);
    // done receives the intent's result once the sound ends, or when the timeout passes.
    intent->run(std::move(done), c_welcomeSoundTimeout);
    return intent;
}

} // namespace HW
} // namespace Morvex
