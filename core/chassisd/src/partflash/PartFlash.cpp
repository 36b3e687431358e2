/*
 * Runs one flashing run for a component over the microcontroller link. The constructor reads the
 * image, takes its SHA-256 digest and refuses what FlashInfo says cannot be flashed; start() then
 * arms the global timer and starts the state machine. onStateChanged turns each state change into
 * a command, and the handler's callbacks, the timers and the acknowledgements feed events back.
 * Timeouts and error notifications go through startFlashFallback, which restarts after a delay or
 * gives up. finish() acts once, switches the LEDs off and hands the result to m_onFinished once
 * through reportResult.
 */
#include "PartFlash.h"

#include <algorithm>
#include <cstring>

#include <glib.h>

#include <microlink/TextEncoder.h>
#include <sonaveracpp/ConfigFile.h>
#include <sonaveracpp/Hardware.h>

namespace Morvex::HW::MCU
{

using Tools::Hardware;
using Tools::String;
using Tools::Tracer;

namespace
{

// Used only to log digests in readable form.
String base64(const uint8_t *data, size_t length)
{
    return String(Tools::UniqueGChars<char>(g_base64_encode(data, length)));
}

} // namespace

PartFlash::PartFlash(const String &device, Component component, const String &firmwareFile, bool force,
                     const String &displayText, FinishedCallback onFinished)
    : m_stateMachine(force), m_handler(component), m_connection(device, m_handler),
      m_globalTimer([this] { onGlobalTimeout(); }, Tools::Expiration::OneShot),
      m_restartTimer([this] { start(); }, Tools::Expiration::OneShot), m_syncWaitTimer(Tools::Expiration::OneShot),
      m_powerWaitTimer(Tools::Expiration::OneShot), m_preSyncWaitTimer(Tools::Expiration::OneShot),
      m_finishTimer(Tools::Expiration::OneShot), m_ledsOffTimer(Tools::Expiration::OneShot),
      m_firmwareFile(firmwareFile), m_stateChangedConnection(m_stateMachine.stateChangedSignal().connect(
                                        [this](StateMachine::State state) { onStateChanged(state); })),
      m_stateTimeoutConnection(m_stateMachine.timeoutSignal().connect([this] { onStateTimeout(); })),
      m_component(component), m_force(force), m_flashInfo(component), m_displayText(displayText),
      m_onFinished(std::move(onFinished))
{
    Tools::trace(Tracer::Notice, "Flashing", componentName(m_component), "with", m_firmwareFile);
    // No callbacks are bound and m_finished is set, so a later start() does nothing; the result
    // can reach m_onFinished before the constructor returns.
    if (m_firmwareFile.empty()) {
        finish(FirmwareFileMissing);
        return;
    }
    bindHandlerCallbacks();
    readFirmwareBlob();
    computeFirmwareChecksum();
    log(Tracer::Notice, "read firmware image size:", static_cast<unsigned long>(m_firmwareBlob.size()));
    // Its result is not needed here: a refusal calls finish(), which makes start() return at once.
    refuseUnflashable();
}

PartFlash::~PartFlash() = default;

const char *PartFlash::componentName(Component component)
{
    switch (component) {
    case Component::Dsp:
        return "DSP";
    case Component::Hdmi:
        return "HDMI";
    default:
        return "unknown";
    }
}

// The checksum and reset callbacks are left out; each is set by the state that sends the matching
// request.
void PartFlash::bindHandlerCallbacks()
{
    m_handler.setApplicationSyncCallback([this] { onSyncedWithApplication(); });
    m_handler.setBootloaderSyncCallback([this] { onSyncedWithBootloader(); });
    m_handler.setDataWrittenCallback([this] { onWriteDataToMemoryDone(); });
    m_handler.setPreparedCallback([this] { m_stateMachine.handleEvent(StateMachine::OnDeviceUpdatePrepared); });
    m_handler.setPowerStateCallback([this](McuPowerState state) { onPowerStateChanged(state); });
    m_handler.setErrorCallback(
        [this](CommandType type, CommandId id, ErrorCode code) { handleErrorNotification(type, id, code); });
}

void PartFlash::readFirmwareBlob()
{
    m_firmwareBlob = Tools::ConfigFile::read(m_firmwareFile);
}

// This digest is what the microcontroller's checksum is compared with, both before flashing and
// after the reset; it also travels in the prepare payload.
void PartFlash::computeFirmwareChecksum()
{
    GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(m_firmwareBlob.data()), m_firmwareBlob.size());
    m_firmwareChecksum.resize(c_checksumLength);
    gsize length = m_firmwareChecksum.size();
    g_checksum_get_digest(checksum, m_firmwareChecksum.data(), &length);
    g_checksum_free(checksum);
}

