// ctest: private-bus
// The playback side of the audio-resource arbitration on the private system bus: every state
// against every event, with the hardware daemon's decisions arriving over the bus; the limit on
// waiting requests; keeping and abandoning; and two programs sharing the hardware through
// consumer clients and a small arbitration written here, with a stranger's grant refused.

#include "ClientTestSupport.h"

#include <sonaveracpp/AudioResourceManager.h>
#include <sonaveracpp/ConsumerClient.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace ClientTestSupport;
using namespace DbusTestSupport;
using namespace Morvex;
using Morvex::HW::ConsumerClient;
using Morvex::HW::Resource::Consumer;
using Morvex::Tools::AudioResourceManager;

namespace
{

using State = AudioResourceManager::State;

// A program with its manager: counts loads and unloads and keeps what its requests heard
// ("1" for true, "0" for false, in order).
struct Program {
    // Counts the load and unload callbacks the manager makes.
    int loads = 0;
    int unloads = 0;
    // Answers heard by the requests that enter() makes while bringing the program into a state.
    std::string setupAnswers;
    // Answers heard by the requests that apply() makes for an event, kept apart from the setup
    // answers so each can be checked on its own.
    std::string eventAnswers;
    std::unique_ptr<AudioResourceManager> manager;

    // A maxPendingRequests of 0 means no limit, as the WithoutALimitRequestsQueue test relies on.
    explicit Program(Consumer consumer = Consumer::Renderer, uint32_t maxPendingRequests = 0)
    {
        // The lambdas capture this, so the Program must stay where it was built for as long as the
        // manager can call them.
        manager = std::make_unique<AudioResourceManager>(
            consumer, [this] { ++loads; }, [this] { ++unloads; }, maxPendingRequests);
        // Waits until the manager's consumer name is on the bus, so that decisions sent later have
        // someone to reach.
        EXPECT_TRUE(waitForName(HW::getConsumerBusName(consumer)));
    }

