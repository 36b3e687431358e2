// ctest: private-bus
// The hardware daemon's view of a consumer, following a real consumer service on the private
// system bus: appearing and vanishing, the request states it reports, the decisions it sends,
// and calls that go nowhere or are cut off.

#include "ClientTestSupport.h"

#include <sonaveracpp/ConsumerClient.h>
#include <sonaveracpp/ConsumerService.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ClientTestSupport;
using namespace DbusTestSupport;
using namespace Morvex;
using Morvex::HW::ConsumerClient;
using Morvex::HW::ConsumerService;
using Morvex::HW::Resource::Consumer;
using Morvex::Tools::Connection;

namespace
{

// A client of Renderer that writes down what it is told, e.g. "appeared Renderer" and
// "request Renderer 2 0".
struct RecordingClient {
    // Each callback appends one line here, in arrival order; request lines carry the state, then
    // the delay.
    std::vector<std::string> events;
    // Held by pointer so that a test can destroy the client while a call is in flight.
    std::unique_ptr<ConsumerClient> client;

    // The callbacks capture this, so they write into this object's events.
    explicit RecordingClient(Consumer consumer = Consumer::Renderer)
    {
        client = std::make_unique<ConsumerClient>(
            consumer, [this](Consumer c) { events.push_back("appeared " + HW::getStringFromValue(c)); },
            [this](Consumer c) { events.push_back("vanished " + HW::getStringFromValue(c)); },
            [this](Consumer c, const ResourceRequest &request) {
                events.push_back("request " + HW::getStringFromValue(c) + " " + std::to_string(request.state) + " " +
                                 std::to_string(request.delay));
            });
    }

    // Fails the test unless at least count events arrive while runUntil runs, then calls drain()
    // before the caller compares the events.
    void waitForEvents(size_t count)
    {
        ASSERT_TRUE(runUntil([&] { return events.size() >= count; }));
        drain();
    }
};

// The consumer side, as a playback program has it, recording the decisions it hears.
struct RecordingService {
    ConsumerService service;
    std::vector<std::string> decisions;
    std::vector<Connection> connections;

