// The daemon's packet handler: what it refuses before the application is in sync, and where each
// notification goes afterwards.

#include "PacketHandlerChassisd.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "LogLinesCapture.h"

using namespace Morvex::HW::MCU;
using LogLinesTesting::LogLinesCapture;

namespace
{

// Casts a raw number to CommandId, so tests can send ids with or without an enum name. The value
// defaults to 0.
std::shared_ptr<Packet> notify(uint16_t id, uint32_t value = 0)
{
    return std::make_shared<Packet>(CommandType::Notify, static_cast<CommandId>(id), value);
}

// Packs an error report: type in bits 0–7, command id in bits 8–23, code in bits 24–31. For
// example, errorValue(0, 17, 1) = 0 | 4352 | 16777216 = 16781568.
uint32_t errorValue(uint8_t type, uint16_t id, uint8_t code)
{
    return uint32_t(type) | uint32_t(id) << 8 | uint32_t(code) << 24;
}

// Records every sync-status change, error report and data notification the handler signals, in
// arrival order.
class PacketHandlerChassisdTest : public ::testing::Test
{
protected:
    PacketHandlerChassisdTest()
    {
        // The connections are stored in m_connections, which lives as long as the fixture.
        m_connections.push_back(
            handler.m_syncStatusChanged.connect([this](PacketHandlerWithSync::SyncStatus s) { syncs.push_back(s); }));
        m_connections.push_back(handler.m_errorReceived.connect(
            [this](CommandType t, CommandId id, ErrorCode c) { errors.emplace_back(t, id, c); }));
        m_connections.push_back(
            handler.m_dataReceived.connect([this](CommandId id, unsigned v) { data.emplace_back(id, v); }));
    }

    // Sends 0xFFFD, the answer that brings the handler into InSyncWithMcu (see the first test),
    // then clears syncs so a test sees only later changes. An ASSERT failure here ends only this
    // helper.
    void sync()
    {
        ASSERT_EQ(handler.handlePacket(notify(0xFFFD)), PacketStatus::NoError);
        syncs.clear();
    }

    PacketHandlerChassisd handler;
    std::vector<PacketHandlerWithSync::SyncStatus> syncs;
    std::vector<std::tuple<CommandType, CommandId, ErrorCode>> errors;
    std::vector<std::pair<CommandId, unsigned>> data;

private:
    std::vector<Morvex::Tools::Connection> m_connections;
};

} // namespace

TEST_F(PacketHandlerChassisdTest, NothingButSyncAnswersPassesBeforeTheApplicationIsInSync)
{
    LogLinesCapture log;
    // Before any sync answer, an ordinary notification is refused with BadParameter and logged,
    // and nothing is passed on.
    EXPECT_EQ(handler.handlePacket(notify(17, 42)), PacketStatus::BadParameter);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(log.containsText("PacketHandlerChassisd: ignoring packet as we're not synced"));
    // The bootloader's answer is taken but is not the application's.
    EXPECT_EQ(handler.handlePacket(notify(0xFFFE)), PacketStatus::NoError);
    // Being in sync with the bootloader is not enough: id 17 is still refused.
    EXPECT_EQ(handler.getSyncStatus(), PacketHandlerWithSync::InSyncWithBootloader);
    EXPECT_EQ(handler.handlePacket(notify(17, 42)), PacketStatus::BadParameter);
    EXPECT_EQ(handler.handlePacket(notify(0xFFFD)), PacketStatus::NoError);
    EXPECT_EQ(handler.getSyncStatus(), PacketHandlerWithSync::InSyncWithMcu);
    // Once in sync with the MCU, id 17 arrives on m_dataReceived as CommandId::Volume.
    EXPECT_EQ(handler.handlePacket(notify(17, 42)), PacketStatus::NoError);
    EXPECT_EQ(data, (std::vector<std::pair<CommandId, unsigned>>{{CommandId::Volume, 42}}));
    EXPECT_EQ(syncs, (std::vector<PacketHandlerWithSync::SyncStatus>{PacketHandlerWithSync::InSyncWithBootloader,
                                                                     PacketHandlerWithSync::InSyncWithMcu}));
}

TEST_F(PacketHandlerChassisdTest, EverySyncAnswerIsSignalled)
{
    // The second identical answer is signalled again, even though the status does not change.
    handler.handlePacket(notify(0xFFFD));
    handler.handlePacket(notify(0xFFFD));
    EXPECT_EQ(syncs, (std::vector<PacketHandlerWithSync::SyncStatus>{PacketHandlerWithSync::InSyncWithMcu,
                                                                     PacketHandlerWithSync::InSyncWithMcu}));
}

