/*
 * Unit tests of McuConnection over FakeDevice, an in-memory DeviceConnection. FakeDevice's shared
 * State records each write and its time and can hold completions back. Tests feed frames in
 * through the captured receive callback and read the written bytes back as split frames. They
 * cover acknowledgement order, ack-status decoding, damaged input, short and failing writes, and
 * the outbound filter. They also cover exceptions in handlers, destruction from inside a handler,
 * the device-connection creator hook and PacketHandlerFlash's sync callbacks.
 */
#include <microlink/McuConnection.h>
#include <microlink/PacketHandlerFlash.h>

#include <sonaveracpp/Tracer.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "WireFrames.h"

using namespace Morvex::HW::MCU;
using namespace std::chrono_literals;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using WireFrames::Bytes;
using WireFrames::frame;

namespace
{

// An in-memory device: records every write and lets the test complete it, in part or not at all.
class FakeDevice : public DeviceConnection
{
public:
    // Held in a shared_ptr so the test can still reach it after McuConnection has taken ownership
    // of the FakeDevice.
    struct State {
        std::vector<Bytes> writes;
        std::vector<gint64> writeTimesUs;
        // Completions held back while completeAtOnce is false, each paired with the byte count it
        // will report.
        std::vector<std::pair<SentCb, size_t>> pending;
        ReceiveCb receive;
        ClosedCb closed;
        bool completeAtOnce = true;
        // Caps how many bytes one send accepts, which forces short writes.
        size_t maxWrite = SIZE_MAX;
        // While this is set, every send reports 0 bytes but still records the whole image it was
        // given.
        bool failing = false;

        Bytes written() const
        {
            Bytes all;
            for (const auto &w : writes) {
                all.insert(all.end(), w.begin(), w.end());
            }
            return all;
        }
        // Completes the oldest write still in progress.
        void completeOne()
        {
            ASSERT_FALSE(pending.empty());
            // The entry is removed before its callback runs, because the callback may start
            // another write that appends to pending.
            auto entry = std::move(pending.front());
            pending.erase(pending.begin());
            entry.first(entry.second);
        }
    };

    explicit FakeDevice(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void send(const uint8_t *data, size_t length, SentCb sentCb) override
    {
        // taken is the count the completion reports: 0 while failing, otherwise at most maxWrite.
        // For example, 100 bytes with maxWrite 60 give 60.
        const size_t taken = m_state->failing ? 0 : std::min(length, m_state->maxWrite);
        m_state->writes.emplace_back(data, data + (m_state->failing ? length : taken));
        m_state->writeTimesUs.push_back(g_get_monotonic_time());
        if (m_state->completeAtOnce) {
            // A synchronous completion lets the connection start its next write from inside this
            // call.
            sentCb(taken);
        } else {
            m_state->pending.emplace_back(std::move(sentCb), taken);
        }
    }
    void setReceiveCallback(ReceiveCb receiveCb) override { m_state->receive = std::move(receiveCb); }
    void setClosedCallback(ClosedCb closedCb) override { m_state->closed = std::move(closedCb); }

private:
    std::shared_ptr<State> m_state;
};

class RecordingHandler : public PacketHandler
{
public:
    PacketStatus handlePacket(std::shared_ptr<Packet> packet) override
    {
        received.push_back(packet);
        if (onPacket) {
            onPacket(*packet);
        }
        return status;
    }

    std::vector<std::shared_ptr<Packet>> received;
    std::function<void(const Packet &)> onPacket;
    PacketStatus status = PacketStatus::NoError;
};

struct Link {
    // Members are built in declaration order: device, then handler, then connection, which needs
    // both.
    Link() : device(std::make_shared<FakeDevice::State>()), connection(std::make_unique<FakeDevice>(device), handler) {}
    void receive(const Bytes &bytes) { device->receive(bytes.data(), bytes.size()); }
    std::vector<WireFrames::Frame> frames() const { return WireFrames::split(device->written()); }

