/*
 * Exercises the packet queue through a fake sender and the GLib main loop. Packets pushed to a
 * Queue go out one at a time through its send function. handleAck, handleNotify, time-outs and
 * update() then decide whether the active packet completes, is resent or is dropped, and when the
 * next one follows. Tests that depend on time run the main loop with runUntil or runFor and
 * compare the send times FakeSender recorded. PendingQueue is also tested on its own for which
 * pushes replace an earlier entry.
 */
#include <microlink/Queue.h>

#include <gtest/gtest.h>

#include "LogCatcher.h"
#include "MainLoopTestSupport.h"

using namespace Morvex::HW::MCU;
using LogLinesTesting::LogCatcher;
using namespace std::chrono_literals;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;

namespace
{

// Stands in for the byte-level sender: records every transmission and completes the write at
// once, or when the test says so.
class FakeSender
{
public:
    // One record per call of the send function. A resend records the same shared packet object
    // again, so tests compare pointers to tell a resend from a new packet.
    struct Sent {
        std::shared_ptr<Packet> packet;
        gint64 timeUs;
    };

    // The lambda captures this, so the FakeSender must outlive every Queue that is given the
    // function.
    Queue::SendFunction function()
    {
        return [this](const std::shared_ptr<Packet> &packet, std::function<void()> onSent) {
            sent.push_back(Sent{packet, g_get_monotonic_time()});
            // With completeAtOnce the queue sees the write finish inside its own send call.
            // Otherwise the completion waits in completions until completeWrite runs it.
            if (completeAtOnce) {
                onSent();
            } else {
                completions.push_back(std::move(onSent));
            }
        };
    }

    // Runs the oldest held completion first, matching the order of sends. The ASSERT returns from
    // this function early when nothing is held.
    void completeWrite()
    {
        ASSERT_FALSE(completions.empty());
        auto completion = std::move(completions.front());
        completions.erase(completions.begin());
        completion();
    }

    // Milliseconds between send later-1 and send later, truncated; later must be at least 1 and
    // within sent.
    gint64 gapMs(size_t later) const { return (sent[later].timeUs - sent[later - 1].timeUs) / 1000; }

    bool completeAtOnce = true;
    std::vector<Sent> sent;
    std::vector<std::function<void()>> completions;
};

std::shared_ptr<Packet> makePacket(CommandType type, CommandId id, uint32_t value = 0)
{
    return std::make_shared<Packet>(type, id, value);
}

// Collects every status the queue reports for one packet, so a test can check both their order and
// that a replaced or dropped packet got none.
struct Statuses {
    Queue::Callback callback()
    {
        return [this](PacketStatus status) { seen.push_back(status); };
    }
    std::vector<PacketStatus> seen;
};

} // namespace

TEST(QueueTest, DefaultAckTimeouts)
{
    // Pairs of packet length and expected default ack time-out in ms. The values match 350 plus a
    // tenth of the length, truncated and capped at 700. For example 256 gives 350+25=375, 2048
    // gives 350+204=554, 3499 gives 699, and from 3509 on the result stays at 700.
    const std::pair<uint16_t, long> cases[] = {{0, 350},    {1, 350},     {9, 350},    {10, 351},
                                               {256, 375},  {2048, 554},  {3499, 699}, {3509, 700},
                                               {3510, 700}, {10240, 700}, {65535, 700}};
    for (const auto &c : cases) {
        EXPECT_EQ(Queue::getDefaultAckTimeoutFor(c.first).count(), c.second) << c.first;
    }
    // A time-out other than c_defaultAckTimeout is used as given, whatever the packet length.
    Queue fixed(nullptr, 20ms, 2);
    EXPECT_EQ(fixed.getAckTimeout(10240).count(), 20);
    // Passing c_defaultAckTimeout selects the length-based rule. With nothing pushed,
    // getActiveTimeout returns max, meaning no time-out is armed.
    Queue lengthBased(nullptr, Queue::c_defaultAckTimeout, 2);
    EXPECT_EQ(lengthBased.getAckTimeout(256).count(), 375);
    EXPECT_EQ(lengthBased.getActiveTimeout(), std::chrono::milliseconds::max());
}