TEST_F(PacketHandlerChassisdTest, NotificationsAreSortedById)
{
    sync();
    struct Case {
        uint16_t id;
        bool passedOn;
        const char *logged; // a text of the warning, or nullptr for none
    };
    // Every notification returns NoError whether passed on or dropped. With logged null, no log
    // line at all may appear. Ids 0 and 35 are dropped without a log line. 0xFFFC is dropped with
    // a warning and must not change the sync status.
    const Case cases[] = {
        {1, true, nullptr},
        {2, true, nullptr},
        {16, true, nullptr},
        {18, true, nullptr},
        {21, true, nullptr},
        {22, true, nullptr},
        {26, true, nullptr},
        {28, true, nullptr},
        {30, true, nullptr},
        {34, true, nullptr},
        {64, true, nullptr},
        {65, true, nullptr},
        {80, true, nullptr},
        {96, true, nullptr},
        {128, true, nullptr},
        {136, true, nullptr},
        {139, true, nullptr},
        {141, true, nullptr},
        {148, true, nullptr},
        {160, true, nullptr},
        {161, true, nullptr},
        {165, true, nullptr},
        {181, true, nullptr},
        {183, true, nullptr},
        {256, true, nullptr},
        {257, true, nullptr},
        {259, true, nullptr},
        {0, false, nullptr},
        {31, true, nullptr},
        {35, false, nullptr},
        {3, false, "ignoring unexpected notification for McuBootloaderVersion value: 7"},
        {13, false, "ignoring unexpected notification for IAPStartApplicationNoVerify"},
        {145, false, "ignoring unexpected notification for PrepareComponentDeviceUpdate"},
        {182, false, "ignoring unexpected notification for FactoryReset value: 7"},
        {258, false, "ignoring unexpected notification for BootloaderDisplayText"},
        {0xFFFB, false, "ignoring unexpected notification for ExecuteMcuReset"},
        {0xFFFC, false, "ignoring unexpected notification for Sync"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        LogLinesCapture log;
        // Cleared per case, so each check sees only this packet.
        data.clear();
        EXPECT_EQ(handler.handlePacket(notify(c.id, 7)), PacketStatus::NoError);
        if (c.passedOn) {
            EXPECT_EQ(data, (std::vector<std::pair<CommandId, unsigned>>{{static_cast<CommandId>(c.id), 7}}));
        } else {
            EXPECT_TRUE(data.empty());
        }
        if (c.logged) {
            // On failure, prints how many log lines were captured.
            EXPECT_TRUE(log.containsText(c.logged)) << log.lines().size();
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
    // No case in the table may produce an error report or a sync signal.
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(syncs.empty());
}

TEST_F(PacketHandlerChassisdTest, ErrorReportsAreSplitAndPassedOn)
{
    sync();
    LogLinesCapture log;
    // Error reports arrive as notification 0xFFF0. Here type 0 is decoded as Set, id 17 as Volume
    // and code 1 as Failed, and the report is signalled as an error rather than as data.
    EXPECT_EQ(handler.handlePacket(notify(0xFFF0, errorValue(0, 17, 1))), PacketStatus::NoError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_tuple(CommandType::Set, CommandId::Volume, ErrorCode::Failed));
    EXPECT_TRUE(log.containsText("received error notification for Set Volume - error: failed"));
    EXPECT_TRUE(data.empty());
}

// The parts of an error report come unchecked from the microcontroller: a type, command or code
// without a name is logged by its number and passed on, never thrown.
TEST_F(PacketHandlerChassisdTest, UnnamedPartsOfAnErrorReportAreLoggedByNumber)
{
    sync();
    LogLinesCapture log;
    // 0x1234 is logged in decimal as 4660, and the type 9 and code 77 also appear as plain
    // numbers.
    EXPECT_EQ(handler.handlePacket(notify(0xFFF0, errorValue(9, 0x1234, 77))), PacketStatus::NoError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(std::get<1>(errors[0]), static_cast<CommandId>(0x1234));
    EXPECT_TRUE(log.containsText("received error notification for 9 4660 - error: 77"));
}

TEST_F(PacketHandlerChassisdTest, GetAndSetFromTheMicrocontrollerAreAnsweredAndDropped)
{
    // No sync is done here: Get and Set packets return NoError even before sync, are logged as
    // unsupported, and produce no data.
    LogLinesCapture log;
    EXPECT_EQ(handler.handlePacket(std::make_shared<Packet>(CommandType::Get, CommandId::Volume, 0)),
              PacketStatus::NoError);
    EXPECT_EQ(handler.handlePacket(std::make_shared<Packet>(CommandType::Set, CommandId::Volume, 3)),
              PacketStatus::NoError);
    EXPECT_TRUE(log.containsText("PacketHandler: get unsupported yet"));
    EXPECT_TRUE(log.containsText("PacketHandler: set unsupported yet"));
    EXPECT_TRUE(data.empty());
}