// Both cases would otherwise go on until every attempt has timed out, or worse.
bool PartFlash::refuseUnflashable()
{
    const uint32_t expectedSize = m_flashInfo.getFlashImageSize();
    // Example: a 262000-byte DSP image on a Q240-based soundbar is refused, since 262144 bytes are
    // required; an expected size of 0 from FlashInfo skips this check.
    if (expectedSize != 0 && m_firmwareBlob.size() != expectedSize) {
        log(Tracer::Error, "firmware image has", static_cast<unsigned long>(m_firmwareBlob.size()),
            "bytes, but must have", expectedSize, "- not flashing it");
        finish(FailedEvenAfterFallback);
        return true;
    }
    if (m_flashInfo.getChunkSize() == 0) {
        log(Tracer::Error, "this component cannot be flashed on this device (no chunk size) - not flashing it");
        finish(FailedEvenAfterFallback);
        return true;
    }
    return false;
}

void PartFlash::start()
{
    // Also called by the restart timer; after finish(), no new attempt begins.
    if (m_finished) {
        return;
    }
    // Each attempt sends the image from its first byte again.
    m_writtenBytesCount = 0;
    // The timeout is read anew for each attempt and covers the whole attempt, not a single state.
    m_globalTimer.refresh(m_flashInfo.getGlobalTimeoutInSeconds(), 0, G_PRIORITY_DEFAULT);
    m_stateMachine.start();
}

// Leaves the power wait, restart and LEDs-off timers running; startFlashFallback relies on the
// restart timer still being pending after this call.
void PartFlash::reset()
{
    m_globalTimer.cancel();
    m_syncWaitTimer.cancel();
    m_preSyncWaitTimer.cancel();
    m_finishTimer.cancel();
    m_stateMachine.reset();
}

void PartFlash::finish(Result result)
{
    // Only the first result counts; later failures and timeouts are dropped.
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_result = result;
    m_globalTimer.cancel();
    if (Hardware::isQ240()) {
        m_ledController.setIndication(Indication::Off);
    }
    // On Q240-based soundbars no LED command goes to the microcontroller, so there is nothing to
    // wait for.
    if (Hardware::isQ240basedSoundbar()) {
        reportResult();
        return;
    }
    // The program ends with the result. The microcontroller's LEDs go off only when their command
    // has gone out, and it may wait behind a packet that is being resent: the result waits for
    // its acknowledgement, for a bounded time.
    m_ledsOffTimer = [this] { reportResult(); };
    // The timer and the acknowledgement both call reportResult; m_reported lets only the first one
    // through.
    m_ledsOffTimer.refresh(c_ledsOffWait);
    // Sent straight on the connection, so its acknowledgement bypasses onAcknowledged whatever its
    // status.
    m_connection.sendPacket(
        std::make_shared<Packet>(CommandType::Set, CommandId::Indication, static_cast<uint32_t>(Indication::Off)),
        [this](PacketStatus) { reportResult(); });
}

void PartFlash::reportResult()
{
    if (m_reported) {
        return;
    }
    m_reported = true;
    m_ledsOffTimer.cancel();
    if (m_onFinished) {
        m_onFinished(m_result);
    }
}

