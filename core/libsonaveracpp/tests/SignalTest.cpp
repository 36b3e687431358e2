/*
 * Tests the delivery order of Signal and InitializingSignal and the lifetime rules of Connection.
 * Signal calls its slots newest first and reports its first and last connected slot through an
 * optional state callback. It must stay consistent when slots disconnect, connect, throw or
 * destroy the signal during send. InitializingSignal also queues an initial value for each
 * connection, to be delivered on the main loop, so those tests drain the loop around each case and
 * use runUntil to wait for the queued calls.
 */
#include "MainLoopTestSupport.h"

#include <sonaveracpp/InitializingSignal.h>
#include <sonaveracpp/Signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using MainLoopTestSupport::drain;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::Connection;
using Morvex::Tools::InitializingSignal;
using Morvex::Tools::Signal;
using Morvex::Tools::SignalState;

TEST(SignalTest, NewestSlotFirst)
{
    Signal<void(int)> signal;
    std::vector<std::string> calls;
    Connection a = signal.connect([&](int v) { calls.push_back("A" + std::to_string(v)); });
    Connection b = signal.connect([&](int v) { calls.push_back("B" + std::to_string(v)); });
    Connection c = signal.connect([&](int v) { calls.push_back("C" + std::to_string(v)); });
    signal.send(7);
    // Slots run newest first, so C, connected last, is called first.
    EXPECT_EQ(calls, (std::vector<std::string>{"C7", "B7", "A7"}));
}

TEST(SignalTest, EachSlotGetsItsOwnCopyOfByValueArguments)
{
    Signal<void(std::string)> signal;
    std::vector<std::string> seen;
    Connection older = signal.connect([&](std::string s) { seen.push_back(s); });
    // The newer slot runs first and alters its copy; the older slot still receiving "original"
    // shows that send does not pass one shared object along.
    Connection newer = signal.connect([&](std::string s) {
        seen.push_back(s);
        s = "changed";
    });
    signal.send("original");
    EXPECT_EQ(seen, (std::vector<std::string>{"original", "original"}));
}

TEST(SignalTest, StateCallbackReportsFirstConnectAndLastDisconnect)
{
    std::vector<SignalState> states;
    // The callback fires only when the slot count goes from zero to one and back to zero, not on
    // every connect.
    Signal<void()> signal([&](SignalState s) { states.push_back(s); });
    Connection a = signal.connect([] {});
    Connection b = signal.connect([] {});
    EXPECT_EQ(states, (std::vector<SignalState>{Morvex::Tools::SignalFirstSlotConnected}));
    a.disconnect();
    EXPECT_EQ(states.size(), 1u);
    b.disconnect();
    EXPECT_EQ(states,
              (std::vector<SignalState>{Morvex::Tools::SignalFirstSlotConnected, Morvex::Tools::SignalLastSlotGone}));

    // In the other order, and through destruction of the Connection.
    states.clear();
    // Connected first here but disconnected last, through the unique_ptr destroying the
    // Connection.
    auto c = std::make_unique<Connection>(signal.connect([] {}));
    Connection d = signal.connect([] {});
    d.disconnect();
    EXPECT_EQ(states.size(), 1u);
    c.reset();
    EXPECT_EQ(states.size(), 2u);
}

TEST(SignalTest, CopiesShareTheSlot)
{
    Signal<void()> signal;
    int calls = 0;
    Connection first = signal.connect([&] { ++calls; });
    // A copy refers to the same slot; disconnecting one copy detaches only that copy, and the slot
    // keeps being called until every copy lets go.
    Connection second = first;
    first.disconnect();
    EXPECT_FALSE(first.isConnected());
    EXPECT_TRUE(second.isConnected());
    signal.send();
    EXPECT_EQ(calls, 1);
    second.disconnect();
    signal.send();
    EXPECT_EQ(calls, 1);
}

TEST(SignalTest, SlotDisconnectingItselfOrAnotherDuringSend)
{
    Signal<void()> signal;
    std::vector<char> calls;
    Connection a, b, c, d;
    a = signal.connect([&] { calls.push_back('A'); });
    b = signal.connect([&] { calls.push_back('B'); });
    c = signal.connect([&] {
        calls.push_back('C');
        b.disconnect(); // not reached yet: must not be called
        c.disconnect(); // itself: finishes this call
    });
    d = signal.connect([&] { calls.push_back('D'); });
    signal.send();
    EXPECT_EQ(calls, (std::vector<char>{'D', 'C', 'A'}));
    EXPECT_FALSE(b.isConnected());
    EXPECT_FALSE(c.isConnected());

    calls.clear();
    // The second send confirms that both removals persist and that A and D are untouched.
    signal.send();
    EXPECT_EQ(calls, (std::vector<char>{'D', 'A'}));
}

TEST(SignalTest, SlotConnectedDuringSendWaitsForTheNextSend)
{
    Signal<void()> signal;
    int added = 0;
    std::vector<Connection> connections;
    connections.push_back(signal.connect([&] {
        // The size check lets only the first send add a slot; without it, every send would connect
        // another one.
        if (connections.size() == 1) {
            connections.push_back(signal.connect([&] { ++added; }));
        }
    }));
    signal.send();
    // The slot added during the first send is not called by that same send.
    EXPECT_EQ(added, 0);
    signal.send();
    EXPECT_EQ(added, 1);
}