TEST(QueueTest, NewerSetPrunesAPendingSet)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    Statuses inFlight, first, second, last, get;
    // The Get goes out at once and stays active, so the four packets behind it meet in the pending
    // queue.
    queue.push(makePacket(CommandType::Get, CommandId::HardwareId), inFlight.callback());
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 10), first.callback());
    queue.push(makePacket(CommandType::Get, CommandId::Volume), get.callback());
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 20), second.callback());
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 30), last.callback());
    // Each new Set of Volume replaces the pending one, so of the three Sets only value 30 is left,
    // behind the Get pushed between them. That gives one active packet plus two pending.
    EXPECT_EQ(queue.getNumActivePackets(), 1u);
    EXPECT_EQ(queue.getNumPendingPackets(), 2u);
    EXPECT_EQ(queue.getNumPackets(), 3u);

    // Acknowledging each send lets the next pending packet out, so send i exists only after ack
    // i-1.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(sender.sent.size(), i + 1);
        EXPECT_TRUE(queue.handleAck(sender.sent[i].packet->getTransactionId(), PacketStatus::NoError));
    }
    ASSERT_EQ(sender.sent.size(), 3u);
    EXPECT_EQ(sender.sent[1].packet->getCommandType(), CommandType::Get);
    EXPECT_EQ(sender.sent[2].packet->getCommandValue(), 30u);
    // Replaced Sets never get a status; only the surviving Set reports.
    EXPECT_TRUE(first.seen.empty());
    EXPECT_TRUE(second.seen.empty());
    EXPECT_EQ(last.seen, std::vector<PacketStatus>{PacketStatus::NoError});
    EXPECT_EQ(queue.getNumPackets(), 0u);
}

TEST(QueueTest, PendingQueuePrunesOnlySets)
{
    PendingQueue pending;
    // push returns true only when it replaced a pending Set with the same command id. Gets and
    // Notifies are kept however often they repeat, and a Set for another id replaces nothing.
    EXPECT_FALSE(pending.push(makePacket(CommandType::Get, CommandId::Volume), nullptr));
    EXPECT_FALSE(pending.push(makePacket(CommandType::Get, CommandId::Volume), nullptr));
    EXPECT_FALSE(pending.push(makePacket(CommandType::Notify, CommandId::Volume), nullptr));
    EXPECT_FALSE(pending.push(makePacket(CommandType::Notify, CommandId::Volume), nullptr));
    EXPECT_FALSE(pending.push(makePacket(CommandType::Set, CommandId::Volume, 1), nullptr));
    EXPECT_FALSE(pending.push(makePacket(CommandType::Set, CommandId::Mute, 1), nullptr));
    EXPECT_TRUE(pending.push(makePacket(CommandType::Set, CommandId::Volume, 2), nullptr));
    EXPECT_EQ(pending.getSize(), 6u);
    EXPECT_TRUE(pending.hasPacket(CommandType::Set, CommandId::Mute));
    EXPECT_FALSE(pending.hasPacket(CommandType::Get, CommandId::Mute));
    EXPECT_EQ(pending.peekNext()->getCommandType(), CommandType::Get);
    std::vector<uint32_t> order;
    // Each popped packet is packed into one number (type times 1000, plus id, plus value times
    // 100000) so the whole order fits in one comparison.
    while (pending.getSize()) {
        auto slot = pending.popNext();
        order.push_back(uint32_t(slot.packet->getCommandType()) * 1000 + uint32_t(slot.packet->getCommandId()) +
                        slot.packet->getCommandValue() * 100000);
    }
    // The replaced Set with value 1 is gone, and its successor with value 2 sits at the back
    // behind the Mute Set rather than in the old slot; the rest keep push order.
    EXPECT_EQ(order, (std::vector<uint32_t>{1017, 1017, 2017, 2017, 100016, 200017}));
    // peekNext on an empty queue returns null.
    EXPECT_EQ(pending.peekNext(), nullptr);
}

TEST(QueueTest, GetPushedTwiceIsSentTwice)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    queue.push(makePacket(CommandType::Set, CommandId::Mute, 1), nullptr);
    queue.push(makePacket(CommandType::Get, CommandId::Volume), nullptr);
    queue.push(makePacket(CommandType::Get, CommandId::Volume), nullptr);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(sender.sent.size(), i + 1);
        queue.handleAck(sender.sent[i].packet->getTransactionId(), PacketStatus::NoError);
    }
    EXPECT_EQ(sender.sent.size(), 3u);
    // Distinct packet objects, so the second Get was not merged into the first.
    EXPECT_NE(sender.sent[1].packet, sender.sent[2].packet);
}

