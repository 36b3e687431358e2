// The whole link over a pseudo-terminal against the simulated microcontroller (testing/mcu-sim),
// which speaks the protocol from its own, independent implementation.

#include <microlink/McuConnection.h>
#include <microlink/PacketHandlerWithSync.h>
#include <microlink/SerialConnection.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "MainLoopTestSupport.h"
#include "McuSimulator.h"

using namespace Morvex::HW::MCU;
using namespace std::chrono_literals;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using McuSimTesting::Simulator;
using Morvex::Tools::String;

namespace
{

// Records every packet and updates the sync status from sync responses before onPacket runs. A
// test waiting on isInSyncWithMcu therefore sees the change as soon as the answer is handled.
class Handler : public PacketHandlerWithSync
{
public:
    PacketStatus handlePacket(std::shared_ptr<Packet> packet) override
    {
        received.push_back(packet);
        if (packet->getCommandId() == CommandId::AppSyncResponse) {
            setSyncStatus(InSyncWithMcu);
        } else if (packet->getCommandId() == CommandId::BootloaderSyncResponse) {
            setSyncStatus(InSyncWithBootloader);
        }
        if (onPacket) {
            onPacket(*packet);
        }
        return PacketStatus::NoError;
    }
    // Collects, in order, the statuses the base passes on.
    void notifySyncStatus(SyncStatus status) override { syncChanges.push_back(status); }

    // Searches newest first, so a repeated command yields its latest packet; returns null when
    // none has arrived.
    std::shared_ptr<Packet> last(CommandId id) const
    {
        for (auto it = received.rbegin(); it != received.rend(); ++it) {
            if ((*it)->getCommandId() == id) {
                return *it;
            }
        }
        return nullptr;
    }

    std::vector<std::shared_ptr<Packet>> received;
    std::vector<SyncStatus> syncChanges;
    std::function<void(const Packet &)> onPacket;
};

// Wraps the real serial connection to note when each packet's write starts, as the host sees it.
class TimedConnection : public DeviceConnection
{
public:
    struct Write {
        gint64 timeUs;
        uint16_t commandId;
    };

    // m_serial opens the device in this constructor, so construction throws whenever
    // SerialConnection's does.
    TimedConnection(const String &device, std::vector<Write> &writes) : m_serial(device), m_writes(writes) {}
    void send(const uint8_t *data, size_t length, SentCb sentCb) override
    {
        // Only buffers of at least 12 bytes starting with 0x55 are noted. The command id is read
        // little-endian from bytes 2 and 3.
        if (length >= 12 && data[0] == 0x55) {
            m_writes.push_back(Write{g_get_monotonic_time(), uint16_t(data[2] | data[3] << 8)});
        }
        m_serial.send(data, length, std::move(sentCb));
    }
    void setReceiveCallback(ReceiveCb receiveCb) override { m_serial.setReceiveCallback(std::move(receiveCb)); }
    void setClosedCallback(ClosedCb closedCb) override { m_serial.setClosedCallback(std::move(closedCb)); }

    // The start times of the writes of one command, acknowledgements left out.
    static std::vector<gint64> timesOf(const std::vector<Write> &writes, CommandId id)
    {
        std::vector<gint64> times;
        for (const auto &write : writes) {
            if (write.commandId == uint16_t(id)) {
                times.push_back(write.timeUs);
            }
        }
        return times;
    }

private:
    SerialConnection m_serial;
    std::vector<Write> &m_writes;
};

struct Statuses {
    // The returned callback captures this, so the Statuses must outlive every call the connection
    // makes through it.
    std::function<void(PacketStatus)> callback()
    {
        return [this](PacketStatus status) { seen.push_back(status); };
    }
    std::vector<PacketStatus> seen;
};

std::shared_ptr<Packet> packet(CommandType type, CommandId id, uint32_t value = 0)
{
    return std::make_shared<Packet>(type, id, value);
}

// The difference in microseconds is truncated to whole milliseconds.
long msBetween(gint64 earlierUs, gint64 laterUs)
{
    return long((laterUs - earlierUs) / 1000);
}

} // namespace

