// What the flasher hears of each packet the microcontroller sends during a run.

#include "PacketHandlerPartFlash.h"

#include <gtest/gtest.h>

#include <microlink/Packet.h>

#include <string>
#include <vector>

#include "LogLinesCapture.h"

using namespace Morvex::HW::MCU;
using LogLinesTesting::LogLinesCapture;
using Morvex::HW::Component;

namespace
{

// Records every callback as one line.
struct Listener {
    // Every callback the handler offers is recorded as one string, so a test compares a whole
    // sequence at once. The checksum is recorded by component and length only, not by its bytes.
    explicit Listener(PacketHandlerPartFlash &handler)
    {
        handler.setBootloaderSyncCallback([this] { calls.push_back("bootloader"); });
        handler.setApplicationSyncCallback([this] { calls.push_back("application"); });
        handler.setDataWrittenCallback([this] { calls.push_back("written"); });
        handler.setPreparedCallback([this] { calls.push_back("prepared"); });
        handler.setChecksumCallback([this](Component component, const uint8_t *, uint16_t length) {
            calls.push_back("checksum " + std::to_string(int(component)) + " " + std::to_string(length));
        });
        handler.setResetCallback(
            [this](Component component) { calls.push_back("reset " + std::to_string(int(component))); });
        handler.setPowerStateCallback(
            [this](McuPowerState state) { calls.push_back("power " + std::to_string(unsigned(state))); });
        handler.setErrorCallback([this](CommandType type, CommandId id, ErrorCode code) {
            calls.push_back("error " + std::to_string(unsigned(type)) + " " + std::to_string(unsigned(id)) + " " +
                            std::to_string(unsigned(code)));
        });
    }
    std::vector<std::string> calls;
};

// Builds a Notify packet with the 32-bit value; a non-zero payload size adds that many 0xAB bytes,
// and zero leaves the payload unset.
std::shared_ptr<Packet> notify(CommandId id, uint32_t value, size_t payload = 0)
{
    auto packet = std::make_shared<Packet>(CommandType::Notify, id, value);
    if (payload) {
        packet->setPayload(std::vector<uint8_t>(payload, 0xAB));
    }
    return packet;
}

TEST(PacketHandlerPartFlashTest, EachNotificationReachesItsCallback)
{
    struct Case {
        std::shared_ptr<Packet> packet;
        std::string call;
        std::string warning;
    };
    // Worked values: PowerState 0x00070000 reaches the callback as 0, so the bits from 16 up are
    // not part of the state. Checksum 0x102 gives component 2 and the payload length 31, and reset
    // 0x303 gives 3. Prepare and Transmit still call back for a component other than the handler's
    // DSP (2), but they warn. A Notify with no handling is silent, while any other command type
    // draws a warning.
    const std::vector<Case> cases = {
        {notify(CommandId::PowerState, 0x00070000), "power 0", ""},
        {notify(CommandId::PowerState, 9), "power 9", ""},
        {notify(CommandId::ComponentFirmwareChecksum, 0x102, 31), "checksum 2 31", ""},
        {notify(CommandId::PrepareComponentDeviceUpdate, 2), "prepared", ""},
        {notify(CommandId::PrepareComponentDeviceUpdate, 3), "prepared",
         "warning PrepareComponentDeviceUpdate: wrong component received: 3"},
        {notify(CommandId::TransmitComponentBinary, 2), "written", ""},
        {notify(CommandId::TransmitComponentBinary, 4), "written",
         "warning TransmitComponentBinary: wrong component received: 4"},
        {notify(CommandId::ResetComponent, 0x303), "reset 3", ""},
        {notify(CommandId::AppSyncResponse, 0), "application", "PacketHandlerFlash: in sync with MCU"},
        {notify(CommandId::BootloaderSyncResponse, 0), "bootloader", "PacketHandlerFlash: in sync with Bootloader"},
        {notify(CommandId::Volume, 30), "", ""},
        {std::make_shared<Packet>(CommandType::Set, CommandId::Volume, 30), "",
         "warning unexpected packet received: Set Volume"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.packet->getCommandIdAsText());
        // A fresh handler, listener and capture per case keep sync state and recorded calls from
        // carrying over.
        PacketHandlerPartFlash handler(Component::Dsp);
        Listener listener(handler);
        LogLinesCapture log;
        EXPECT_EQ(handler.handlePacket(c.packet), PacketStatus::NoError);
        EXPECT_EQ(listener.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
        // An empty warning means the log is not checked at all.
        if (!c.warning.empty()) {
            EXPECT_EQ(log.countText(c.warning), 1u);
        }
    }
}

TEST(PacketHandlerPartFlashTest, ErrorNotificationsAreReadInTheLayoutOfWhomTheLinkTalksTo)
{
    PacketHandlerPartFlash handler(Component::Dsp);
    Listener listener(handler);
    LogLinesCapture log;

    // Not synced: the bootloader's layout, and a complaint.
    handler.handlePacket(notify(CommandId::Error, (147u << 16) | 1));
    EXPECT_EQ(log.countText("error neither in sync with bootloader nor with MCU"), 1u);

    handler.handlePacket(notify(CommandId::BootloaderSyncResponse, 0));
    // The bootloader's layout puts the id in bits 16 and up and the code in the low bits: 12<<16|3
    // gives id 12 and code 3, reported with type 2.
    handler.handlePacket(notify(CommandId::Error, (12u << 16) | 3));

    // The application's layout: type, id, code.
    handler.handlePacket(notify(CommandId::AppSyncResponse, 0));
    // In the application's layout the low byte 1 is the type, the next byte 144 the id and the top
    // byte 2 the code.
    handler.handlePacket(notify(CommandId::Error, 1u | (144u << 8) | (2u << 24)));
    // Still one: once a sync response has come, errors no longer draw the complaint.
    EXPECT_EQ(log.countText("neither in sync"), 1u);

    // The sync callbacks appear between the errors in arrival order.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"error 2 147 1", "bootloader", "error 2 12 3", "application",
                                                        "error 1 144 2"}));
}

TEST(PacketHandlerPartFlashTest, EmptyCallbacksAreSkipped)
{
    PacketHandlerPartFlash handler(Component::Hdmi);
    for (const CommandId id : {CommandId::PowerState, CommandId::ComponentFirmwareChecksum,
                               CommandId::PrepareComponentDeviceUpdate, CommandId::TransmitComponentBinary,
                               CommandId::ResetComponent, CommandId::Error, CommandId::AppSyncResponse}) {
        // Value 3 is used for all ids; with no callbacks set, each is still handled without error.
        EXPECT_EQ(handler.handlePacket(notify(id, 3)), PacketStatus::NoError);
    }
    // The handler tracks sync itself, so the AppSyncResponse counts even with no callback set.
    EXPECT_TRUE(handler.isInSyncWithMcu());
}

} // namespace