    AudioResourceManager::RequestCallback recordInto(std::string &answers)
    {
        // answers is captured by reference, so the string must outlive every request that uses the
        // callback.
        return [&answers](bool held) { answers += held ? "1" : "0"; };
    }
};

// Sends one of the hardware daemon's decisions from this process, which holds its name.
void decide(const char *method)
{
    // The call comes from this process's system-bus connection, which holds the arbiter name while
    // an ArbiterName is alive, so the manager accepts it as the daemon's decision.
    CPointer<GDBusConnection> bus = systemBus();
    CallResult result = callConsumer(bus.get(), "Renderer", method);
    EXPECT_FALSE(result.error) << method << ": " << result.errorMessage();
}

// Brings a fresh program into a state the way the protocol does.
void enter(Program &p, State state)
{
    // Each state is built on the one before it. For example, ReleasePending is reached by
    // requesting, getting the grant, acquiring and then being revoked, which adds a "1" to
    // setupAnswers and one load and one unload.
    switch (state) {
    case State::Released:
        break;
    case State::Requesting:
        p.manager->requestAndDo(p.recordInto(p.setupAnswers));
        break;
    case State::Loading:
        enter(p, State::Requesting);
        decide("GrantResources");
        break;
    case State::Acquired:
        enter(p, State::Loading);
        p.manager->acquiredResources();
        break;
    case State::ReleasePending:
        enter(p, State::Acquired);
        decide("RevokeResources");
        break;
    }
    // ASSERT_EQ in a void helper leaves only this helper on failure; the test body goes on to its
    // own checks.
    ASSERT_EQ(state, p.manager->getState());
}

enum class Event { Request, Acquired, Released, Grant, Deny, Revoke };

void apply(Program &p, Event event)
{
    switch (event) {
    case Event::Request:
        p.manager->requestAndDo(p.recordInto(p.eventAnswers));
        break;
    case Event::Acquired:
        p.manager->acquiredResources();
        break;
    case Event::Released:
        p.manager->releasedResources();
        break;
    case Event::Grant:
        decide("GrantResources");
        break;
    case Event::Deny:
        decide("DenyResources");
        break;
    case Event::Revoke:
        decide("RevokeResources");
        break;
    }
}

// One row of the table: the state the program starts in, the event applied, and everything
// expected afterwards.
struct Transition {
    State from;
    Event event;
    State to;
    const char *setupAnswers; // everything the request made while entering the state heard
    const char *eventAnswer;  // what the event's own request heard
    int loads;                // in total, entering included
    int unloads;
    // The request the manager has published on the bus, as read through a peer connection. Its
    // first number is the state (1 requesting, 2 owning, 3 abandoning), and the second is the
    // abandon delay.
    const char *published;
};

const char *name(State s)
{
    // The order of these names must follow State's enumerators, because the State is used directly
    // as the index.
    static const char *const names[] = {"released", "release pending", "requesting", "acquired", "loading"};
    return names[s];
}

const char *name(Event e)
{
    // The order must follow Event's enumerators: Request, Acquired, Released, Grant, Deny, Revoke.
    static const char *const names[] = {"request", "acquired", "released", "grant", "deny", "revoke"};
    return names[static_cast<int>(e)];
}

TEST(AudioResourceManager, EveryStateAgainstEveryEvent)
{
    ArbiterName arbiter;
    // A connection of its own that does not hold the arbiter name, used only to read what the
    // manager published.
    CPointer<GDBusConnection> peer = newPeerConnection();
    const Transition table[] = {
        {State::Released, Event::Request, State::Requesting, "", "", 0, 0, "(1, 0)"},
        {State::Released, Event::Acquired, State::Acquired, "", "", 0, 0, "(0, 0)"},
        {State::Released, Event::Released, State::Released, "", "", 0, 0, "(0, 0)"},
        {State::Released, Event::Grant, State::Loading, "", "", 1, 0, "(2, 0)"},
        {State::Released, Event::Deny, State::Released, "", "", 0, 0, "(0, 0)"},
        {State::Released, Event::Revoke, State::Released, "", "", 0, 0, "(0, 0)"},

        {State::ReleasePending, Event::Request, State::ReleasePending, "1", "0", 1, 1, "(2, 0)"},
        {State::ReleasePending, Event::Acquired, State::Acquired, "1", "", 1, 1, "(2, 0)"},
        {State::ReleasePending, Event::Released, State::Released, "1", "", 1, 1, "(0, 0)"},
        {State::ReleasePending, Event::Grant, State::ReleasePending, "1", "", 1, 1, "(2, 0)"},
        {State::ReleasePending, Event::Deny, State::Released, "1", "", 1, 1, "(0, 0)"},
        {State::ReleasePending, Event::Revoke, State::ReleasePending, "1", "", 1, 1, "(2, 0)"},

        {State::Requesting, Event::Request, State::Requesting, "", "", 0, 0, "(1, 0)"},
        {State::Requesting, Event::Acquired, State::Acquired, "1", "", 0, 0, "(1, 0)"},
        {State::Requesting, Event::Released, State::Released, "", "", 0, 0, "(0, 0)"},
        {State::Requesting, Event::Grant, State::Loading, "", "", 1, 0, "(2, 0)"},
        {State::Requesting, Event::Deny, State::Released, "0", "", 0, 0, "(0, 0)"},
        {State::Requesting, Event::Revoke, State::ReleasePending, "0", "", 0, 1, "(1, 0)"},

        {State::Acquired, Event::Request, State::Acquired, "1", "1", 1, 0, "(2, 0)"},
        {State::Acquired, Event::Acquired, State::Acquired, "1", "", 1, 0, "(2, 0)"},
        {State::Acquired, Event::Released, State::Released, "1", "", 1, 0, "(0, 0)"},
        {State::Acquired, Event::Grant, State::Acquired, "1", "", 1, 0, "(2, 0)"},
        {State::Acquired, Event::Deny, State::Released, "1", "", 1, 0, "(0, 0)"},
        {State::Acquired, Event::Revoke, State::ReleasePending, "1", "", 1, 1, "(2, 0)"},

        {State::Loading, Event::Request, State::Loading, "", "", 1, 0, "(2, 0)"},
        {State::Loading, Event::Acquired, State::Acquired, "1", "", 1, 0, "(2, 0)"},
        {State::Loading, Event::Released, State::Released, "", "", 1, 0, "(0, 0)"},
        {State::Loading, Event::Grant, State::Loading, "", "", 1, 0, "(2, 0)"},
        {State::Loading, Event::Deny, State::Released, "0", "", 1, 0, "(0, 0)"},
        {State::Loading, Event::Revoke, State::ReleasePending, "0", "", 1, 1, "(2, 0)"},
    };
    // Each row gets a fresh Program, so no row sees counts or answers left over from another.
    for (const auto &t : table) {
        // Every failure message names the row, for example "requesting + revoke".
        SCOPED_TRACE(std::string(name(t.from)) + " + " + name(t.event));
        Program p;
        enter(p, t.from);
        apply(p, t.event);
        // For example, Requesting + Revoke ends in ReleasePending. The waiting request hears "0",
        // there are 0 loads and 1 unload although nothing was loaded, and the published request
        // stays "(1, 0)".
        EXPECT_EQ(t.to, p.manager->getState());
        EXPECT_EQ(t.setupAnswers, p.setupAnswers);
        EXPECT_EQ(t.eventAnswer, p.eventAnswers);
        EXPECT_EQ(t.loads, p.loads);
        EXPECT_EQ(t.unloads, p.unloads);
        EXPECT_EQ(t.published, publishedRequest(peer.get(), "Renderer"));
        // Only Acquired and Loading count as owning the resources, and only Requesting counts as
        // requesting.
        EXPECT_EQ(t.to == State::Acquired || t.to == State::Loading, p.manager->ownsResources());
        EXPECT_EQ(t.to == State::Requesting, p.manager->isRequestingResources());
    }
}

TEST(AudioResourceManager, RequestsBeyondTheLimitAreRefused)
{
    ArbiterName arbiter;
    Program p(Consumer::Renderer, 2);
    LogLinesCapture log;
    std::string answers;
    p.manager->requestAndDo(p.recordInto(answers));
    p.manager->requestAndDo(p.recordInto(answers));
    // With the limit 2, the second request logs the pending count, and that count is still within
    // the limit.
    EXPECT_TRUE(log.contains("notice AudioResourceManager (Renderer): request for audio resource is pending with 2 "
                             "callbacks"));
    p.manager->requestAndDo(p.recordInto(answers));
    // The refused request is answered false before the call returns, and it is not queued.
    EXPECT_EQ("0", answers) << "the third request is refused at once";
    EXPECT_TRUE(log.contains("error AudioResourceManager (Renderer): too many pending requests, refusing the new one"));
    EXPECT_FALSE(log.containsText("pending with 3"));

    decide("GrantResources");
    p.manager->acquiredResources();
    // The refused request's "0" comes first, then the two waiting requests, in the order they were
    // made, hear "1" once the resources are acquired.
    EXPECT_EQ("011", answers) << "the two waiting requests are answered";
}

TEST(AudioResourceManager, WithoutALimitRequestsQueue)
{
    Program p;
    LogLinesCapture log;
    std::string answers;
    for (int i = 0; i < 5; ++i) {
        p.manager->requestAndDo(p.recordInto(answers));
    }
    EXPECT_TRUE(log.contains("notice AudioResourceManager (Renderer): request for audio resource is pending with 5 "
                             "callbacks"));
    // Calls the manager's deny handler directly instead of over the bus. All five waiting requests
    // hear false, in order.
    p.manager->onDenyResources();
    EXPECT_EQ("00000", answers);
}

TEST(AudioResourceManager, KeepingAndAbandoning)
{
    ArbiterName arbiter;
    CPointer<GDBusConnection> peer = newPeerConnection();
    Program p;
    enter(p, State::Requesting);
    LogLinesCapture log;
    // While only requesting there is nothing to abandon, so nothing is published and nothing is
    // logged.
    p.manager->abandonResources(5);
    EXPECT_EQ("(1, 0)", publishedRequest(peer.get(), "Renderer")) << "nothing to abandon while requesting";
    EXPECT_FALSE(log.containsText("AudioResourceManager")) << log.lines().front();
    EXPECT_FALSE(log.containsText("ConsumerService"));

    decide("GrantResources");
    p.manager->abandonResources(5);
    // After the grant, abandoning publishes state 3 with the 5-second delay, and the manager's own
    // state stays Loading.
    EXPECT_EQ("(3, 5)", publishedRequest(peer.get(), "Renderer"));
    EXPECT_TRUE(log.contains("notice AudioResourceManager (Renderer): Renderer abandons AudioHardware (delay: 5 "
                             "seconds)"));
    EXPECT_EQ(State::Loading, p.manager->getState());

    p.manager->acquiredResources();
    std::string answers;
    p.manager->requestAndDo(p.recordInto(answers));
    EXPECT_EQ("1", answers);
    // The new request is answered true at once because the resources are held, and the published
    // request goes back to owning with no delay.
    EXPECT_EQ("(2, 0)", publishedRequest(peer.get(), "Renderer")) << "asking again withdraws the abandon";
    EXPECT_TRUE(log.contains("notice AudioResourceManager (Renderer): Renderer keeps AudioHardware"));
}

TEST(AudioResourceManager, RequestMadeWhileAnsweringWaitsForTheNextAnswer)
{
    Program p;
    std::string answers;
    // The inner request is made while the first one's answer is being delivered.
    p.manager->requestAndDo([&](bool held) {
        answers += held ? "1" : "0";
        p.manager->requestAndDo(p.recordInto(answers));
    });
    p.manager->onDenyResources();
    // The deny answers only the request that was waiting when it arrived; the inner request keeps
    // the manager in Requesting.
    EXPECT_EQ("0", answers);
    EXPECT_EQ(State::Requesting, p.manager->getState());
    p.manager->onGrantResources();
    p.manager->acquiredResources();
    // The inner request is answered by the next grant and acquire instead.
    EXPECT_EQ("01", answers);
}

TEST(AudioResourceManager, DestroyedManagerAnswersItsWaitingRequestsFalse)
{
    auto p = std::make_unique<Program>();
    std::string answers;
    p->manager->requestAndDo(p->recordInto(answers));
    p->manager->requestAndDo(p->recordInto(answers));
    // Destroying the manager answers both waiting requests false and unloads nothing, because
    // nothing was loaded.
    p->manager.reset();
    EXPECT_EQ("00", answers);
    EXPECT_EQ(0, p->unloads);
}

TEST(AudioResourceManager, CallbackThatDestroysTheManager)
{
    ArbiterName arbiter;
    // Answering: the first answer destroys the manager, the second request still hears once.
    {
        Program p;
        std::string answers;
        p.manager->requestAndDo([&](bool held) {
            answers += held ? "1" : "0";
            p.manager.reset();
        });
        p.manager->requestAndDo(p.recordInto(answers));
        p.manager->onGrantResources();
        p.manager->acquiredResources();
        // The first answer, true, destroys the manager, and the second request still hears once,
        // false, so the answers read "10".
        EXPECT_EQ("10", answers);
        EXPECT_FALSE(p.manager);
    }
    // Revoked while requesting: the refused request destroys the manager, so nothing is unloaded.
    {
        Program p;
        std::string answers;
        p.manager->requestAndDo([&](bool held) {
            answers += held ? "1" : "0";
            p.manager.reset();
        });
        // The revocation arrives over the bus while the request waits; it answers false and
        // destroys the manager before any unload is made.
        decide("RevokeResources");
        EXPECT_EQ("0", answers);
        EXPECT_FALSE(p.manager);
        EXPECT_EQ(0, p.unloads);
    }
    // Released by the program while a request waits: the next request answers the old one first,
    // which destroys the manager; the new request hears false at once.
    {
        Program p;
        std::string answers;
        p.manager->requestAndDo([&](bool held) {
            answers += held ? "1" : "0";
            p.manager.reset();
        });
        p.manager->releasedResources();
        // The raw pointer is kept because p.manager is reset during this call; after the call the
        // pointer must not be used.
        AudioResourceManager *manager = p.manager.get();
        manager->requestAndDo(p.recordInto(answers));
        EXPECT_EQ("00", answers);
        EXPECT_FALSE(p.manager);
    }
}

TEST(AudioResourceManager, OwnerChangesReachTheHandler)
{
    ArbiterName arbiter;
    Program p;
    CPointer<GDBusConnection> bus = systemBus();
    // The call still succeeds with no handler set; the change is simply dropped.
    EXPECT_FALSE(callConsumer(bus.get(), "Renderer", "ConsumerChanged", g_variant_new("(u)", 2u)).error)
        << "dropped without a handler";
    std::vector<Consumer> owners;
    p.manager->setConsumerChangedHandler([&](Consumer owner) { owners.push_back(owner); });
    EXPECT_FALSE(callConsumer(bus.get(), "Renderer", "ConsumerChanged", g_variant_new("(u)", 3u)).error);
    // The value 3 arrives at the handler as Consumer::Bluetooth.
    EXPECT_EQ(std::vector<Consumer>{Consumer::Bluetooth}, owners);
}

// The hardware daemon's side in miniature: one owner at a time; a request while another owns
// revokes the owner and waits for it to release; every change of owner is told to everyone.
class Arbitration
{
public:
    Arbitration()
    {
        for (Consumer consumer : {Consumer::Renderer, Consumer::GoogleCast}) {
            auto client = std::make_unique<ConsumerClient>(
                consumer, [](Consumer) {}, [](Consumer) {},
                [this](Consumer c, const ResourceRequest &request) { onRequest(c, request); });
            client->startWatching();
            m_clients[consumer] = std::move(client);
        }
    }

