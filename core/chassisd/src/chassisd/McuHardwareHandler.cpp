/*
 * Drives the hardware through a microcontroller over a serial link. Property requests become Set
 * packets. Data notifications are decoded by table into committed properties, button and encoder
 * events, or start-up data. A zero-delay timer sends the first sync request. A bootloader sync
 * starts the application and syncs again; an application sync runs a two-step script that requests
 * power-on, then fetches the hardware id and firmware versions. m_missingData masks the start-up
 * data still outstanding. Microcontroller errors are retried with doubling delays, using
 * m_lastSetValues and m_pendingGets to tell which requests are still outstanding.
 */
#include "McuHardwareHandler.h"

#include "HardwareConfig.h"
#include "Options.h"
#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/Hardware.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Morvex::HW::MCU
{

using Tools::Hardware;
using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

namespace
{

std::shared_ptr<Packet> makePacket(CommandType type, CommandId id, unsigned value)
{
    return std::make_shared<Packet>(type, id, value);
}

} // namespace

Balance BalanceFromDb::convert(long long dB)
{
    // The percentage is clamped to the balance's range by the value type.
    return Balance(BalanceConversion::mapDbToPercent(static_cast<float>(dB)));
}

LedBrightness LedBrightnessFromDeviceValue::convert(long long deviceValue)
{
    // The device value is narrowed to int before the platform's conversion.
    return LedBrightness(HardwareConfig::convertLedBrightnessFromDeviceValue(static_cast<int>(deviceValue)));
}

McuHardwareHandler::McuHardwareHandler(const std::function<void()> &onReady, const std::vector<Button> &buttons,
                                       std::initializer_list<Component> components)
    : HardwareHandler(buttons),
      m_connection(std::make_unique<McuConnection>(Options::getSerialDeviceName(), m_packetHandler)),
      m_startTimer(Tools::Expiration::OneShot), m_onReady(onReady)
{
    // A peer that hangs up ends the daemon as an unopenable device does: the link reports it from
    // a main-loop callback, which hands the exception to the daemon's exception path.
    m_connection->setConnectionLostCallback(
        [] { throw std::runtime_error("McuHardwareHandler: the serial connection to the MCU was lost"); });

    // The packet handler's sync, error and data signals reach the handler through connections kept
    // in m_linkConnections.
    m_linkConnections.push_back(m_packetHandler.m_syncStatusChanged.connect(
        [this](PacketHandlerWithSync::SyncStatus status) { onSyncStatus(status); }));
    m_linkConnections.push_back(m_packetHandler.m_errorReceived.connect(
        [this](CommandType type, CommandId id, ErrorCode code) { handleErrorNotification(type, id, code); }));
    m_linkConnections.push_back(m_packetHandler.m_dataReceived.connect(
        [this](CommandId id, unsigned value) { handleDataNotification(id, value); }));

    // Begins once every constructor has run.
    m_startTimer = [this] { start(); };
    m_startTimer.refresh(std::chrono::milliseconds(0));

    addProperty<BluetoothIndication>([this](const BluetoothIndication &indication) { doSetProperty(indication); });
    // Reported by the microcontroller only.
    addProperty<DigitalAudioFormat>(nullptr);

    // One bit for the hardware id, one for the microcontroller firmware, and one per listed
    // component. The components also get default entries, so the start-up script asks for each of
    // them.
    m_missingData |= c_missingHardwareId | c_missingMcuFirmwareVersion;
    for (Component component : components) {
        m_missingData |= missingComponentFirmwareVersion(component);
        m_componentFirmwareVersions[component] = ComponentFirmwareVersion();
    }
}

McuHardwareHandler::~McuHardwareHandler()
{
    // A running script goes without its finish callback, before anything it refers to.
    m_scripts.clear();
    // Pending retry attempts are dropped together with their timers.
    m_retries.clear();
}

PropertyStatus McuHardwareHandler::setHiddenVolumeDelta(double)
{
    // This handler has no hidden volume adjustment, so the request is always reported read-only.
    return PropertyStatus::ReadOnly;
}

Tools::String McuHardwareHandler::getMcuFirmwareVersion() const
{
    return getStringFromValue(m_mcuFirmwareVersion);
}

Tools::String McuHardwareHandler::getComponentFirmwareVersion(Component component) const
{
    auto found = m_componentFirmwareVersions.find(component);
    // The base class answers while the component's bit is still set, even though a default entry
    // exists in the map.
    if ((m_missingData & missingComponentFirmwareVersion(component)) != 0 ||
        found == m_componentFirmwareVersions.end()) {
        return HardwareHandler::getComponentFirmwareVersion(component);
    }
    return getStringFromValue(found->second);
}

// ---- requests ----

void McuHardwareHandler::doSetProperty(PowerState state)
{
    // Both kinds of standby map to the microcontroller's single standby state. onPowerState later
    // tells them apart by the desired state.
    switch (state) {
    case PowerState::ManualStandby:
    case PowerState::AutomaticStandby:
        trace(Tracer::Info, "sending power state change request 'smart standby' to MCU");
        sendSetCommandToMcu(CommandId::PowerState, static_cast<unsigned>(McuPowerState::Standby));
        break;
    case PowerState::Active:
        trace(Tracer::Info, "sending power state change request 'on' to MCU");
        sendSetCommandToMcu(CommandId::PowerState, static_cast<unsigned>(McuPowerState::On));
        break;
    }
}

void McuHardwareHandler::doSetProperty(Volume volume)
{
    // Only the low byte of the volume goes into the value.
    sendSetCommandToMcu(CommandId::Volume, static_cast<unsigned>(volume.getValue()) & 0xFF);
}

void McuHardwareHandler::doSetProperty(Indication indication)
{
    sendSetCommandToMcu(CommandId::Indication, static_cast<unsigned>(indication));
}

void McuHardwareHandler::doSetProperty(LedBrightness brightness)
{
    // On these soundbars, brightness is committed locally and no packet is sent.
    if (Hardware::isQ240basedSoundbar()) {
        commit(brightness);
        return;
    }
    // The device value is clamped to 0..100 before it is sent.
    const int deviceValue = std::clamp(HardwareConfig::convertLedBrightnessToDeviceValue(brightness), 0, 100);
    sendSetCommandToMcu(CommandId::LedBrightness, static_cast<unsigned>(deviceValue));
}

void McuHardwareHandler::doSetProperty(SampleRate rate)
{
    // The rate goes in the low 24 bits with bit 24 set; for example, 48000 (0xBB80) is sent as
    // 0x0100BB80.
    sendSetCommandToMcu(CommandId::SampleRate, (static_cast<unsigned>(rate.getValue()) & 0xFFFFFF) | 1u << 24);
}

void McuHardwareHandler::doSetProperty(Balance balance)
{
    // The dB value is rounded and clamped to the range, then sent as a two's-complement byte; -3
    // dB goes out as 0xFD.
    const long db = std::clamp(std::lround(BalanceConversion::mapToDb(balance)), long{BalanceDbRange::c_min},
                               long{BalanceDbRange::c_max});
    sendSetCommandToMcu(CommandId::SpeakerBalance, static_cast<unsigned>(db) & 0xFF);
}

void McuHardwareHandler::doSetProperty(StereoWidening widening)
{
    sendSetCommandToMcu(CommandId::StereoWidening, static_cast<unsigned>(widening));
}

void McuHardwareHandler::doSetProperty(ThreeBandEqualizerValues values)
{
    if (!Hardware::hasHardwareEqualizer()) {
        commit(values);
        return;
    }
    // Each gain is one byte, with negative gains in two's complement: low in bits 0–7, mid in
    // 8–15, high in 16–23. For example, low -2, mid 0 and high 3 give 0x0300FE.
    const unsigned value = (static_cast<unsigned>(static_cast<uint8_t>(values.lowGain))) |
                           (static_cast<unsigned>(static_cast<uint8_t>(values.midGain)) << 8) |
                           (static_cast<unsigned>(static_cast<uint8_t>(values.highGain)) << 16);
    sendSetCommandToMcu(CommandId::ThreeBandEq, value);
}

void McuHardwareHandler::doSetProperty(ChannelConfiguration configuration)
{
    sendSetCommandToMcu(CommandId::ChannelConfiguration, static_cast<unsigned>(configuration));
}

void McuHardwareHandler::doSetProperty(Mute mute)
{
    trace(Tracer::Notice, "McuHardwareHandler: setting new mute status:", mute == Mute::On ? "on" : "off");
    sendSetCommandToMcu(CommandId::Mute, static_cast<unsigned>(mute));
}

// ---- sending ----

void McuHardwareHandler::sendSetCommandToMcu(CommandId id, unsigned value)
{
    // The value is remembered so an error for this command can resend it. The payload overload
    // below records nothing, and such commands are never retried.
    m_lastSetValues[id] = value;
    m_connection->sendPacket(makePacket(CommandType::Set, id, value), nullptr);
}

void McuHardwareHandler::sendSetCommandToMcu(CommandId id, unsigned value, std::unique_ptr<uint8_t[]> payload,
                                             uint16_t size)
{
    auto packet = makePacket(CommandType::Set, id, value);
    packet->setPayload(std::move(payload), size);
    m_connection->sendPacket(packet, nullptr);
}

void McuHardwareHandler::sendGetCommandToMcu(CommandId id, unsigned value)
{
    // Recorded so that an error for this Get is retried only while the request is still
    // unanswered.
    m_pendingGets.insert(id);
    m_connection->sendPacket(makePacket(CommandType::Get, id, value), nullptr);
}

unsigned McuHardwareHandler::getLastSetValue(CommandId id, unsigned fallback) const
{
    auto found = m_lastSetValues.find(id);
    return found == m_lastSetValues.end() ? fallback : found->second;
}

McuScript &McuHardwareHandler::addScript()
{
    return m_scripts.emplace_back();
}

void McuHardwareHandler::logInvalidValue(unsigned value, const char *property) const
{
    trace(Tracer::Warning, "Ignoring invalid value", value, "from mcu for property", property);
}

// ---- synchronisation and start-up ----

void McuHardwareHandler::start()
{
    // The reply arrives as a sync status through m_syncStatusChanged, which leads to onSyncStatus.
    m_connection->sendPacket(makePacket(CommandType::Get, CommandId::Sync, 0), nullptr);
}

void McuHardwareHandler::onSyncStatus(PacketHandlerWithSync::SyncStatus status)
{
    switch (status) {
    case PacketHandlerWithSync::InSyncWithBootloader:
        onSyncedWithBootloader();
        break;
    case PacketHandlerWithSync::InSyncWithMcu:
        onSyncedWithMcu();
        break;
    case PacketHandlerWithSync::NotInSync:
        break;
    }
}

void McuHardwareHandler::onSyncedWithBootloader()
{
    trace(Tracer::Notice, "McuHardwareHandler: got bootloader sync response, starting MCU application...");
    // Tells the bootloader to start the application, then syncs again after
    // c_bootloaderSyncInterval.
    m_connection->sendPacket(makePacket(CommandType::Notify, CommandId::IAPStartApplication, 0), nullptr);
    m_startTimer = [this] { start(); };
    m_startTimer.refresh(c_bootloaderSyncInterval);
}

void McuHardwareHandler::onSyncedWithMcu()
{
    trace(Tracer::Notice, "McuHardwareHandler: got MCU sync response");
    // With nothing missing, for example on a later sync after start-up completed, no script runs
    // and the ready callback is not called from here.
    if (m_missingData == 0) {
        return;
    }
    McuScript &script = addScript();
    // Step one forces power on and is done when a PowerState notification reports On. Step two
    // sends the Gets and is done once the mask is empty. Each step moves on when it times out.
    script
        .next([this] { forcePowerState(PowerState::Active); },
              [](CommandId id, unsigned value) {
                  return id == CommandId::PowerState && value == static_cast<unsigned>(McuPowerState::On);
              },
              McuScript::ContinueOnTimeout, c_startupStepTimeout)
        .next(
            [this] {
                sendGetCommandToMcu(CommandId::HardwareId, 0);
                sendGetCommandToMcu(CommandId::McuFirmwareVersion, 0);
                for (const auto &entry : m_componentFirmwareVersions) {
                    sendGetCommandToMcu(CommandId::ComponentFirmwareVersion, static_cast<unsigned>(entry.first));
                }
            },
            [this](CommandId, unsigned) { return m_missingData == 0; }, McuScript::ContinueOnTimeout,
            c_startupStepTimeout);
    script.run([this](McuScript::Result result) { onStartupScriptFinished(result); }, c_startupScriptTimeout);
}

void McuHardwareHandler::onStartupScriptFinished(McuScript::Result result)
{
    // Both steps go on after their time-outs, so an Ok script may still lack data.
    if (result == McuScript::Ok && m_missingData == 0) {
        trace(Tracer::Notice, NoSpace, "Connected to MCU (version: ", getStringFromValue(m_mcuFirmwareVersion),
              ", hardware-id: ", getStringFromValue(m_hardwareId), ")");
    } else {
        trace(Tracer::Warning, "Failed to receive all requested data - continuing anyway");
    }
    onAllDataReceived();
}

void McuHardwareHandler::onAllDataReceived()
{
    // Moved out and cleared, so the ready callback runs at most once even if start-up finishes
    // again.
    auto ready = std::move(m_onReady);
    m_onReady = nullptr;
    if (ready) {
        ready();
    }
}

// ---- notifications ----

void McuHardwareHandler::handleDataNotification(CommandId id, unsigned value)
{
    // Any data reply for an id settles its outstanding Get and any retry that is not waiting to
    // fire.
    forgetRetries(id);
    // Start-up data is tried first, then the handleDataValueArrived hook, then the property table.
    // Every notification still reaches the running scripts afterwards.
    if (!takeStartupData(id, value) && !handleDataValueArrived(id, value)) {
        updateDataModelForChangedMcuValue(id, value);
    }
    updateScripts(id, value);
}

void McuHardwareHandler::forgetRetries(CommandId id)
{
    m_pendingGets.erase(id);
    for (CommandType type : {CommandType::Set, CommandType::Get}) {
        auto retry = m_retries.find({type, id});
        // A retry whose timer is still pending is kept, so the scheduled attempt and its attempt
        // count survive.
        if (retry != m_retries.end() && !(retry->second.timer && retry->second.timer->isPending())) {
            m_retries.erase(retry);
        }
    }
}

bool McuHardwareHandler::handleDataValueArrived(CommandId, unsigned)
{
    // Claims nothing, so every id that is not start-up data falls through to the property table.
    return false;
}

bool McuHardwareHandler::takeStartupData(CommandId id, unsigned value)
{
    using Self = McuHardwareHandler;
    static constexpr NotificationRow<Self> c_rows[] = {
        {CommandId::HardwareId, &Self::onHardwareIdReceived},
        {CommandId::McuFirmwareVersion, &Self::onMcuFirmwareVersionReceived},
        {CommandId::ComponentFirmwareVersion, &Self::onComponentFirmwareVersionReceived},
    };
    static_assert(rowsArePassedOn(c_rows));
    return decodeWith(*this, c_rows, id, value);
}

void McuHardwareHandler::updateDataModelForChangedMcuValue(CommandId id, unsigned value)
{
    using Self = McuHardwareHandler;
    using Bits = ValueBits;
    static constexpr NotificationRow<Self> c_rows[] = {
        {CommandId::Mute, &Self::commitChecked<Mute, Bits::Low16>},
        {CommandId::Volume, &Self::commitChecked<Volume, Bits::Low8>},
        {CommandId::ChannelConfiguration, &Self::commitChecked<ChannelConfiguration, Bits::Low8>},
        {CommandId::AudioInputSource, &Self::onAudioInputSource},
        {CommandId::SampleRate, &Self::commitDecoded<SampleRate>},
        {CommandId::SpeakerBalance, &Self::commitConverted<BalanceFromDb, Bits::SignedLow8>},
        {CommandId::AudioFormatDigitalIn, &Self::commitChecked<DigitalAudioFormat, Bits::Low8>},
        {CommandId::ThreeBandEq, &Self::commitDecoded<ThreeBandEqualizerValues>},
        {CommandId::InputAudioDetectState, &Self::onInputAudioDetectState},
        {CommandId::Indication, &Self::commitChecked<Indication, Bits::Low8>},
        {CommandId::BluetoothIndication, &Self::commitChecked<BluetoothIndication, Bits::Low8>},
        {CommandId::LedBrightness, &Self::commitConverted<LedBrightnessFromDeviceValue, Bits::Low8>},
        {CommandId::ButtonState, &Self::onButtonState},
        {CommandId::EncoderChange, &Self::onEncoderChange},
        {CommandId::PowerState, &Self::onPowerState},
        {CommandId::StereoWidening, &Self::commitChecked<StereoWidening, Bits::Low8>},
        {CommandId::TvSpeakersActive, &Self::onTvSpeakersActive},
    };
    static_assert(rowsArePassedOn(c_rows));
    if (!decodeWith(*this, c_rows, id, value)) {
        // An id without a row is logged and otherwise ignored.
        trace(Tracer::Error, "McuHardwareHandler: ignoring unsupported command", describeValue(id));
    }
}

void McuHardwareHandler::onHardwareIdReceived(unsigned value)
{
    fromCommandValue(value, m_hardwareId);
    // Clearing the bit is what lets the second start-up step finish once the mask reaches zero.
    m_missingData &= ~c_missingHardwareId;
}

void McuHardwareHandler::onMcuFirmwareVersionReceived(unsigned value)
{
    fromCommandValue(value, m_mcuFirmwareVersion);
    m_missingData &= ~c_missingMcuFirmwareVersion;
}

void McuHardwareHandler::onComponentFirmwareVersionReceived(unsigned value)
{
    Component component{};
    ComponentFirmwareVersion version;
    // A value that cannot be decoded leaves the component's bit set, so the start-up step waits
    // until it times out.
    if (!fromCommandValue(value, component, version)) {
        return;
    }
    trace(Tracer::Notice, "McuHardwareHandler: firmware version for", describeValue(component),
          "component:", getStringFromValue(version));
    m_componentFirmwareVersions[component] = version;
    m_missingData &= ~missingComponentFirmwareVersion(component);
}

void McuHardwareHandler::updateScripts(CommandId id, unsigned value)
{
    // A script whose update returns false is erased; the iterator returned by erase keeps the loop
    // valid.
    for (auto it = m_scripts.begin(); it != m_scripts.end();) {
        if (it->update(id, value)) {
            ++it;
        } else {
            it = m_scripts.erase(it);
        }
    }
}

void McuHardwareHandler::onAudioInputSource(unsigned value)
{
    McuAudioInputSource source;
    if (!fromCommandValue(value, source)) {
        logInvalidValue(value, ChassisdProperty<AudioInputSource>::c_name);
        return;
    }
    commit(static_cast<AudioInputSource>(source.som));
}

void McuHardwareHandler::onInputAudioDetectState(unsigned value)
{
    // Both bytes are checked: the signal leaves the daemon, and listeners look the source up.
    const long long source = extractDatum(ValueBits::Low8, value);
    const long long state = extractDatum(ValueBits::Low8, value >> 8);
    const auto &sources = getEnumStrings(Tools::Reify<AudioInputSource>());
    if (sources.find(static_cast<AudioInputSource>(source)) == sources.end() || !isValueOf<InputSignalState>(state)) {
        logInvalidValue(value, "input-audio-detect-state");
        return;
    }
    m_inputAudioDetectStateChanged.send(static_cast<AudioInputSource>(source), static_cast<InputSignalState>(state));
}

void McuHardwareHandler::onButtonState(unsigned value)
{
    // The state is in the low 16 bits and the button in the high 16; for example, 0x00030001 is
    // state 1 of microcontroller button 3.
    const auto mcuState = static_cast<McuButtonState>(extractDatum(ValueBits::Low16, value));
    const auto &states = getButtonStateMap();
    const auto found = states.find(mcuState);
    if (found == states.end()) {
        // Unnamed states are the microcontroller's fault, not a reason to end the daemon.
        trace(Tracer::Warning, "McuHardwareHandler: ignoring button state", value & 0xFFFF, "of mcu button",
              value >> 16);
        return;
    }
    onButtonStateChanged(mapToSonaveraButton(static_cast<McuButton>(value >> 16)), found->second);
}

void McuHardwareHandler::onEncoderChange(unsigned value)
{
    // Read as signed 32-bit, so 0xFFFFFFFE is a delta of -2.
    onEncoderStateChanged(static_cast<int32_t>(value));
}

void McuHardwareHandler::onTvSpeakersActive(unsigned value)
{
    trace(Tracer::Info, "McuHardwareHandler: tv speakers audible:", value);
}

void McuHardwareHandler::onPowerState(unsigned value)
{
    const auto state = static_cast<unsigned>(extractDatum(ValueBits::Low16, value));
    // The microcontroller knows only On and Standby, so the desired state decides which kind of
    // standby is committed.
    const PowerState desired = getDesiredPowerState();
    switch (state) {
    case static_cast<unsigned>(McuPowerState::On):
        // On is always committed as Active; the error is only logged when something else was
        // requested.
        if (desired != PowerState::Active) {
            trace(Tracer::Error, "mcu has switched to", "On", "but we've requested ", describeValue(desired),
                  "- using ", describeValue(PowerState::Active));
        }
        commit(PowerState::Active);
        return;
    case static_cast<unsigned>(McuPowerState::Standby):
        if (desired != PowerState::Active) {
            commit(desired);
            return;
        }
        trace(Tracer::Error, "mcu has switched to", "Standby", "but we've requested ",
              describeValue(PowerState::Active), "- using ", describeValue(PowerState::AutomaticStandby));
        // A standby the daemon did not ask for is taken as automatic standby.
        commit(PowerState::AutomaticStandby);
        return;
    default:
        trace(Tracer::Error, "Unsupported power state received:", state);
        return;
    }
}

// ---- errors ----

void McuHardwareHandler::handleErrorNotification(CommandType type, CommandId id, ErrorCode code)
{
    trace(Tracer::Warning, NoSpace, "\"", describeValue(type), " ", describeValue(id),
          "\" failed with code: ", describeValue(code));
    auto found = m_lastSetValues.find(id);
    const bool wasSent = found != m_lastSetValues.end();
    const unsigned lastValue = wasSent ? found->second : 0;
    // For a Set error, the stored value is taken out. If a newer request arrives, it puts a value
    // back, and the scheduled retry stands down.
    if (type == CommandType::Set) {
        if (wasSent) {
            m_lastSetValues.erase(found);
        } else if (!isSetCommandWithPayload(type, id)) {
            // Answering it would send a value nobody asked for.
            trace(Tracer::Warning, "not retrying to set", describeValue(id), "because it was never sent");
            return;
        }
    }
    handleError(code, type, id, lastValue);
}

void McuHardwareHandler::handleError(ErrorCode code, CommandType type, CommandId id, unsigned lastValue)
{
    // For these codes a resend cannot succeed, so any retry record is dropped instead.
    if (code == ErrorCode::BadParameter || code == ErrorCode::WrongState) {
        m_retries.erase({type, id});
        return;
    }
    // The payload was not kept, so the command cannot be rebuilt.
    if (isSetCommandWithPayload(type, id)) {
        trace(Tracer::Warning, "not retrying to set", describeValue(id), "because payload is lost now");
        return;
    }
    switch (type) {
    case CommandType::Set:
        trace(Tracer::Warning, "handling notified error by retrying to set", describeValue(id), "to", lastValue);
        scheduleRetry(type, id, [this, id, lastValue] {
            // A request sent meanwhile carries a newer value: that one stands.
            if (m_lastSetValues.count(id) == 0) {
                sendSetCommandToMcu(id, lastValue);
            }
        });
        return;
    case CommandType::Get:
        // Only Gets that were asked for and are still unanswered are retried.
        if (m_pendingGets.count(id) == 0) {
            trace(Tracer::Warning, "not retrying to get", describeValue(id), "because it was not asked for");
            return;
        }
        trace(Tracer::Warning, "handling notified error by retrying to get", describeValue(id), "from MCU");
        scheduleRetry(type, id, [this, id] { sendGetCommandToMcu(id, 0); });
        return;
    case CommandType::Notify:
        // Errors for notifications are not retried.
        return;
    }
}

bool McuHardwareHandler::scheduleRetry(CommandType type, CommandId id, std::function<void()> attempt)
{
    Retry &retry = m_retries[{type, id}];
    // At the limit the record is erased, so a later error for the same command starts counting
    // from zero.
    if (retry.attempts >= c_maxErrorRetries) {
        trace(Tracer::Warning, "giving up on", describeValue(type), describeValue(id), "after", retry.attempts,
              "retries");
        m_retries.erase({type, id});
        return false;
    }
    // The delay doubles with each attempt: c_firstRetryDelay times 1, 2, 4 and so on for attempts
    // 0, 1, 2.
    const auto delay = c_firstRetryDelay * (1u << retry.attempts);
    ++retry.attempts;
    // One timer per type and id is made and then reused; assigning a new attempt replaces any
    // attempt not yet run.
    if (!retry.timer) {
        retry.timer = std::make_unique<Tools::Expiration>(Tools::Expiration::OneShot);
    }
    *retry.timer = std::move(attempt);
    retry.timer->refresh(delay);
    return true;
}

} // namespace Morvex::HW::MCU