void PartFlash::onStateChanged(StateMachine::State state)
{
    // Maps each state to its action; the actions post the next event either at once or later from
    // a callback or timer.
    switch (state) {
    case StateMachine::Start:
        setLeds(Indication::FirmwareUpdate);
        // Start has no reply to wait for, so the state machine moves on straight away.
        m_stateMachine.handleEvent(StateMachine::OnStarted);
        break;
    case StateMachine::GetSync:
    case StateMachine::GetSyncAfterFlashing:
        getSyncStatus();
        break;
    case StateMachine::WaitUntilSynced:
    case StateMachine::WaitUntilSyncedAfterFlashing:
        waitUntilSynced();
        break;
    case StateMachine::StartApplication:
        startApplication();
        break;
    case StateMachine::WaitBeforeGettingSync:
    case StateMachine::WaitBeforeGettingSyncAfterFlashing:
        waitBeforeGettingSyncStatus();
        break;
    case StateMachine::ActivateAndWaitBeforeFlashing:
        setPowerStateToActiveAndWaitBeforeFlashing();
        break;
    case StateMachine::DetermineCurrentComponentChecksum:
        determineCurrentComponentChecksum();
        break;
    case StateMachine::PrepareDeviceUpdate:
        prepareComponentUpdate();
        break;
    case StateMachine::TransmitBinaryData:
        writeNextDataBlock();
        break;
    case StateMachine::ResetComponent:
        resetComponent();
        break;
    case StateMachine::DetermineNewComponentChecksum:
        determineNewComponentChecksum();
        break;
    case StateMachine::Finish:
        finishSuccessful();
        break;
    }
}

void PartFlash::getSyncStatus()
{
    info("getting sync status ...");
    sendCommand(CommandType::Get, CommandId::Sync, 0);
    // The event follows the queueing of the request, not its answer; the answer arrives through
    // onSyncedWithBootloader or onSyncedWithApplication.
    m_stateMachine.handleEvent(StateMachine::GetSyncSent);
}

void PartFlash::waitUntilSynced()
{
    log(Tracer::Notice, "waiting until synced with MCU ...");
    // A sync response cancels this timer in onSyncedWithBootloader or onSyncedWithApplication; if
    // the timer fires first, the machine gets OnWaitingFinished instead.
    m_syncWaitTimer = [this] { m_stateMachine.handleEvent(StateMachine::OnWaitingFinished); };
    m_syncWaitTimer.refresh(c_syncWait);
}

void PartFlash::startApplication()
{
    sendCommand(CommandType::Notify, CommandId::IAPStartApplication, 0);
    m_stateMachine.handleEvent(StateMachine::OnStartApplicationRequested);
}

void PartFlash::waitBeforeGettingSyncStatus()
{
    info("preparing getting the sync status ...");
    m_preSyncWaitTimer = [this] { m_stateMachine.handleEvent(StateMachine::OnWaitingFinished); };
    m_preSyncWaitTimer.refresh(c_preSyncWait);
}

void PartFlash::setPowerStateToActiveAndWaitBeforeFlashing()
{
    sendCommand(CommandType::Set, CommandId::PowerState, static_cast<uint32_t>(McuPowerState::On));
    m_powerWaitTimer = [this] { m_stateMachine.handleEvent(StateMachine::OnWaitingFinished); };
    // Counted in seconds; an On notification cancels it in onPowerStateChanged and posts
    // OnPowerStateActive instead.
    m_powerWaitTimer.refresh(c_powerWaitInSeconds, 0, G_PRIORITY_DEFAULT);
}

void PartFlash::determineCurrentComponentChecksum()
{
    info("determining the current component checksum ...");
    // Set before the request goes out, and replaced again for the check after reset, so the same
    // notification is routed to the right phase.
    m_handler.setChecksumCallback([this](Component component, const uint8_t *data, uint16_t length) {
        onGotCurrentComponentChecksum(component, data, length);
    });
    sendCommand(CommandType::Get, CommandId::ComponentFirmwareChecksum, static_cast<uint32_t>(m_component));
}

bool PartFlash::matchesFirmwareChecksum(const uint8_t *data, uint16_t length) const
{
    // A null pointer, or any length other than c_checksumLength, never matches.
    return data && length == c_checksumLength && std::memcmp(data, m_firmwareChecksum.data(), c_checksumLength) == 0;
}