    // Every request each consumer published, in the order the arbitration saw them.
    std::map<Consumer, std::vector<ResourceRequest>> seen;
    Consumer owner = Consumer::None;

private:
    // A request while another consumer owns revokes that owner and remembers the asker, and a
    // request from the current owner changes nothing. A release from the owner frees the hardware
    // and grants it to the remembered asker.
    void onRequest(Consumer consumer, const ResourceRequest &request)
    {
        seen[consumer].push_back(request);
        if (request.state == ResourceRequest::Requesting) {
            if (owner == Consumer::None) {
                grant(consumer);
            } else if (owner != consumer) {
                // There is only one waiting slot, so a later asker replaces an earlier one.
                m_waiting = consumer;
                m_clients[owner]->revokeResources();
            }
        } else if (request.state == ResourceRequest::Released && consumer == owner) {
            owner = Consumer::None;
            if (m_waiting != Consumer::None) {
                // std::exchange empties the slot before the grant, so the waiting asker is granted
                // once.
                grant(std::exchange(m_waiting, Consumer::None));
            }
        }
    }

    void grant(Consumer consumer)
    {
        // The owner is set before anyone is told, and every client hears the change, the new owner
        // included.
        owner = consumer;
        m_clients[consumer]->grantResources();
        for (auto &entry : m_clients) {
            entry.second->consumerChanged(consumer);
        }
    }