    // Records the four decision signals, and waits until the consumer's bus name is owned, so that
    // clients created afterwards can see it.
    explicit RecordingService(Consumer consumer = Consumer::Renderer) : service(consumer)
    {
        connections.push_back(service.granted.connect([this] { decisions.push_back("granted"); }));
        connections.push_back(service.revoked.connect([this] { decisions.push_back("revoked"); }));
        connections.push_back(service.denied.connect([this] { decisions.push_back("denied"); }));
        connections.push_back(service.consumerChanged.connect(
            [this](Consumer owner) { decisions.push_back("owner " + HW::getStringFromValue(owner)); }));
        EXPECT_TRUE(waitForName(HW::getConsumerBusName(consumer)));
    }
};

TEST(ConsumerClient, ConsumerAlreadyOwningIsReportedOnceAfterItAppears)
{
    RecordingService consumer;
    // The consumer holds its resources before the client watches, so the first report is state 2;
    // syncWithBus before the check shows that it is not reported twice.
    consumer.service.keepResources();
    RecordingClient recorder;
    recorder.client->startWatching();
    recorder.waitForEvents(2);
    syncWithBus();
    EXPECT_EQ((std::vector<std::string>{"appeared Renderer", "request Renderer 2 0"}), recorder.events);
}

TEST(ConsumerClient, FollowsTheRequestStateAndTheConsumersComingAndGoing)
{
    RecordingClient recorder(Consumer::GoogleCast);
    // Watching starts before any consumer exists, so the consumer's appearance comes with its
    // initial state, 0 0.
    recorder.client->startWatching();
    LogLinesCapture log;
    auto consumer = std::make_unique<RecordingService>(Consumer::GoogleCast);
    recorder.waitForEvents(2);
    EXPECT_EQ((std::vector<std::string>{"appeared GoogleCast", "request GoogleCast 0 0"}), recorder.events);

    consumer->service.requestResources();
    recorder.waitForEvents(3);
    consumer->service.requestResources(); // unchanged: no report
    // The repeated request made no event, so the fourth event is this abandon, with delay 5.
    consumer->service.abandonResources(5);
    recorder.waitForEvents(4);
    EXPECT_EQ("request GoogleCast 1 0", recorder.events[2]);
    EXPECT_EQ("request GoogleCast 3 5", recorder.events[3]);
    EXPECT_TRUE(log.contains("info ConsumerClient GoogleCast: resource request state changed to abandoning"));

    // Destroying the consumer service reports it as vanished and leaves the client without a
    // proxy.
    consumer.reset();
    recorder.waitForEvents(5);
    EXPECT_EQ("vanished GoogleCast", recorder.events[4]);
    EXPECT_FALSE(recorder.client->hasProxy());
}

TEST(ConsumerClient, SendsTheDecisionsOfTheArbitration)
{
    // Unlike RefusedDecisionIsLogged, which has no ArbiterName and is refused with AccessDenied,
    // this case expects the consumer to accept every decision.
    ArbiterName arbiter;
    RecordingService consumer;
    RecordingClient recorder;
    recorder.client->startWatching();
    recorder.waitForEvents(2);
    LogLinesCapture log;

    // The decisions are made through the ResourceConsumer interface; the consumer then hears them
    // in the order sent.
    ResourceConsumer &arbitrated = *recorder.client;
    arbitrated.grantResources();
    recorder.waitForEvents(3);
    EXPECT_EQ("request Renderer 2 0", recorder.events[2]) << "the grant's (2, 0) comes back as a report";
    arbitrated.revokeResources();
    arbitrated.denyResources();
    arbitrated.consumerChanged(Consumer::Bluetooth);
    ASSERT_TRUE(runUntil([&] { return consumer.decisions.size() == 4; }));
    EXPECT_EQ((std::vector<std::string>{"granted", "revoked", "denied", "owner Bluetooth"}), consumer.decisions);
    for (const char *line : {
             "info ConsumerClient: granting resources to Renderer",
             "info ConsumerClient: revoking resources from Renderer",
             "info ConsumerClient: denying resources to Renderer",
             "info ConsumerClient: resource owner changed: Bluetooth",
             "info DbusMethodInvoker: trying to invoke D-Bus method sonavera_consumer_dbus_call_consumer_changed",
         }) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    // The deny is reported back with state 0 and delay 0.
    recorder.waitForEvents(4);
    EXPECT_EQ("request Renderer 0 0", recorder.events[3]) << "and the deny's (0, 0)";
}

TEST(ConsumerClient, RefusedDecisionIsLogged)
{
    // Without the hardware daemon's name the consumer refuses.
    RecordingService consumer;
    RecordingClient recorder;
    recorder.client->startWatching();
    recorder.waitForEvents(2);
    LogLinesCapture log;
    recorder.client->grantResources();
    // The refusal arrives asynchronously, so the test waits for the warning and checks that no
    // decision reached the consumer.
    ASSERT_TRUE(runUntil([&] { return log.containsText("ConsumerClient: granting resources failed:"); }));
    EXPECT_TRUE(log.containsText("warning ConsumerClient: granting resources failed: "
                                 "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_TRUE(consumer.decisions.empty());
}

TEST(ConsumerClient, DecisionForAnAbsentConsumerIsNotSent)
{
    RecordingClient recorder;
    recorder.client->startWatching();
    LogLinesCapture log;
    // No consumer ever appears, so the grant is logged and then dropped for lack of a proxy,
    // producing exactly three log lines and no events.
    recorder.client->grantResources();
    EXPECT_EQ((std::vector<std::string>{
                  "info ConsumerClient: granting resources to Renderer",
                  "info DbusMethodInvoker: trying to invoke D-Bus method sonavera_consumer_dbus_call_grant_resources",
                  "warning DbusMethodInvoker: proxy unavailable for method sonavera_consumer_dbus_call_grant_resources",
              }),
              log.lines());
    EXPECT_TRUE(recorder.events.empty());
}

TEST(ConsumerClient, ClientDestroyedWithACallInFlightReportsNothing)
{
    ArbiterName arbiter;
    RecordingService consumer;
    RecordingClient recorder;
    recorder.client->startWatching();
    recorder.waitForEvents(2);
    LogLinesCapture log;
    recorder.client->grantResources();
    // The grant still reaches the consumer after the client is gone, but nothing is logged as
    // failed, and no callback runs.
    recorder.client.reset();
    ASSERT_TRUE(runUntil([&] { return consumer.decisions.size() == 1; }));
    syncWithBus();
    EXPECT_FALSE(log.containsText("failed"));
    EXPECT_EQ(2u, recorder.events.size()) << "no callback after destruction";
}

TEST(ConsumerClient, ConsumerWithoutANameHasNoClient)
{
    // 9 is cast to a Consumer that has no bus name, and the constructor throws std::out_of_range.
    EXPECT_THROW(
        ConsumerClient(
            static_cast<Consumer>(9), [](Consumer) {}, [](Consumer) {}, [](Consumer, const ResourceRequest &) {}),
        std::out_of_range);
}

} // namespace