    std::shared_ptr<FakeDevice::State> device;
    RecordingHandler handler;
    McuConnection connection;
};

// Type codes passed to frame(). An acknowledgement is a Notify with id 0.
constexpr uint8_t c_set = 0, c_get = 1, c_notify = 2;

} // namespace

// The handler queues a reply while the packet is still being handled. The acknowledgement still
// goes first, carrying the handler's BadParameter status (written as 4) under the received
// transaction id 4.
TEST(McuConnectionTest, ReceivedPacketIsAcknowledgedBeforeTheReply)
{
    Link link;
    link.handler.onPacket = [&](const Packet &packet) {
        link.connection.sendPacket(
            std::make_shared<Packet>(CommandType::Notify, CommandId::Volume, packet.getCommandValue(), 77), nullptr);
    };
    link.handler.status = PacketStatus::BadParameter;
    link.receive(frame(c_set, 17, 42, 4));
    ASSERT_EQ(link.handler.received.size(), 1u);
    EXPECT_EQ(link.handler.received[0]->getCommandValue(), 42u);
    const auto frames = link.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, c_notify);
    EXPECT_EQ(frames[0].id, 0);
    EXPECT_EQ(frames[0].value, 4u); // the handler's status
    EXPECT_EQ(frames[0].transactionId, 4);
    EXPECT_EQ(link.device->writes[0], frame(c_notify, 0, 4, 4));
    EXPECT_EQ(frames[1].id, 17);
    EXPECT_EQ(frames[1].transactionId, 77);
}

// A Notify with id 0 completes the outstanding packet's callback, with the frame's value as the
// status. It reaches no handler and is not acknowledged, so the Get stays the only write.
TEST(McuConnectionTest, ReceivedAckGoesToTheQueueAndIsNotAcknowledged)
{
    Link link;
    std::vector<PacketStatus> statuses;
    auto packet = std::make_shared<Packet>(CommandType::Get, CommandId::HardwareId, 0, 12);
    link.connection.sendPacket(packet, [&](PacketStatus status) { statuses.push_back(status); });
    ASSERT_EQ(link.device->writes.size(), 1u);
    EXPECT_EQ(link.device->writes[0], frame(c_get, 1, 0, 12));
    link.receive(frame(c_notify, 0, 0, 12));
    EXPECT_EQ(statuses, std::vector<PacketStatus>{PacketStatus::NoError});
    EXPECT_TRUE(link.handler.received.empty());
    EXPECT_EQ(link.device->writes.size(), 1u);
}

TEST(McuConnectionTest, ThrowingAcknowledgementCallbackIsCaughtAndTheLinkGoesOn)
{
    Link link;
    std::vector<PacketStatus> statuses;
    link.connection.sendPacket(std::make_shared<Packet>(CommandType::Get, CommandId::HardwareId, 0, 12),
                               [](PacketStatus) { throw std::runtime_error("callback failed"); });
    link.connection.sendPacket(std::make_shared<Packet>(CommandType::Get, CommandId::Volume, 0, 13),
                               [&](PacketStatus status) { statuses.push_back(status); });
    ASSERT_EQ(link.device->writes.size(), 1u);
    // The acknowledgement of the first packet and a notification arrive in one chunk.
    Bytes chunk = frame(c_notify, 0, 0, 12);
    const Bytes notification = frame(c_notify, 17, 30, 40);
    chunk.insert(chunk.end(), notification.begin(), notification.end());
    // Both frames come in one chunk, so the throwing callback must not stop the second frame from
    // being parsed.
    EXPECT_NO_THROW(link.receive(chunk));
    ASSERT_EQ(link.handler.received.size(), 1u);
    EXPECT_EQ(link.handler.received[0]->getTransactionId(), 40);
    // The queue went on to the second packet, and the notification was acknowledged.
    const auto frames = link.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].id, 17);
    EXPECT_EQ(frames[1].transactionId, 13);
    EXPECT_EQ(frames[2].id, 0);
    EXPECT_EQ(frames[2].transactionId, 40);
    link.receive(frame(c_notify, 0, 0, 13));
    EXPECT_EQ(statuses, std::vector<PacketStatus>{PacketStatus::NoError});
}

TEST(McuConnectionTest, AckValueBeyondAStatusByteIsInvalid)
{
    Link link;
    std::vector<PacketStatus> statuses;
    link.connection.sendPacket(std::make_shared<Packet>(CommandType::Get, CommandId::Volume, 0, 3),
                               [&](PacketStatus status) { statuses.push_back(status); });
    link.receive(frame(c_notify, 0, 0x107, 3)); // would read as busy if cut to eight bits
    // A value above 0xFF is reported as InvalidAckValue instead of being cut down to a valid
    // status.
    EXPECT_EQ(statuses, std::vector<PacketStatus>{PacketStatus::InvalidAckValue});
}