TEST(QueueTest, UnansweredPacketIsSentThreeTimesThenDropped)
{
    FakeSender sender;
    // The third argument 2 allows two resends, so the packet is sent three times in all before it
    // is dropped.
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    Statuses statuses, next;
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), statuses.callback());
    queue.push(makePacket(CommandType::Set, CommandId::Mute, 1), next.callback());
    // Three sends of the Volume Set spaced by its 350 ms time-out, then the Mute Set; 3000 ms
    // leaves room for the three waits.
    ASSERT_TRUE(runUntil([&] { return sender.sent.size() == 4; }, 3000));
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(sender.sent[i].packet, sender.sent[0].packet); // the same packet, same id and bytes
        EXPECT_GE(sender.gapMs(i), 350);
    }
    EXPECT_GE(sender.gapMs(3), 350);
    EXPECT_EQ(sender.sent[3].packet->getCommandId(), CommandId::Mute);
    // Dropping a packet after its last time-out reports nothing to its callback.
    EXPECT_TRUE(statuses.seen.empty());
    // The dropped packet's late acknowledgement no longer matches anything.
    EXPECT_FALSE(queue.handleAck(sender.sent[0].packet->getTransactionId(), PacketStatus::NoError));
    EXPECT_TRUE(queue.handleAck(sender.sent[3].packet->getTransactionId(), PacketStatus::NoError));
    EXPECT_EQ(next.seen, std::vector<PacketStatus>{PacketStatus::NoError});
}

TEST(QueueTest, RetryHandlerDecides)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    std::vector<bool> asked;
    // The handler is asked at each time-out, with retry true while resends remain. Its return
    // value decides, so returning false drops the packet after its first time-out.
    queue.setRetryHandler([&](const std::shared_ptr<Packet> &, bool retry) {
        asked.push_back(retry);
        return false;
    });
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), nullptr);
    ASSERT_TRUE(runUntil([&] { return !asked.empty(); }, 2000));
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(queue.getNumPackets(), 0u);

    // A handler can also force resends beyond the maximum.
    Queue forced(sender.function(), 10ms, 0);
    int resends = 0;
    forced.setRetryHandler([&](const std::shared_ptr<Packet> &, bool retry) {
        EXPECT_FALSE(retry);
        return ++resends <= 2;
    });
    sender.sent.clear();
    forced.push(makePacket(CommandType::Get, CommandId::Volume), nullptr);
    ASSERT_TRUE(runUntil([&] { return resends == 3; }, 2000));
    EXPECT_EQ(sender.sent.size(), 3u);
}

TEST(QueueTest, BusyAcknowledgementsResendAfterADelay)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    Statuses statuses;
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), statuses.callback());
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(sender.sent.size(), i + 1);
        // A Busy acknowledgement is reported to the callback and resends the same packet, not at
        // once but after at least 100 ms; the armed time-out shrinks to that delay.
        EXPECT_TRUE(queue.handleAck(sender.sent[i].packet->getTransactionId(), PacketStatus::Busy));
        EXPECT_EQ(sender.sent.size(), i + 1); // not at once
        EXPECT_LE(queue.getActiveTimeout().count(), 100);
        ASSERT_TRUE(runUntil([&] { return sender.sent.size() == i + 2; }, 1000));
        EXPECT_GE(sender.gapMs(i + 1), 100);
    }
    EXPECT_TRUE(queue.handleAck(sender.sent[2].packet->getTransactionId(), PacketStatus::NoError));
    EXPECT_EQ(statuses.seen,
              (std::vector<PacketStatus>{PacketStatus::Busy, PacketStatus::Busy, PacketStatus::NoError}));
    EXPECT_EQ(queue.getNumPackets(), 0u);
    // After the final acknowledgement nothing is left armed, so no late resend turns up.
    runFor(150);
    EXPECT_EQ(sender.sent.size(), 3u);
}

TEST(QueueTest, ChecksumErrorResendsAtOnceAndOtherErrorsEndThePacket)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    Statuses statuses, next;
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), statuses.callback());
    queue.push(makePacket(CommandType::Get, CommandId::Mute), next.callback());
    // completeAtOnce is set, so the Volume Set went out during push while the Get waits.
    const uint8_t id = sender.sent[0].packet->getTransactionId();
    // A checksum error resends the same packet immediately, keeping its transaction id, so the
    // second acknowledgement below still matches.
    EXPECT_TRUE(queue.handleAck(id, PacketStatus::ChecksumError));
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[1].packet, sender.sent[0].packet);
    // Any other error status ends the packet after reporting it, and the Get goes out next.
    EXPECT_TRUE(queue.handleAck(id, PacketStatus::BadParameter));
    EXPECT_EQ(statuses.seen, (std::vector<PacketStatus>{PacketStatus::ChecksumError, PacketStatus::BadParameter}));
    ASSERT_EQ(sender.sent.size(), 3u);
    EXPECT_EQ(sender.sent[2].packet->getCommandId(), CommandId::Mute);
}