    std::map<Consumer, std::unique_ptr<ConsumerClient>> m_clients;
    Consumer m_waiting = Consumer::None;
};

TEST(AudioResourceManager, TwoProgramsShareTheHardware)
{
    ArbiterName arbiter;
    Arbitration arbitration;
    Program renderer(Consumer::Renderer);
    Program cast(Consumer::GoogleCast);
    std::vector<std::string> heard;
    renderer.manager->setConsumerChangedHandler(
        [&](Consumer owner) { heard.push_back("renderer hears " + HW::getStringFromValue(owner)); });
    cast.manager->setConsumerChangedHandler(
        [&](Consumer owner) { heard.push_back("cast hears " + HW::getStringFromValue(owner)); });
    // Waits until both consumers have published their first request, so later requests are not
    // confused with start-up ones.
    ASSERT_TRUE(runUntil([&] { return arbitration.seen.size() == 2; })) << "both consumers reported";

    // The renderer asks and gets the hardware.
    std::string rendererAnswers;
    renderer.manager->requestAndDo(renderer.recordInto(rendererAnswers));
    ASSERT_TRUE(runUntil([&] { return renderer.loads == 1; }));
    EXPECT_EQ(State::Loading, renderer.manager->getState());
    renderer.manager->acquiredResources();
    EXPECT_EQ("1", rendererAnswers);
    // Both programs hear that the Renderer is the owner.
    ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }));

    // The cast program asks: the renderer is told to let go, and once it has, the cast program
    // gets the hardware.
    std::string castAnswers;
    cast.manager->requestAndDo(cast.recordInto(castAnswers));
    // The cast program's request makes the arbitration revoke the renderer, and the manager
    // answers the revocation with an unload.
    ASSERT_TRUE(runUntil([&] { return renderer.unloads == 1; }));
    EXPECT_EQ(State::ReleasePending, renderer.manager->getState());
    // The cast program gets nothing until the renderer's release reaches the arbitration.
    EXPECT_EQ(0, cast.loads) << "not before the renderer released";
    renderer.manager->releasedResources();
    ASSERT_TRUE(runUntil([&] { return cast.loads == 1; }));
    cast.manager->acquiredResources();
    EXPECT_EQ("1", castAnswers);
    EXPECT_EQ(Consumer::GoogleCast, arbitration.owner);
    ASSERT_TRUE(runUntil([&] { return heard.size() == 4; }));
    // The order follows grant(), which tells the clients in map order for each change of owner.
    EXPECT_EQ((std::vector<std::string>{"renderer hears Renderer", "cast hears Renderer", "renderer hears GoogleCast",
                                        "cast hears GoogleCast"}),
              std::vector<std::string>(heard.begin(), heard.end()));
    EXPECT_EQ(State::Released, renderer.manager->getState());

    // The cast program gives the hardware up after a delay, then keeps it after all.
    cast.manager->abandonResources(5);
    // The abandon with its delay reaches the arbitration as a published request.
    ASSERT_TRUE(
        runUntil([&] { return arbitration.seen[Consumer::GoogleCast].back().state == ResourceRequest::Abandoning; }));
    EXPECT_EQ(5u, arbitration.seen[Consumer::GoogleCast].back().delay);
    // keepResources withdraws the abandon, and the published state goes back to owning.
    cast.manager->keepResources();
    ASSERT_TRUE(
        runUntil([&] { return arbitration.seen[Consumer::GoogleCast].back().state == ResourceRequest::Owning; }));

    // A stranger's grant to the renderer is refused and changes nothing.
    CPointer<GDBusConnection> stranger = newPeerConnection();
    CallResult grant = callConsumer(stranger.get(), "Renderer", "GrantResources");
    // The stranger's connection does not hold the arbiter name, so the manager refuses its grant
    // with AccessDenied.
    ASSERT_TRUE(grant.error);
    EXPECT_EQ("org.freedesktop.DBus.Error.AccessDenied", grant.remoteErrorName());
    EXPECT_EQ(1, renderer.loads);
    EXPECT_EQ(State::Released, renderer.manager->getState());
    // The renderer's published request is still released with no delay, so the refused grant left
    // no trace.
    EXPECT_EQ("(0, 0)", publishedRequest(stranger.get(), "Renderer"));
}

} // namespace