void PartFlash::onGotCurrentComponentChecksum(Component component, const uint8_t *data, uint16_t length)
{
    // A checksum for another component is ignored, and no event is posted.
    if (component != m_component) {
        return;
    }
    // Without a usable checksum, flashing goes ahead rather than ending.
    if (!data || length != c_checksumLength) {
        log(Tracer::Warning, "didn't get proper checksum from MCU, so we better do flash ...");
        m_stateMachine.handleEvent(StateMachine::OnCurrentComponentChecksumKnown);
        return;
    }
    // With force, even an equal checksum goes on to flashing.
    if (matchesFirmwareChecksum(data, length) && !m_force) {
        log(Tracer::Notice, "not flashing component firmware, as same version is already installed");
        finish(SameVersionInstalled);
        return;
    }
    log(Tracer::Notice, "different fw checksums: mcu:", base64(data, length), Tools::NoSpace, ",", Tools::Space,
        "new:", base64(m_firmwareChecksum.data(), m_firmwareChecksum.size()));
    m_stateMachine.handleEvent(StateMachine::OnCurrentComponentChecksumKnown);
}

void PartFlash::displayText()
{
    if (!Hardware::hasDisplay() || m_displayText.empty()) {
        return;
    }
    const std::vector<uint8_t> encoded = TextEncoder::encode(m_displayText);
    // The encoded length sits in bits 16 to 23 of the value: 12 encoded bytes give 0x000C0000.
    auto texts = std::make_shared<Packet>(CommandType::Set, CommandId::DisplayTexts,
                                          (static_cast<uint32_t>(encoded.size()) & 0xFF) << 16);
    texts->setPayload(encoded);
    sendCommand(texts);
    sendCommand(CommandType::Set, CommandId::DisplayUpdate, c_displayUpdateValue);
}

void PartFlash::prepareComponentUpdate()
{
    setLeds(Indication::FirmwareUpdate);
    displayText();
    info("preparing component device update ...");
    // The image's size, little-endian, then its digest.
    const uint32_t size = static_cast<uint32_t>(m_firmwareBlob.size());
    std::vector<uint8_t> payload(4 + m_firmwareChecksum.size());
    // Example: a 262144-byte image, 0x00040000, gives the bytes 00 00 04 00.
    for (unsigned i = 0; i < 4; ++i) {
        payload[i] = static_cast<uint8_t>(size >> (8 * i));
    }
    std::copy(m_firmwareChecksum.begin(), m_firmwareChecksum.end(), payload.begin() + 4);
    auto packet = std::make_shared<Packet>(CommandType::Notify, CommandId::PrepareComponentDeviceUpdate,
                                           static_cast<uint32_t>(m_component));
    packet->setPayload(payload);
    // The microcontroller's reply arrives as a PrepareComponentDeviceUpdate notify, which fires
    // OnDeviceUpdatePrepared through the handler.
    sendCommand(packet);
}

void PartFlash::writeNextDataBlock()
{
    const uint32_t size = static_cast<uint32_t>(m_firmwareBlob.size());
    // Example: a 5000-byte image with 2048-byte chunks goes out as 2048, 2048 and 904 bytes.
    const uint32_t length = std::min(m_flashInfo.getChunkSize(), size - m_writtenBytesCount);
    auto packet = std::make_shared<Packet>(CommandType::Notify, CommandId::TransmitComponentBinary,
                                           static_cast<uint32_t>(m_component));
    // The image outlives every packet: it is read once and kept until the flasher goes, which
    // takes the link and its queue with it first.
    packet->borrowPayload(reinterpret_cast<const uint8_t *>(m_firmwareBlob.data()) + m_writtenBytesCount,
                          static_cast<uint16_t>(length));
    // Counted before the send, so the confirmation in onWriteDataToMemoryDone sees a total that
    // includes this chunk.
    m_writtenBytesCount += length;
    sendCommand(packet);
}

