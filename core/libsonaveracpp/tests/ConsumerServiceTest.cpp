// ctest: private-bus
// A playback program's consumer object on the private system bus: its names, the request values
// the owner publishes, the hardware daemon's decisions and their order against the owner's slots,
// and the refusal of decisions from anyone but the owner of the hardware daemon's name.

#include "ClientTestSupport.h"

#include <sonaveracpp/ConsumerService.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ClientTestSupport;
using namespace DbusTestSupport;
using namespace Morvex;
using Morvex::HW::ConsumerService;
using Morvex::HW::Resource::Consumer;
using Morvex::Tools::Connection;

namespace
{

// A consumer service for Renderer, on the bus, with the test holding the hardware daemon's name.
struct Fixture {
    // Declared first, so the daemon's name is held before the service is built and let go only
    // after the service and the connections are destroyed.
    ArbiterName arbiter;
    // Decisions sent on this connection are accepted by the service in the tests below, while the
    // same calls sent on peer are refused.
    CPointer<GDBusConnection> bus = systemBus();
    // A second connection that does not own the daemon's name; it reads the published request and
    // plays the refused caller.
    CPointer<GDBusConnection> peer = newPeerConnection();
    // Held by pointer so that a slot can destroy the service while one of its calls is running,
    // which two tests do through reset().
    std::unique_ptr<ConsumerService> service;
    // Filled by the slots that listen() connects, in the order the signals are emitted.
    std::vector<std::string> events;
    // Keeps every connection made by listen() for the lifetime of the fixture.
    std::vector<Connection> connections;

    // The constructor claims the consumer's well-known name; waiting for it keeps a test's calls
    // from being sent before the service can be reached.
    Fixture() : service(std::make_unique<ConsumerService>(Consumer::Renderer))
    {
        EXPECT_TRUE(waitForName("com.sonavera.consumer.Renderer"));
    }

    // Connects one slot to each of the four signals; a test can then compare the whole events
    // sequence, and an owner change records the consumer's string form, such as "owner Bluetooth".
    void listen()
    {
        connections.push_back(service->granted.connect([this] { events.push_back("granted"); }));
        connections.push_back(service->revoked.connect([this] { events.push_back("revoked"); }));
        connections.push_back(service->denied.connect([this] { events.push_back("denied"); }));
        connections.push_back(service->consumerChanged.connect(
            [this](Consumer owner) { events.push_back("owner " + HW::getStringFromValue(owner)); }));
    }