TEST(QueueTest, AckBeforeWriteCompletion)
{
    FakeSender sender;
    sender.completeAtOnce = false;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    Statuses statuses;
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), statuses.callback());
    queue.push(makePacket(CommandType::Set, CommandId::Mute, 1), nullptr);
    // The acknowledgement completes the packet and reaches the callback although its write has not
    // finished. The next packet still waits for the write completion, and no time-out is armed
    // meanwhile.
    EXPECT_TRUE(queue.handleAck(sender.sent[0].packet->getTransactionId(), PacketStatus::NoError));
    EXPECT_EQ(statuses.seen, std::vector<PacketStatus>{PacketStatus::NoError});
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(queue.getActiveTimeout(), std::chrono::milliseconds::max()); // no time-out armed
    sender.completeWrite();
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[1].packet->getCommandId(), CommandId::Mute);
}

TEST(QueueTest, PowerStateHold)
{
    // Each case names one way of ending the hold that follows a successful PowerState Set.
    struct Case {
        const char *name;
        std::function<std::shared_ptr<Packet>()> release; // null: wait for the hold's time-out
    };
    const Case cases[] = {
        {"PowerState notification", [] { return makePacket(CommandType::Notify, CommandId::PowerState, 0); }},
        {"error about the Set", [] { return makePacket(CommandType::Notify, CommandId::Error, 0x01005000); }},
        {"time-out", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSender sender;
        Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
        queue.push(makePacket(CommandType::Set, CommandId::PowerState, 2), nullptr);
        queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), nullptr);
        const gint64 acknowledged = g_get_monotonic_time();
        // A NoError acknowledgement of a PowerState Set holds back the next packet instead of
        // sending it.
        EXPECT_TRUE(queue.handleAck(sender.sent[0].packet->getTransactionId(), PacketStatus::NoError));
        EXPECT_EQ(sender.sent.size(), 1u);
        // Unrelated notifications do not release it.
        queue.handleNotify(*makePacket(CommandType::Notify, CommandId::Volume, 5));
        queue.handleNotify(*makePacket(CommandType::Notify, CommandId::Error, 0x01001100));
        queue.handleNotify(*makePacket(CommandType::Set, CommandId::PowerState, 0));
        runFor(50);
        EXPECT_EQ(sender.sent.size(), 1u);
        if (c.release) {
            queue.handleNotify(*c.release());
            EXPECT_EQ(sender.sent.size(), 2u);
        } else {
            // Without a release the hold ends by itself, no earlier than 2000 ms after the
            // acknowledgement.
            ASSERT_TRUE(runUntil([&] { return sender.sent.size() == 2; }, 3000));
            EXPECT_GE((sender.sent[1].timeUs - acknowledged) / 1000, 2000);
        }
        EXPECT_EQ(sender.sent[1].packet->getCommandId(), CommandId::Volume);
        // A later release changes nothing.
        queue.handleNotify(*makePacket(CommandType::Notify, CommandId::PowerState, 0));
        EXPECT_TRUE(queue.handleAck(sender.sent[1].packet->getTransactionId(), PacketStatus::NoError));
        EXPECT_EQ(queue.getNumPackets(), 0u);
    }
}

TEST(QueueTest, FailedPowerStateSetHoldsNothing)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    queue.push(makePacket(CommandType::Set, CommandId::PowerState, 2), nullptr);
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), nullptr);
    // An error acknowledgement ends the PowerState Set without a hold, so the Volume Set goes out
    // at once.
    queue.handleAck(sender.sent[0].packet->getTransactionId(), PacketStatus::BadParameter);
    EXPECT_EQ(sender.sent.size(), 2u);
}

TEST(QueueTest, RepeatedPowerStateAckDoesNotStackHolds)
{
    FakeSender sender;
    sender.completeAtOnce = false;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    queue.push(makePacket(CommandType::Set, CommandId::PowerState, 0), nullptr);
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), nullptr);
    const uint8_t id = sender.sent[0].packet->getTransactionId();
    // Both acknowledgements match the same still-writing packet. One PowerState notification is
    // then enough to release, so the duplicate did not add a second hold.
    queue.handleAck(id, PacketStatus::NoError);
    queue.handleAck(id, PacketStatus::NoError); // duplicate, before the write completed
    sender.completeWrite();
    queue.handleNotify(*makePacket(CommandType::Notify, CommandId::PowerState, 0));
    EXPECT_EQ(sender.sent.size(), 2u);
}