// Three malformed frames reach no handler. Each is answered in order with an acknowledgement whose
// value is the parser's status for it (1, 3 and 5 here), under its own transaction id.
TEST(McuConnectionTest, DamagedPacketsAreAnsweredWithTheParsersStatus)
{
    Link link;
    link.receive(frame(c_set, 17, 42, 9, {}, 1));
    link.receive(frame(c_set, 20, 1, 10));
    link.receive(frame(3, 17, 1, 11));
    EXPECT_TRUE(link.handler.received.empty());
    const auto frames = link.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].value, 1u);
    EXPECT_EQ(frames[0].transactionId, 9);
    EXPECT_EQ(frames[1].value, 3u);
    EXPECT_EQ(frames[1].transactionId, 10);
    EXPECT_EQ(frames[2].value, 5u);
}

TEST(McuConnectionTest, AcknowledgementsWaitForTheWriteInProgressThenGoFirst)
{
    Link link;
    // Completions are held, so the 200-byte write stays in flight while the two notifications
    // arrive.
    link.device->completeAtOnce = false;
    link.handler.onPacket = [&](const Packet &packet) {
        link.connection.sendPacket(std::make_shared<Packet>(CommandType::Get, CommandId::Volume,
                                                            packet.getCommandValue(),
                                                            uint8_t(100 + packet.getCommandValue())),
                                   nullptr);
    };
    auto longPacket = std::make_shared<Packet>(CommandType::Set, CommandId::DisplayTexts, 0, 50);
    longPacket->setPayload(Bytes(200, 0x21));
    link.connection.sendPacket(longPacket, nullptr);
    ASSERT_EQ(link.device->writes.size(), 1u);

    link.receive(frame(c_notify, 17, 1, 1));
    link.receive(frame(c_notify, 17, 2, 2));
    EXPECT_EQ(link.device->writes.size(), 1u); // nothing interrupts the write in progress
    // Three completions: the long packet, then one acknowledgement each.
    link.device->completeOne();
    link.device->completeOne();
    link.device->completeOne();
    auto frames = link.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].transactionId, 50);
    EXPECT_EQ(frames[0].payload.size(), 200u);
    EXPECT_EQ(frames[1].id, 0);
    EXPECT_EQ(frames[1].transactionId, 1);
    EXPECT_EQ(frames[2].id, 0);
    EXPECT_EQ(frames[2].transactionId, 2);

    // The replies follow one by one, each after the acknowledgement of the one before.
    link.receive(frame(c_notify, 0, 0, 50));
    link.device->completeOne();
    link.receive(frame(c_notify, 0, 0, 101));
    link.device->completeOne();
    frames = link.frames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[3].transactionId, 101);
    EXPECT_EQ(frames[4].transactionId, 102);
}

// The 100-byte image with maxWrite 60 goes out as 60 bytes and then 40, the second write starting
// at the first unwritten byte.
TEST(McuConnectionTest, ShortWritesContinueWithTheRest)
{
    Link link;
    link.device->maxWrite = 60;
    auto packet = std::make_shared<Packet>(CommandType::Notify, CommandId::TransmitComponentBinary, 2, 8);
    packet->setPayload(Bytes(88, 0x5A)); // 100 bytes in all
    link.connection.sendPacket(packet, nullptr);
    ASSERT_EQ(link.device->writes.size(), 2u);
    EXPECT_EQ(link.device->writes[0].size(), 60u);
    EXPECT_EQ(link.device->writes[1].size(), 40u);
    EXPECT_EQ(link.device->written(), frame(c_notify, 146, 2, 8, Bytes(88, 0x5A)));
}

TEST(McuConnectionTest, FailingWritesBackOff)
{
    Link link;
    link.device->failing = true;
    link.connection.sendPacket(std::make_shared<Packet>(CommandType::Get, CommandId::Volume, 0, 1), nullptr);
    // Not retried at once (that would recurse here without end), but after growing pauses.
    EXPECT_EQ(link.device->writes.size(), 1u);
    // Attempts must be at least 50, 100 and 200 ms apart. The 2000 ms limit bounds the wait for
    // all four.
    ASSERT_TRUE(runUntil([&] { return link.device->writes.size() == 4; }, 2000));
    const auto &t = link.device->writeTimesUs;
    EXPECT_GE((t[1] - t[0]) / 1000, 50);
    EXPECT_GE((t[2] - t[1]) / 1000, 100);
    EXPECT_GE((t[3] - t[2]) / 1000, 200);
    // Once the device works again the same bytes go out whole.
    link.device->failing = false;
    ASSERT_TRUE(runUntil([&] { return link.device->writes.size() == 5; }, 2000));
    // The failed attempts carried whole images; the fifth is the complete Get frame.
    EXPECT_EQ(link.device->writes.back(), frame(c_get, 17, 0, 1));
}