    // Reads the ResourceRequestState property through peer and prints it as "(state, delay)", for
    // example "(3, 7)" after abandonResources(7).
    std::string published() { return publishedRequest(peer.get(), "Renderer"); }
};

TEST(ConsumerService, OwnsItsNameAndStartsReleased)
{
    ArbiterName arbiter;
    LogLinesCapture log;
    ConsumerService service(Consumer::SpotifySingleRoom);
    ASSERT_TRUE(waitForName("com.sonavera.consumer.SpotifySingleRoom"));
    CPointer<GDBusConnection> peer = newPeerConnection();
    // A new service publishes "(0, 0)", the Released state with no delay.
    EXPECT_EQ("(0, 0)", publishedRequest(peer.get(), "SpotifySingleRoom"));
    EXPECT_EQ(ResourceRequest::Released, service.getResourceRequestState());
    EXPECT_TRUE(log.contains("info ConsumerService at /com/sonavera/consumer/SpotifySingleRoom"));
}

TEST(ConsumerService, ConsumerWithoutANameHasNoService)
{
    // Consumer 42 has no name, so the constructor throws instead of building a service.
    EXPECT_THROW(ConsumerService(static_cast<Consumer>(42)), std::out_of_range);
}

TEST(ConsumerService, OwnerOperationsPublishTheirValues)
{
    // Each case pairs an owner call with the pair it publishes, the state it then reports and the
    // first log line it writes.
    struct Case {
        std::function<void(ConsumerService &)> operation;
        const char *published;
        ResourceRequest::State state;
        const char *logLine;
    };
    // The cases run in order on one service, so each starts from the state the previous one left;
    // abandonResources(0) still publishes Abandoning, only with a zero delay.
    const Case cases[] = {
        {[](ConsumerService &s) { s.requestResources(); }, "(1, 0)", ResourceRequest::Requesting,
         "info ConsumerService (Renderer) requests resource"},
        {[](ConsumerService &s) { s.keepResources(); }, "(2, 0)", ResourceRequest::Owning,
         "info ConsumerService (Renderer) keeps resource"},
        {[](ConsumerService &s) { s.abandonResources(7); }, "(3, 7)", ResourceRequest::Abandoning,
         "info ConsumerService (Renderer) abandons resource (delay: 7 seconds)"},
        {[](ConsumerService &s) { s.abandonResources(0); }, "(3, 0)", ResourceRequest::Abandoning,
         "info ConsumerService (Renderer) abandons resource (delay: 0 seconds)"},
        {[](ConsumerService &s) { s.releaseResources(); }, "(0, 0)", ResourceRequest::Released,
         "info ConsumerService (Renderer) released resource"},
    };
    Fixture f;
    for (const auto &c : cases) {
        // A new capture for each case makes the operation's own line index 0 and the property
        // write index 1.
        LogLinesCapture log;
        c.operation(*f.service);
        EXPECT_EQ(c.published, f.published()) << c.logLine;
        EXPECT_EQ(c.state, f.service->getResourceRequestState()) << c.logLine;
        // Guards the two indexed reads that follow.
        ASSERT_GE(log.lines().size(), 2u);
        EXPECT_EQ(c.logLine, log.lines()[0]);
        EXPECT_EQ(std::string("info ConsumerService (Renderer): setting resource request property to ") +
                      ResourceRequest::getStateString(c.state),
                  log.lines()[1]);
    }
}

TEST(ConsumerService, DecisionsOfTheHardwareDaemon)
{
    Fixture f;
    f.listen();
    LogLinesCapture log;

    // Granted without having asked: still owning.
    CallResult grant = callConsumer(f.bus.get(), "Renderer", "GrantResources");
    EXPECT_FALSE(grant.error) << grant.errorMessage();
    EXPECT_EQ("(2, 0)", f.published());

    CallResult revoke = callConsumer(f.bus.get(), "Renderer", "RevokeResources");
    EXPECT_FALSE(revoke.error) << revoke.errorMessage();
    EXPECT_EQ("(2, 0)", f.published()) << "a revocation leaves the value to the owner";
    // Releasing here makes the request below start again from "(0, 0)".
    f.service->releaseResources();

    f.service->requestResources();
    CallResult deny = callConsumer(f.bus.get(), "Renderer", "DenyResources");
    EXPECT_FALSE(deny.error) << deny.errorMessage();
    // The denial puts the published value back to Released although the owner had requested.
    EXPECT_EQ("(0, 0)", f.published());

    // The test expects consumer value 3 to be reported as Bluetooth, both to the slot and in the
    // log.
    CallResult changed = callConsumer(f.bus.get(), "Renderer", "ConsumerChanged", g_variant_new("(u)", 3u));
    EXPECT_FALSE(changed.error) << changed.errorMessage();

    // One event per accepted call, in the order of the calls.
    EXPECT_EQ((std::vector<std::string>{"granted", "revoked", "denied", "owner Bluetooth"}), f.events);
    for (const char *line : {
             "info ConsumerService (Renderer) was granted resource",
             "info ConsumerService (Renderer) was revoked resource",
             "info ConsumerService (Renderer) was denied resource",
             "info ConsumerService (Renderer): resource owner changed: Bluetooth",
         }) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST(ConsumerService, DecisionsFromAnyoneButTheHardwareDaemonAreRefused)
{
    Fixture f;
    f.listen();
    f.service->requestResources();
    LogLinesCapture log;
    // parameters builds the arguments only when the call is made, so each call gets a value of its
    // own; the captureless lambdas convert to the function pointer.
    struct Call {
        const char *method;
        GVariant *(*parameters)();
    };
    const Call calls[] = {
        {"GrantResources", [] { return static_cast<GVariant *>(nullptr); }},
        {"RevokeResources", [] { return static_cast<GVariant *>(nullptr); }},
        {"DenyResources", [] { return static_cast<GVariant *>(nullptr); }},
        {"ConsumerChanged", [] { return g_variant_new("(u)", 1u); }},
    };
    for (const auto &call : calls) {
        // peer does not own the daemon's name, so every one of these calls must be refused.
        CallResult result = callConsumer(f.peer.get(), "Renderer", call.method, call.parameters());
        ASSERT_TRUE(result.error) << call.method;
        EXPECT_EQ("org.freedesktop.DBus.Error.AccessDenied", result.remoteErrorName()) << call.method;
        EXPECT_EQ(std::string("Only the owner of com.sonavera.chassisd may call ") + call.method,
                  result.errorMessage());
    }
    // No slot ran, and the requestResources() made before the calls still stands as "(1, 0)".
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ("(1, 0)", f.published());
    // The text after the colon is the caller's unique bus name, which changes from run to run,
    // hence the prefix match.
    EXPECT_TRUE(log.containsText("warning ConsumerService (Renderer): refused GrantResources from :"));
}

TEST(ConsumerService, DecisionsAreRefusedWhileNobodyOwnsTheDaemonName)
{
    // No ArbiterName is created here, so nobody owns the daemon's name.
    ConsumerService service(Consumer::GoogleCast);
    ASSERT_TRUE(waitForName("com.sonavera.consumer.GoogleCast"));
    bool granted = false;
    Connection connection = service.granted.connect([&] { granted = true; });
    CPointer<GDBusConnection> bus = systemBus();
    // Even the system-bus connection is refused while no one owns the name.
    CallResult result = callConsumer(bus.get(), "GoogleCast", "GrantResources");
    ASSERT_TRUE(result.error);
    EXPECT_EQ("org.freedesktop.DBus.Error.AccessDenied", result.remoteErrorName());
    EXPECT_FALSE(granted);
    // The refused grant leaves the state as the constructor set it.
    EXPECT_EQ(ResourceRequest::Released, service.getResourceRequestState());
}

TEST(ConsumerService, SlotsRunBetweenTheServiceWrites)
{
    Fixture f;
    // A slot of the denied signal asks again: the deny handler's (0, 0) comes afterwards.
    Connection denied = f.service->denied.connect([&] { f.service->requestResources(); });
    // A slot of the granted signal lets go at once: the grant's (2, 0) came before.
    Connection granted = f.service->granted.connect([&] { f.service->releaseResources(); });

    f.service->requestResources();
    EXPECT_FALSE(callConsumer(f.bus.get(), "Renderer", "DenyResources").error);
    EXPECT_EQ("(0, 0)", f.published());

    EXPECT_FALSE(callConsumer(f.bus.get(), "Renderer", "GrantResources").error);
    EXPECT_EQ("(0, 0)", f.published());
}

TEST(ConsumerService, CallsWithoutSlotsAreAnswered)
{
    Fixture f;
    // No slot is connected, yet each decision is still answered without error.
    for (const char *method : {"GrantResources", "RevokeResources", "DenyResources"}) {
        CallResult result = callConsumer(f.bus.get(), "Renderer", method);
        EXPECT_FALSE(result.error) << method << ": " << result.errorMessage();
    }
    // Value 0 names a known consumer, so the change is accepted.
    CallResult changed = callConsumer(f.bus.get(), "Renderer", "ConsumerChanged", g_variant_new("(u)", 0u));
    EXPECT_FALSE(changed.error) << changed.errorMessage();
    // Grant publishes Owning, revoke leaves the value alone and deny sets Released again.
    EXPECT_EQ("(0, 0)", f.published()) << "granted, then denied";
}

TEST(ConsumerService, OwnerChangeToAnUnknownConsumerIsRefused)
{
    Fixture f;
    f.listen();
    LogLinesCapture log;
    // 77 names no consumer; the call is answered with InvalidArgs, no slot runs and a warning
    // names the value.
    CallResult result = callConsumer(f.bus.get(), "Renderer", "ConsumerChanged", g_variant_new("(u)", 77u));
    ASSERT_TRUE(result.error);
    EXPECT_EQ("org.freedesktop.DBus.Error.InvalidArgs", result.remoteErrorName());
    EXPECT_TRUE(f.events.empty());
    EXPECT_TRUE(log.contains("warning ConsumerService (Renderer): resource owner changed to unknown consumer 77"));

    // Undefined travels as 4294967295 and is a consumer.
    CallResult undefined = callConsumer(f.bus.get(), "Renderer", "ConsumerChanged", g_variant_new("(u)", 4294967295u));
    EXPECT_FALSE(undefined.error) << undefined.errorMessage();
    // Only the accepted change reached a slot.
    EXPECT_EQ(std::vector<std::string>{"owner Undefined"}, f.events);
}

TEST(ConsumerService, SlotMayDestroyTheService)
{
    Fixture f;
    // The slot destroys the service from inside the handling of DenyResources.
    Connection denied = f.service->denied.connect([&] { f.service.reset(); });
    CallResult result = callConsumer(f.bus.get(), "Renderer", "DenyResources");
    // The caller still gets its reply, although the service is gone by the time it arrives.
    EXPECT_FALSE(result.error) << result.errorMessage();
    EXPECT_FALSE(f.service);
}

TEST(ConsumerService, CallArrivingAsTheServiceGoesIsStillAnswered)
{
    Fixture f;
    Connection denied = f.service->denied.connect([&] { f.service.reset(); });
    // Both calls reach the service before the bus names the caller of the first; the second is
    // still being checked when the first one's slot destroys the service.
    CallResult results[2];
    // Both calls are sent without waiting, so they are in flight at the same time.
    const char *methods[2] = {"DenyResources", "GrantResources"};
    for (int i = 0; i < 2; ++i) {
        g_dbus_connection_call(
            f.bus.get(), "com.sonavera.consumer.Renderer", "/com/sonavera/consumer/Renderer", "com.sonavera.consumer",
            methods[i], nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject *source, GAsyncResult *res, gpointer data) {
                // Stores the reply or the error in the CallResult passed with the call and marks
                // it done; results stays alive because runUntil waits for both.
                auto *r = static_cast<CallResult *>(data);
                r->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, r->error.assign()));
                r->done = true;
            },
            &results[i]);
    }
    ASSERT_TRUE(runUntil([&] { return results[0].done && results[1].done; }));
    EXPECT_FALSE(results[0].error) << results[0].errorMessage();
    // The second call is answered with an error instead of being left without a reply.
    ASSERT_TRUE(results[1].error);
    EXPECT_EQ("The consumer service is shutting down", results[1].errorMessage());
    EXPECT_FALSE(f.service);
}

} // namespace