TEST(SignalTest, OwnerDestroyedDuringSend)
{
    auto signal = std::make_unique<Signal<void()>>();
    std::vector<char> calls;
    Connection a = signal->connect([&] { calls.push_back('A'); });
    Connection b = signal->connect([&] {
        calls.push_back('B');
        // Destroys the signal from within its own send; the test expects send to return without
        // calling A and both connections to read as disconnected.
        signal.reset();
    });
    signal->send();
    EXPECT_EQ(calls, (std::vector<char>{'B'}));
    EXPECT_FALSE(a.isConnected());
    EXPECT_FALSE(b.isConnected());
}

TEST(SignalTest, DestroyedSignalLeavesHarmlessConnections)
{
    int stateCalls = 0;
    Connection a, b;
    {
        Signal<void()> signal([&](SignalState) { ++stateCalls; });
        a = signal.connect([] {});
        b = signal.connect([] {});
        EXPECT_EQ(stateCalls, 1);
    }
    // Destroying the signal disconnects its slots without reporting SignalLastSlotGone, and
    // disconnecting or replacing the old connections afterwards must not call the callback either.
    EXPECT_FALSE(a.isConnected());
    a.disconnect();
    b = Connection();
    EXPECT_EQ(stateCalls, 1);
}

TEST(SignalTest, WeakHandles)
{
    Signal<void()> signal;
    Connection connection = signal.connect([] {});
    // A weak handle does not keep the slot alive; fromWeakHandle gives a new Connection that holds
    // it and behaves like a copy.
    Connection::WeakHandle handle = connection.getWeakHandle();
    Connection again = Connection::fromWeakHandle(handle);
    EXPECT_TRUE(again.isConnected());
    again.disconnect();
    EXPECT_TRUE(connection.isConnected()); // the handle itself holds nothing
    connection.disconnect();
    // Once the last holder disconnects, the handle yields an unconnected Connection, and a default
    // Connection's handle is already expired.
    EXPECT_FALSE(Connection::fromWeakHandle(handle).isConnected());
    EXPECT_TRUE(Connection().getWeakHandle().expired());
}

TEST(SignalTest, ExceptionLeavesSendAndKeepsTheList)
{
    Signal<void()> signal;
    std::vector<char> calls;
    Connection a = signal.connect([&] { calls.push_back('A'); });
    Connection b = signal.connect([&] {
        calls.push_back('B');
        throw std::runtime_error("slot failed");
    });
    // The exception leaves send at once, so A, which is older than B, is not called, and the slot
    // list stays intact for later sends.
    EXPECT_THROW(signal.send(), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<char>{'B'}));
    b.disconnect();
    signal.send();
    EXPECT_EQ(calls, (std::vector<char>{'B', 'A'}));
}

TEST(SignalTest, EmptyCallbackIsRefused)
{
    Signal<void()> signal;
    // An empty std::function is not connected, and a send with no slots afterwards must still
    // return normally.
    Connection connection = signal.connect(std::function<void()>());
    EXPECT_FALSE(connection.isConnected());
    signal.send();
}

namespace
{

class InitializingSignalTest : public ::testing::Test
{
protected:
    // Draining before and after each test keeps the queued initial values of one test from
    // reaching another.
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
};

} // namespace

TEST_F(InitializingSignalTest, InitialValueArrivesOnceOnTheMainLoopInConnectOrder)
{
    InitializingSignal<void(bool)> signal;
    std::vector<std::string> seen;
    // The last argument is this slot's initial value; it is queued, not delivered inside connect.
    Connection a = signal.connect([&](bool v) { seen.push_back(std::string("A") + (v ? "1" : "0")); }, true);
    Connection b = signal.connect([&](bool v) { seen.push_back(std::string("B") + (v ? "1" : "0")); }, false);
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
    // Initial values arrive in connect order, unlike send, which calls newest first as the later
    // check shows.
    EXPECT_EQ(seen, (std::vector<std::string>{"A1", "B0"}));
    drain();
    // Each initial value is delivered only once.
    EXPECT_EQ(seen.size(), 2u);

    signal.send(false);
    EXPECT_EQ(seen, (std::vector<std::string>{"A1", "B0", "B0", "A0"}));
}

TEST_F(InitializingSignalTest, EarlierSendReplacesTheInitialValue)
{
    InitializingSignal<void(bool)> signal;
    std::vector<bool> seen;
    Connection a = signal.connect([&](bool v) { seen.push_back(v); }, true);
    // A send made before the queued value is delivered supersedes it, so the slot sees only false,
    // and only once.
    signal.send(false);
    drain();
    EXPECT_EQ(seen, (std::vector<bool>{false}));
}

TEST_F(InitializingSignalTest, DroppedConnectionGetsNothing)
{
    InitializingSignal<void(int, const std::string &)> signal;
    int calls = 0;
    Connection a = signal.connect([&](int, const std::string &) { ++calls; }, 5, "five");
    std::string text;
    Connection b = signal.connect([&](int v, const std::string &s) { text = std::to_string(v) + s; }, 6, "six");
    // Disconnecting before the loop runs drops that slot's queued value, while B's value still
    // arrives.
    a.disconnect();
    ASSERT_TRUE(runUntil([&] { return !text.empty(); }));
    EXPECT_EQ(text, "6six");
    EXPECT_EQ(calls, 0);
}

TEST_F(InitializingSignalTest, SignalDestroyedBeforeTheMainLoopRuns)
{
    int calls = 0;
    Connection a;
    {
        InitializingSignal<void(bool)> signal;
        a = signal.connect([&](bool) { ++calls; }, true);
    }
    // The queued delivery for a destroyed signal is dropped, and the connection reads as
    // disconnected.
    drain();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(a.isConnected());
}