TEST(McuConnectionTest, OutboundFilterSeesEveryImage)
{
    Link link;
    // The filter runs on each outgoing image, acknowledgements included; here it overwrites the
    // first byte.
    link.connection.setOutboundFilter([](std::vector<uint8_t> &bytes) { bytes[0] = 0xAA; }, nullptr);
    link.connection.sendPacket(std::make_shared<Packet>(CommandType::Get, CommandId::Volume, 0, 1), nullptr);
    link.receive(frame(c_notify, 17, 5, 2));
    ASSERT_EQ(link.device->writes.size(), 2u);
    EXPECT_EQ(link.device->writes[0][0], 0xAA);
    EXPECT_EQ(link.device->writes[1][0], 0xAA); // acknowledgements too
}

// Three kinds of handler failure each give one warning and a BadParameter acknowledgement: an
// unmapped button state, a JSON parse error, and a thrown non-std value. The fourth packet is
// handled normally and acknowledged with 0.
TEST(McuConnectionTest, ExceptionsWhileHandlingAreAnsweredAndTheLinkGoesOn)
{
    Link link;
    int calls = 0;
    link.handler.onPacket = [&](const Packet &packet) {
        ++calls;
        if (packet.getCommandId() == CommandId::ButtonState) {
            // Only the low 16 bits hold the button state: 0x000F0009 & 0xFFFF is 9.
            mapToSonaveraButtonState(static_cast<McuButtonState>(packet.getCommandValue() & 0xFFFF));
        }
        if (packet.getCommandId() == CommandId::ConfigBlob) {
            const auto parsed = nlohmann::json::parse("{broken");
            (void)parsed;
        }
        if (packet.getCommandId() == CommandId::Mute) {
            throw 42;
        }
    };
    std::vector<std::string> warnings;
    {
        LogLinesCapture log;
        link.receive(frame(c_notify, 64, 0x000F0009, 1)); // button-state code 9 has no mapping
        link.receive(frame(c_notify, 139, 0, 2));
        link.receive(frame(c_notify, 16, 1, 3));
        link.receive(frame(c_notify, 17, 30, 4));
        warnings = log.messages(Morvex::Tools::Tracer::Warning);
    }
    EXPECT_EQ(calls, 4);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Unknown command id received. cannot map mcu button state9");
    EXPECT_EQ(warnings[1].rfind("Unknown command id received. [json.exception.parse_error", 0), 0u) << warnings[1];
    // The thrown int carries no message, so only the prefix is checked.
    EXPECT_EQ(warnings[2].rfind("Unknown command id received.", 0), 0u) << warnings[2];
    const auto frames = link.frames();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].id, 0);
        EXPECT_EQ(frames[i].value, uint32_t(PacketStatus::BadParameter));
        EXPECT_EQ(frames[i].transactionId, i + 1);
    }
    EXPECT_EQ(frames[3].value, 0u);
}

TEST(McuConnectionTest, HandlerMayDestroyTheConnection)
{
    // Two packets arrive in one chunk; handling the first one ends the link. Nothing of the
    // connection, its parser or its queue is touched afterwards: no acknowledgement, no second
    // packet.
    auto device = std::make_shared<FakeDevice::State>();
    RecordingHandler handler;
    auto connection = std::make_unique<McuConnection>(std::make_unique<FakeDevice>(device), handler);
    handler.onPacket = [&](const Packet &) { connection.reset(); };
    Bytes chunk = frame(c_notify, 17, 1, 4);
    const Bytes second = frame(c_notify, 17, 2, 5);
    chunk.insert(chunk.end(), second.begin(), second.end());
    // The call goes through a copy, so the running function object stays alive even if the
    // connection's teardown replaces device->receive.
    const DeviceConnection::ReceiveCb receive = device->receive;
    receive(chunk.data(), chunk.size());
    EXPECT_FALSE(connection);
    EXPECT_EQ(handler.received.size(), 1u);
    EXPECT_TRUE(device->writes.empty());

    // The same when the packet is refused by an exception.
    auto again = std::make_shared<FakeDevice::State>();
    connection = std::make_unique<McuConnection>(std::make_unique<FakeDevice>(again), handler);
    handler.onPacket = [&](const Packet &) {
        connection.reset();
        throw std::runtime_error("gone");
    };
    const DeviceConnection::ReceiveCb receiveAgain = again->receive;
    receiveAgain(chunk.data(), chunk.size());
    EXPECT_FALSE(connection);
    EXPECT_TRUE(again->writes.empty());
}