void PartFlash::onWriteDataToMemoryDone()
{
    // Zero means a confirmation arrived with no chunk sent in this attempt, since start() clears
    // the count.
    if (m_writtenBytesCount == 0) {
        g_critical("PartFlash::onWriteDataToMemoryDone: assertion 'm_writtenBytesCount > 0' failed");
        return;
    }
    const uint32_t size = static_cast<uint32_t>(m_firmwareBlob.size());
    // Below the image size, another chunk follows; equal means the last one was confirmed.
    if (m_writtenBytesCount < size) {
        info("writing data block to memory succeeded");
        // Progress is logged only when the count lands on a multiple of c_progressInterval; the
        // kilobyte figures are rounded down.
        if (m_writtenBytesCount % c_progressInterval == 0) {
            const uint32_t written = m_writtenBytesCount / 1024;
            const uint32_t total = size / 1024;
            log(Tracer::Notice, "wrote", written, "of", total, "kBytes (", Tools::NoSpace, written * 100 / total, "%)");
        }
        m_stateMachine.handleEvent(StateMachine::OnPartOfDataWrittenToMemory);
        return;
    }
    log(Tracer::Notice, "all data chunks have been written successfully");
    m_stateMachine.handleEvent(StateMachine::OnAllDataWrittenToMemory);
}

void PartFlash::resetComponent()
{
    // Bound before the request is sent, so the reply finds it in place.
    m_handler.setResetCallback([this](Component component) {
        if (component == m_component) {
            m_stateMachine.handleEvent(StateMachine::OnComponentReset);
        } else {
            log(Tracer::Error, "got reset component notification for wrong component:", static_cast<int>(component));
        }
    });
    info("resetting component ...");
    sendCommand(CommandType::Notify, CommandId::ResetComponent, static_cast<uint32_t>(m_component));
}

void PartFlash::determineNewComponentChecksum()
{
    info("determining the new component checksum ...");
    m_handler.setChecksumCallback([this](Component component, const uint8_t *data, uint16_t length) {
        onGotNewComponentChecksum(component, data, length);
    });
    sendCommand(CommandType::Get, CommandId::ComponentFirmwareChecksum, static_cast<uint32_t>(m_component));
}

void PartFlash::onGotNewComponentChecksum(Component component, const uint8_t *data, uint16_t length)
{
    if (component != m_component) {
        return;
    }
    // A missing or different checksum after the reset counts as a failed attempt.
    if (matchesFirmwareChecksum(data, length)) {
        m_stateMachine.handleEvent(StateMachine::OnNewComponentChecksumMatches);
        return;
    }
    startFlashFallback("Flashing component failed, as MCU reported an unexpected checksum after component reset.");
}

void PartFlash::finishSuccessful()
{
    // The result waits for c_finishDelay; an attempt that needed a fallback reports
    // FlashedAfterFallback.
    m_finishTimer = [this] { finish(isInFallbackMode() ? FlashedAfterFallback : Flashed); };
    m_finishTimer.refresh(c_finishDelay);
}

void PartFlash::onSyncedWithBootloader()
{
    log(Tracer::Notice, "got MCU bootloader sync response, in bootloader now!");
    // Cancelled so that the wait does not also post OnWaitingFinished after the sync.
    m_syncWaitTimer.cancel();
    m_stateMachine.handleEvent(StateMachine::OnSyncedWithBootloader);
}

void PartFlash::onSyncedWithApplication()
{
    log(Tracer::Notice, "got MCU application sync response, in application now!");
    m_syncWaitTimer.cancel();
    m_stateMachine.handleEvent(StateMachine::OnSyncedWithApplication);
}

void PartFlash::onPowerStateChanged(McuPowerState state)
{
    // A value the microcontroller has no name for is logged by number and is not On.
    const auto &names = getEnumStrings(Tools::Reify<McuPowerState>());
    const auto name = names.find(state);
    if (name != names.end()) {
        info("power state has changed to:", name->second);
    } else {
        info("power state has changed to:", static_cast<unsigned>(state));
    }
    // Only On moves the machine on; any other state leaves it waiting for the power timer.
    if (state == McuPowerState::On) {
        m_powerWaitTimer.cancel();
        m_stateMachine.handleEvent(StateMachine::OnPowerStateActive);
    }
}

void PartFlash::setLeds(Indication indication)
{
    // A Q240 drives its LEDs locally, and every device that is not a Q240-based soundbar also gets
    // the command, so both can happen.
    if (Hardware::isQ240()) {
        m_ledController.setIndication(indication);
    }
    if (!Hardware::isQ240basedSoundbar()) {
        sendCommand(CommandType::Set, CommandId::Indication, static_cast<uint32_t>(indication));
    }
}