// A Get Sync brings the application's sync response, which the Handler turns into InSyncWithMcu.
// The simulator must then log our acknowledgement under that response's transaction id.
TEST(McuSimLinkTest, SyncWithApplication)
{
    Simulator sim;
    Handler handler;
    McuConnection link(sim.device(), handler);
    Statuses statuses;
    link.sendPacket(packet(CommandType::Get, CommandId::Sync), statuses.callback());
    ASSERT_TRUE(runUntil([&] { return handler.isInSyncWithMcu(); }));
    EXPECT_EQ(statuses.seen, std::vector<PacketStatus>{PacketStatus::NoError});
    // The simulator got our acknowledgement of its answer.
    const auto answer = handler.last(CommandId::AppSyncResponse);
    ASSERT_TRUE(runUntil([&] { return sim.count("rx", "Ack", "tid=" + std::to_string(answer->getTransactionId())); }));
}

// In bootloader mode the first sync reaches InSyncWithBootloader. Starting the application and
// syncing again must reach InSyncWithMcu, with exactly those two changes reported.
TEST(McuSimLinkTest, BootloaderStartsTheApplication)
{
    Simulator sim({"--mode", "bootloader"});
    Handler handler;
    McuConnection link(sim.device(), handler);
    link.sendPacket(packet(CommandType::Get, CommandId::Sync), nullptr);
    ASSERT_TRUE(runUntil([&] { return handler.isInSyncWithBootloader(); }));
    link.sendPacket(packet(CommandType::Notify, CommandId::IAPStartApplication), nullptr);
    link.sendPacket(packet(CommandType::Get, CommandId::Sync), nullptr);
    ASSERT_TRUE(runUntil([&] { return handler.isInSyncWithMcu(); }));
    EXPECT_EQ(handler.syncChanges,
              (std::vector<PacketHandlerWithSync::SyncStatus>{PacketHandlerWithSync::InSyncWithBootloader,
                                                              PacketHandlerWithSync::InSyncWithMcu}));
}

TEST(McuSimLinkTest, SetIsAcknowledgedAndNotified)
{
    Simulator sim;
    Handler handler;
    McuConnection link(sim.device(), handler);
    Statuses statuses;
    auto set = packet(CommandType::Set, CommandId::Volume, 42);
    link.sendPacket(set, statuses.callback());
    ASSERT_TRUE(runUntil([&] { return handler.last(CommandId::Volume) != nullptr; }));
    EXPECT_EQ(statuses.seen, std::vector<PacketStatus>{PacketStatus::NoError});
    const auto notify = handler.last(CommandId::Volume);
    EXPECT_EQ(notify->getCommandType(), CommandType::Notify);
    EXPECT_EQ(notify->getCommandValue(), 42u);

    const auto rx = sim.lines("rx", "Volume");
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].type, "Set");
    EXPECT_EQ(rx[0].value, 42u);
    EXPECT_EQ(rx[0].transactionId, set->getTransactionId());

    // Answers to Get requests, decoded by the library's codecs.
    link.sendPacket(packet(CommandType::Get, CommandId::McuFirmwareVersion), nullptr);
    link.sendPacket(packet(CommandType::Get, CommandId::ComponentFirmwareVersion, 2), nullptr);
    ASSERT_TRUE(runUntil([&] { return handler.last(CommandId::ComponentFirmwareVersion) != nullptr; }));
    McuFirmwareVersion firmware;
    // The firmware version must decode to "1.2.3", and component 2's answer to Dsp with version
    // "1.0.0".
    fromCommandValue(handler.last(CommandId::McuFirmwareVersion)->getCommandValue(), firmware);
    EXPECT_EQ(getStringFromValue(firmware), "1.2.3");
    Morvex::HW::Component component;
    ComponentFirmwareVersion version;
    ASSERT_TRUE(
        fromCommandValue(handler.last(CommandId::ComponentFirmwareVersion)->getCommandValue(), component, version));
    EXPECT_EQ(component, Morvex::HW::Component::Dsp);
    EXPECT_EQ(getStringFromValue(version), "1.0.0");
}