// A null DeviceConnection makes construction throw, whether it is passed directly or returned by
// the creator. Clearing the creator afterwards keeps it out of later tests.
TEST(McuConnectionTest, MissingDeviceConnectionIsRefused)
{
    RecordingHandler handler;
    EXPECT_THROW(McuConnection(std::unique_ptr<DeviceConnection>(), handler), std::runtime_error);
    McuConnection::setDeviceConnectionCreator([](const Morvex::Tools::String &) { return nullptr; });
    EXPECT_THROW(McuConnection(Morvex::Tools::String("/dev/ttyX"), handler), std::runtime_error);
    McuConnection::setDeviceConnectionCreator(nullptr);
}

TEST(McuConnectionTest, LossOfTheDeviceIsPassedOn)
{
    Link link;
    int lost = 0;
    link.connection.setConnectionLostCallback([&] { ++lost; });
    // The connection registered a closed callback on the device when it was built; calling it once
    // reaches the lost callback once.
    ASSERT_TRUE(link.device->closed);
    link.device->closed();
    EXPECT_EQ(lost, 1);
}

// The creator gets the device name, and its device is used in place of the serial one. Once the
// creator is cleared, the same nonexistent path makes construction throw.
TEST(McuConnectionTest, DeviceConnectionCreatorReplacesTheSerialDevice)
{
    auto state = std::make_shared<FakeDevice::State>();
    std::vector<std::string> names;
    McuConnection::setDeviceConnectionCreator([&](const Morvex::Tools::String &name) {
        names.push_back(name);
        return std::make_unique<FakeDevice>(state);
    });
    RecordingHandler handler;
    {
        McuConnection connection(Morvex::Tools::String("/dev/does-not-exist"), handler);
        connection.sendAck(PacketStatus::Busy, 9);
    }
    McuConnection::setDeviceConnectionCreator(nullptr);
    EXPECT_EQ(names, std::vector<std::string>{"/dev/does-not-exist"});
    EXPECT_EQ(state->written(), (Bytes{0x55, 0x02, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09, 0xEE, 0x00, 0x00}));
    EXPECT_THROW(McuConnection(Morvex::Tools::String("/dev/does-not-exist"), handler), std::runtime_error);
}

TEST(McuConnectionTest, PayloadLimitCanBeLowered)
{
    Link link;
    // With the limit lowered to 10, a frame carrying a 32-byte payload is refused with an
    // OutOfMemory acknowledgement.
    link.connection.setMaxPayloadLength(10);
    link.receive(frame(c_notify, 144, 2, 5, Bytes(32, 1)));
    const auto frames = link.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].value, uint32_t(PacketStatus::OutOfMemory));
}

namespace
{

// Counts each sync callback so the test can check which status changes fire it.
class FlashHandler : public PacketHandlerFlash
{
public:
    FlashHandler()
    {
        m_bootloaderSyncCallback = [this] { ++bootloader; };
        m_applicationSyncCallback = [this] { ++application; };
    }
    PacketStatus handlePacket(std::shared_ptr<Packet>) override { return PacketStatus::NoError; }
    int bootloader = 0;
    int application = 0;
};

} // namespace

// Setting InSyncWithMcu twice fires the application callback twice, so repeats are not filtered.
// NotInSync and the out-of-range status 7 fire neither callback.
TEST(McuConnectionTest, SyncStatusCallbacks)
{
    FlashHandler handler;
    EXPECT_EQ(handler.getSyncStatus(), PacketHandlerWithSync::NotInSync);
    handler.setSyncStatus(PacketHandlerWithSync::InSyncWithMcu);
    handler.setSyncStatus(PacketHandlerWithSync::InSyncWithMcu);
    EXPECT_EQ(handler.application, 2);
    EXPECT_TRUE(handler.isInSyncWithMcu());
    handler.setSyncStatus(PacketHandlerWithSync::InSyncWithBootloader);
    EXPECT_EQ(handler.bootloader, 1);
    EXPECT_TRUE(handler.isInSyncWithBootloader());
    handler.setSyncStatus(PacketHandlerWithSync::NotInSync);
    handler.setSyncStatus(static_cast<PacketHandlerWithSync::SyncStatus>(7));
    EXPECT_EQ(handler.application, 2);
    EXPECT_EQ(handler.bootloader, 1);
}