TEST(QueueTest, PendingDuplicateSupersedesAFailedPacket)
{
    for (CommandType type : {CommandType::Get, CommandType::Notify}) {
        SCOPED_TRACE(int(type));
        FakeSender sender;
        // A 20 ms time-out makes the first send time out quickly.
        Queue queue(sender.function(), 20ms, 2);
        queue.push(makePacket(type, CommandId::Volume), nullptr);
        queue.push(makePacket(type, CommandId::Volume), nullptr);
        ASSERT_TRUE(runUntil([&] { return sender.sent.size() == 2; }, 1000));
        // On time-out a Notify is resent even with an equal packet waiting behind it. A Get whose
        // duplicate is pending is dropped instead, and the pending one is sent.
        if (type == CommandType::Notify) {
            EXPECT_EQ(sender.sent[1].packet, sender.sent[0].packet); // resent
        } else {
            EXPECT_NE(sender.sent[1].packet, sender.sent[0].packet); // dropped, the next one follows
        }
    }
}

TEST(QueueTest, AckForAnotherTransactionIsIgnored)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    Statuses statuses;
    queue.push(makePacket(CommandType::Set, CommandId::Volume, 5), statuses.callback());
    const uint8_t id = sender.sent[0].packet->getTransactionId();
    // An acknowledgement with another transaction id returns false, leaves the callback silent and
    // keeps the time-out armed, so the packet is resent no earlier than 350 ms later.
    EXPECT_FALSE(queue.handleAck(uint8_t(id + 1), PacketStatus::NoError));
    EXPECT_TRUE(statuses.seen.empty());
    EXPECT_LE(queue.getActiveTimeout().count(), 350);
    ASSERT_TRUE(runUntil([&] { return sender.sent.size() == 2; }, 1000));
    EXPECT_GE(sender.gapMs(1), 350);
}

TEST(QueueTest, EmptySendFunctionSendsAtOnce)
{
    // Without a send function push still makes the packet active and arms its time-out. That is
    // 350 ms for this short packet, and slightly less once a little time has passed.
    Queue queue(nullptr, Queue::c_defaultAckTimeout, 2);
    auto packet = makePacket(CommandType::Set, CommandId::Volume, 5);
    Statuses statuses;
    queue.push(packet, statuses.callback());
    EXPECT_EQ(queue.getNumActivePackets(), 1u);
    EXPECT_LE(queue.getActiveTimeout().count(), 350);
    EXPECT_GT(queue.getActiveTimeout().count(), 300);
    EXPECT_TRUE(queue.handleAck(packet->getTransactionId(), PacketStatus::NoError));
    EXPECT_EQ(statuses.seen, std::vector<PacketStatus>{PacketStatus::NoError});
}

TEST(QueueTest, FreezeHoldsSending)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    {
        // Freezes nest: each handle holds sending until it is released, and the packet goes out
        // only when the last handle ends at the close of the block.
        auto outer = queue.freeze();
        auto inner = queue.freeze();
        queue.push(makePacket(CommandType::Get, CommandId::Volume), nullptr);
        inner.reset();
        EXPECT_TRUE(sender.sent.empty());
    }
    EXPECT_EQ(sender.sent.size(), 1u);

    LogCatcher criticals(nullptr); // the link logs without a domain
    // Thawing an unfrozen queue returns false and logs the critical check shown.
    Queue idle(nullptr, Queue::c_defaultAckTimeout, 2);
    EXPECT_FALSE(idle.thaw());
    EXPECT_TRUE(criticals.saw("m_freezeCount > 0"));
}

TEST(QueueTest, UpdateFiresADueTimeOut)
{
    FakeSender sender;
    Queue queue(sender.function(), 20ms, 2);
    // update() compares the armed deadline with the clock itself, so a due time-out resends even
    // though the main loop never dispatched it.
    queue.push(makePacket(CommandType::Get, CommandId::Volume), nullptr);
    queue.update(); // not due yet
    EXPECT_EQ(sender.sent.size(), 1u);
    g_usleep(30 * 1000);
    queue.update(); // due, although the main loop has not run
    EXPECT_EQ(sender.sent.size(), 2u);
}

TEST(QueueTest, ThrowingCallbackLeavesTheQueueWorking)
{
    FakeSender sender;
    Queue queue(sender.function(), Queue::c_defaultAckTimeout, 2);
    // The exception escapes handleAck, yet by then the next packet has already been sent.
    queue.push(makePacket(CommandType::Get, CommandId::Volume), [](PacketStatus) { throw std::runtime_error("x"); });
    queue.push(makePacket(CommandType::Get, CommandId::Mute), nullptr);
    EXPECT_THROW(queue.handleAck(sender.sent[0].packet->getTransactionId(), PacketStatus::NoError), std::runtime_error);
    EXPECT_EQ(sender.sent.size(), 2u);
}