TEST(McuSimLinkTest, SilenceGivesThreeTransmissions350msApart)
{
    Simulator sim;
    std::vector<TimedConnection::Write> allWrites;
    // The creator is installed only around construction, so only this link writes through
    // TimedConnection.
    McuConnection::setDeviceConnectionCreator(
        [&](const String &device) { return std::make_unique<TimedConnection>(device, allWrites); });
    Handler handler;
    McuConnection link(sim.device(), handler);
    McuConnection::setDeviceConnectionCreator(nullptr);

    sim.control("silence on");
    Statuses statuses;
    auto get = packet(CommandType::Get, CommandId::Volume);
    link.sendPacket(get, statuses.callback());
    // With the simulator silent, the same Get goes out three times under one transaction id. The
    // writes start at least 350 ms apart, and the status callback is never called for the dropped
    // packet.
    ASSERT_TRUE(runUntil([&] { return sim.count("rx", "Volume") == 3; }, 3000));
    runFor(500); // dropped after the third: no fourth
    const auto rx = sim.lines("rx", "Volume");
    ASSERT_EQ(rx.size(), 3u);
    for (const auto &line : rx) {
        EXPECT_EQ(line.transactionId, get->getTransactionId());
    }
    const auto writes = TimedConnection::timesOf(allWrites, CommandId::Volume);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_GE(msBetween(writes[0], writes[1]), 350);
    EXPECT_GE(msBetween(writes[1], writes[2]), 350);
    EXPECT_TRUE(statuses.seen.empty());

    // The link goes on with the next packet once the line answers again.
    sim.control("silence off");
    link.sendPacket(packet(CommandType::Set, CommandId::Mute, 1), statuses.callback());
    ASSERT_TRUE(runUntil([&] { return !statuses.seen.empty(); }));
    EXPECT_EQ(statuses.seen, std::vector<PacketStatus>{PacketStatus::NoError});
}

// A Busy acknowledgement makes the same Set go out again at least 100 ms later. Both
// acknowledgements reach the callback, Busy then NoError. A checksum-error acknowledgement
// likewise leads to a resend that succeeds.
TEST(McuSimLinkTest, BusyIsResentAfter100ms)
{
    Simulator sim;
    std::vector<TimedConnection::Write> allWrites;
    McuConnection::setDeviceConnectionCreator(
        [&](const String &device) { return std::make_unique<TimedConnection>(device, allWrites); });
    Handler handler;
    McuConnection link(sim.device(), handler);
    McuConnection::setDeviceConnectionCreator(nullptr);

    sim.control("busy 1");
    Statuses statuses;
    link.sendPacket(packet(CommandType::Set, CommandId::Volume, 7), statuses.callback());
    ASSERT_TRUE(runUntil([&] { return statuses.seen.size() == 2; }));
    EXPECT_EQ(statuses.seen, (std::vector<PacketStatus>{PacketStatus::Busy, PacketStatus::NoError}));
    const auto writes = TimedConnection::timesOf(allWrites, CommandId::Volume);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_GE(msBetween(writes[0], writes[1]), 100);
    EXPECT_EQ(sim.count("rx", "Volume"), 2u);

    sim.control("checksum-error 1");
    link.sendPacket(packet(CommandType::Set, CommandId::Volume, 8), statuses.callback());
    ASSERT_TRUE(runUntil([&] { return statuses.seen.size() == 4; }));
    EXPECT_EQ(statuses.seen[2], PacketStatus::ChecksumError);
    EXPECT_EQ(statuses.seen[3], PacketStatus::NoError);
}

TEST(McuSimLinkTest, PowerStateHoldIsReleasedByItsNotification)
{
    Simulator sim;
    Handler handler;
    McuConnection link(sim.device(), handler);
    sim.control("power-hold");
    Statuses power;
    // The PowerState Set gets acknowledged, yet the Volume queued behind it must wait for the
    // simulator's PowerState notification.
    link.sendPacket(packet(CommandType::Set, CommandId::PowerState, 2), power.callback());
    link.sendPacket(packet(CommandType::Set, CommandId::Volume, 9), nullptr);
    ASSERT_TRUE(runUntil([&] { return !power.seen.empty(); }));
    EXPECT_EQ(power.seen, std::vector<PacketStatus>{PacketStatus::NoError});
    // Acknowledged, but the simulator has not reported the new state yet: Volume waits.
    runFor(300);
    EXPECT_EQ(sim.count("rx", "Volume"), 0u);
    sim.control("power-release");
    ASSERT_TRUE(runUntil([&] { return sim.count("rx", "Volume") == 1; }));
    EXPECT_EQ(handler.last(CommandId::PowerState)->getCommandValue(), 2u);
    const auto log = sim.log();
    bool notified = false;
    // Each Volume the simulator received must come after a PowerState it sent.
    for (const auto &line : log) {
        notified = notified || (line.direction == "tx" && line.name == "PowerState");
        if (line.direction == "rx" && line.name == "Volume") {
            EXPECT_TRUE(notified) << "Volume arrived before the PowerState notification";
        }
    }
}