void PartFlash::handleErrorNotification(CommandType type, CommandId id, ErrorCode code)
{
    // Errors about the flashing requests start a fallback, one about starting the application is
    // only a warning, and any other is logged.
    if (type == CommandType::Get && id == CommandId::ComponentFirmwareChecksum) {
        startFlashFallback("couldn't get firmware image checksum");
    } else if (type == CommandType::Notify && id == CommandId::PrepareComponentDeviceUpdate) {
        startFlashFallback("component update couldn't be prepared");
    } else if (type == CommandType::Notify && id == CommandId::TransmitComponentBinary) {
        startFlashFallback("failure writing firmware image chunk");
    } else if (type == CommandType::Notify && id == CommandId::ResetComponent) {
        startFlashFallback("component couldn't be reset");
    } else if (type == CommandType::Notify && id == CommandId::IAPStartApplication) {
        log(Tracer::Warning, "Ignoring error received for", getStringFromValue(type), getStringFromValue(id),
            "code:", getStringFromValue(code));
    } else {
        log(Tracer::Error, "Error received for", getStringFromValue(type), getStringFromValue(id),
            "code:", getStringFromValue(code));
    }
}

void PartFlash::onStateTimeout()
{
    // Called when the state machine reports that a state lasted too long.
    startFlashFallback(Tools::buildString("timeout while ", m_stateMachine.getStateAsString()));
}

void PartFlash::onGlobalTimeout()
{
    // Fires when a whole attempt outlasts getGlobalTimeoutInSeconds.
    startFlashFallback(Tools::buildString("global timeout (current state: ", m_stateMachine.getStateAsString(), ")"));
}

void PartFlash::startFlashFallback(const String &reason)
{
    if (m_finished) {
        return;
    }
    // The current attempt stops even when a restart is already pending.
    reset();
    // A restart, or the final failure, is on its way already.
    if (m_restartTimer.isPending()) {
        return;
    }
    // A count of 0 or 1 before this failure schedules a restart; from 2 on, the run gives up.
    const uint32_t failures = m_fallbackCounter++;
    if (failures <= 1) {
        log(Tracer::Warning, ">>> Starting fallback flashing in", c_startFallbackInSeconds, "seconds (", Tools::NoSpace,
            reason, ")", Tools::Space, "<<<");
        m_restartTimer = [this] { start(); };
        m_restartTimer.refresh(c_startFallbackInSeconds, 0, G_PRIORITY_DEFAULT);
        return;
    }
    log(Tracer::Error, "Error:", reason, Tools::NoSpace, ". Giving up!");
    handleFailedAfterTryingFallback();
}

void PartFlash::handleFailedAfterTryingFallback()
{
    // Reuses the restart timer, so isPending keeps further failures from acting until the run has
    // finished.
    m_restartTimer = [this] { finish(FailedEvenAfterFallback); };
    m_restartTimer.refresh(c_giveUpDelay);
}

void PartFlash::onAcknowledged(PacketStatus status)
{
    // After finish(), a refusal changes nothing.
    if (status == PacketStatus::NoError || m_finished) {
        return;
    }
    // Refused by the microcontroller: the run ends here, in order and with a failed result.
    log(Tracer::Error, "PartFlash: error ACK received:", getStringFromValue(status),
        "state:", m_stateMachine.getStateAsString(), "- giving up!");
    reset();
    // These are the two timers that reset() leaves running.
    m_powerWaitTimer.cancel();
    m_restartTimer.cancel();
    finish(FailedEvenAfterFallback);
}

void PartFlash::sendCommand(CommandType type, CommandId id, uint32_t value)
{
    sendCommand(std::make_shared<Packet>(type, id, value));
}

void PartFlash::sendCommand(const std::shared_ptr<Packet> &packet)
{
    // Every command except the final LEDs-off one reports its acknowledgement to onAcknowledged.
    m_connection.sendPacket(packet, [this](PacketStatus status) { onAcknowledged(status); });
}

} // namespace Morvex::HW::MCU