TEST(McuSimLinkTest, AcknowledgementGoesAheadOfTheHandlersReply)
{
    Simulator sim;
    Handler handler;
    McuConnection link(sim.device(), handler);
    // The reply is queued from inside the handler. The simulator must still receive the
    // acknowledgement of the button packet before that Get.
    handler.onPacket = [&](const Packet &received) {
        if (received.getCommandId() == CommandId::ButtonState) {
            link.sendPacket(packet(CommandType::Get, CommandId::LedBrightness), nullptr);
        }
    };
    sim.control("button 15 1");
    ASSERT_TRUE(runUntil([&] { return sim.count("rx", "LedBrightness") == 1; }));
    const auto button = handler.last(CommandId::ButtonState);
    ASSERT_NE(button, nullptr);
    // The low 16 bits, 1, map to ButtonState 1.
    EXPECT_EQ(button->getCommandValue(), 0x000F0001u);
    EXPECT_EQ(mapToSonaveraButtonState(static_cast<McuButtonState>(button->getCommandValue() & 0xFFFF)),
              static_cast<Morvex::HW::ButtonState>(1));
    const auto log = sim.log();
    size_t ackAt = 0, getAt = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].direction == "rx" && log[i].name == "Ack" && log[i].transactionId == button->getTransactionId()) {
            ackAt = i;
        }
        if (log[i].direction == "rx" && log[i].name == "LedBrightness") {
            getAt = i;
        }
    }
    // ackAt stays 0 when no matching acknowledgement was logged.
    EXPECT_GT(ackAt, 0u);
    EXPECT_LT(ackAt, getAt);
}

TEST(McuSimLinkTest, NotificationsFromTheSimulator)
{
    Simulator sim;
    Handler handler;
    McuConnection link(sim.device(), handler);

    sim.control("encoder -3");
    ASSERT_TRUE(runUntil([&] { return handler.last(CommandId::EncoderChange) != nullptr; }));
    // Read back as signed, the encoder change is -3.
    EXPECT_EQ(int32_t(handler.last(CommandId::EncoderChange)->getCommandValue()), -3);

    sim.control("fail 1 1");
    link.sendPacket(packet(CommandType::Set, CommandId::Volume, 30), nullptr);
    ASSERT_TRUE(runUntil([&] { return handler.last(CommandId::Error) != nullptr; }));
    const auto error = handler.last(CommandId::Error);
    EXPECT_EQ(error->getErrorCommandType(), CommandType::Set);
    EXPECT_EQ(error->getErrorCommandId(), CommandId::Volume);
    EXPECT_EQ(error->getErrorCode(), ErrorCode::Failed);

    // A damaged packet from the simulator is answered with a checksum-error acknowledgement.
    sim.control("raw 55 00 11 00 2a 00 00 00 05 c1 00 00");
    ASSERT_TRUE(runUntil([&] { return sim.count("rx", "Ack", "value=1 tid=5") == 1; }));
    // Only the encoder change and the Error packet reached the handler; the damaged frame did not.
    EXPECT_EQ(handler.received.size(), 2u);
}

TEST(McuSimLinkTest, SecondOpenIsRefusedByTheLock)
{
    Simulator sim;
    Handler handler;
    McuConnection link(sim.device(), handler);
    // The first link holds the exclusive lock on the device, so opening it a second time throws.
    EXPECT_THROW(McuConnection(sim.device(), handler), std::runtime_error);
}

TEST(McuSimLinkTest, SimulatorGoneIsReportedOnce)
{
    Simulator sim;
    Handler handler;
    McuConnection link(sim.device(), handler);
    int lost = 0;
    link.setConnectionLostCallback([&] { ++lost; });
    sim.control("quit");
    // Once the simulator has quit, the lost callback must fire and must stay at one over the next
    // 100 ms.
    ASSERT_TRUE(runUntil([&] { return lost > 0; }));
    runFor(100);
    EXPECT_EQ(lost, 1);
}
