// Requests to the maker's backend against a scripted HTTP stub on 127.0.0.1: the identity headers,
// the wait the backend asks for with X-MinimumRetryIntervalMS (requests held back and sent once it
// is over, each of them), and the signature against openssl. The test runs as a virtual device.

#include <sonaveracpp/SonaveraBackendHmacCreator.h>
#include <sonaveracpp/SonaveraBackendListener.h>

#include "GlibPoolThreadsEnd.h"
#include "HttpTestSupport.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/Hardware.h>

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvex::Tools;
using HttpTestSupport::StubServer;
using MainLoopTestSupport::runUntil;

namespace
{

const testing::Environment *const s_poolThreadsEnd = testing::AddGlobalTestEnvironment(new GlibPoolThreadsEnd);

// `printf '%s' message | openssl dgst -sha256 -hmac key`: the hex digest.
std::string opensslHmac(const std::string &message, const std::string &key)
{
    const char *argv[] = {
        "/bin/sh",   "-c",   "printf '%s' \"$1\" | openssl dgst -sha256 -hmac \"$2\"", "sh", message.c_str(),
        key.c_str(), nullptr};
    gchar *out = nullptr;
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                      &status, nullptr)) {
        return std::string();
    }
    std::string line(out ? out : "");
    g_free(out);
    const size_t at = line.find("= ");
    return at == std::string::npos ? std::string() : line.substr(at + 2, 64);
}

// The requests that reached the stub for exactly this path (with query).
std::vector<nlohmann::json> requestsFor(const StubServer &stub, const std::string &path)
{
    std::vector<nlohmann::json> found;
    for (const nlohmann::json &request : stub.requests()) {
        if (request["path"] == path) {
            found.push_back(request);
        }
    }
    return found;
}

class BackendListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_stub = std::make_unique<StubServer>(m_folder);
        m_stub->setReplies(nlohmann::json::object());
    }

    void TearDown() override
    {
        m_stub.reset();
        Http::shutdownAllConnections();
        MainLoopTestSupport::drain();
    }

    // A reply of 200 for the path, asking for a wait of the given text (none when empty).
    void replyWithWait(const std::string &path, const std::string &wait)
    {
        nlohmann::json reply = {{"body", "ok"}, {"contentType", "text/plain"}};
        if (!wait.empty()) {
            reply["headers"] = nlohmann::json::array(
                {nlohmann::json::array({Http::SonaveraBackendListener::c_retryIntervalHeader, wait})});
        }
        m_stub->setReplies({{path, reply}});
    }

    // Sends one request and waits for its reply.
    void roundTrip(Http::SonaveraBackendListener &listener, const std::string &path)
    {
        bool answered = false;
        ASSERT_TRUE(listener.retrieveURL("GET", m_stub->url(path), [&](Http::DocumentPointer) { answered = true; }));
        ASSERT_TRUE(runUntil([&] { return answered; }));
    }

    HttpTestSupport::ScratchFolder m_scratch{"backend"};
    const std::string &m_folder = m_scratch.path();
    std::unique_ptr<StubServer> m_stub;
};

} // namespace

TEST(BackendHmacTest, SignatureIsTheHmacOfBothPartsUnderKeyPartAndConstant)
{
    const std::string constant = SonaveraBackendHmacCreator::getKeyConstant();
    EXPECT_EQ(constant.size(), 25u);
    EXPECT_EQ(SonaveraBackendHmacCreator("a", "b", "k").createHmac(), opensslHmac("a:b", "k:" + constant));
    EXPECT_EQ(SonaveraBackendHmacCreator("device 1", "2026-12-13T02:00:00Z", "secret part").createHmac(),
              opensslHmac("device 1:2026-12-13T02:00:00Z", "secret part:" + constant));

    SonaveraBackendHmacCreator::setKeyConstant("a constant of our own....");
    EXPECT_EQ(SonaveraBackendHmacCreator("a", "b", "k").createHmac(),
              opensslHmac("a:b", "k:a constant of our own...."));
    SonaveraBackendHmacCreator::setKeyConstant("");
    EXPECT_EQ(SonaveraBackendHmacCreator::getKeyConstant(), constant);
}

TEST_F(BackendListenerTest, RequestsCarryTheDeviceHeadersWithoutReplacingTheRequestersOwn)
{
    ASSERT_TRUE(Hardware::isRunningVirtualised());
    Http::SonaveraBackendListener listener;
    bool answered = false;
    ASSERT_TRUE(listener.retrieveURL(
        "POST", m_stub->url("/identity?x=1"), [&](Http::DocumentPointer) { answered = true; }, "body",
        {{"X-DeviceId", "own id"}, {"x-systemid", "lower case"}}, "text/plain"));
    ASSERT_TRUE(runUntil([&] { return answered; }));
    ASSERT_EQ(requestsFor(*m_stub, "/identity?x=1").size(), 1u);
    const nlohmann::json request = requestsFor(*m_stub, "/identity?x=1")[0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["body"], "body");

    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto &header : request["headers"]) {
        headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
    }
    auto has = [&](const std::string &name, const std::string &value) {
        return std::find(headers.begin(), headers.end(), std::make_pair(name, value)) != headers.end();
    };
    EXPECT_TRUE(has("X-DeviceId", "own id"));
    EXPECT_EQ(StubServer::headerValues(request, "X-DeviceId").size(), 1u);
    // Names are compared byte for byte: the lower-case one is the requester's, the other is added.
    EXPECT_TRUE(has("x-systemid", "lower case"));
    EXPECT_TRUE(has("X-SystemId", Hardware::getSystemId()));
    EXPECT_TRUE(has("X-FirmwareVersion", Hardware::getFirmwareVersion()));
    EXPECT_TRUE(has("X-Model", Hardware::getModel()));
    EXPECT_TRUE(has("X-TestScope", "virtual-device"));
    EXPECT_EQ(StubServer::headerValues(request, "User-Agent").size(), 1u);
}

TEST_F(BackendListenerTest, RequestsHeldBackByOneWaitAreEachSentOnceItIsOver)
{
    Http::SonaveraBackendListener listener;
    // Long enough for the calls below to fall inside it even on a busy machine; checked below.
    replyWithWait("/resource", "3000");
    roundTrip(listener, "/resource?first");

    // The query is not part of the resource: both are held back.
    const Http::SonaveraBackendListener::RetrieveResult refused =
        listener.retrieveURLWithoutAutomaticRetry("GET", m_stub->url("/resource?asked"), nullptr);
    EXPECT_FALSE(refused.started);
    EXPECT_GT(refused.blockedUntil, g_get_monotonic_time());

    replyWithWait("/resource", "");
    std::vector<std::string> answered;
    for (const char *path : {"/resource?a=1", "/resource?a=2"}) {
        EXPECT_TRUE(listener.retrieveURL("GET", m_stub->url(path), [&answered, path](Http::DocumentPointer document) {
            EXPECT_EQ(document->status, 200);
            answered.push_back(path);
        }));
    }
    // Held back only when the calls came while the wait still ran.
    if (g_get_monotonic_time() < refused.blockedUntil) {
        EXPECT_EQ(listener.getPendingRetryCount(), 2u);
        EXPECT_TRUE(requestsFor(*m_stub, "/resource?a=1").empty());
    }

    ASSERT_TRUE(runUntil([&] { return answered.size() == 2; }));
    EXPECT_EQ(requestsFor(*m_stub, "/resource?a=1").size(), 1u);
    EXPECT_EQ(requestsFor(*m_stub, "/resource?a=2").size(), 1u);
    EXPECT_TRUE(requestsFor(*m_stub, "/resource?asked").empty());
    EXPECT_EQ(listener.getPendingRetryCount(), 0u);
}

TEST_F(BackendListenerTest, LongWaitsDoNotWrap)
{
    Http::SonaveraBackendListener listener;
    // Above 4294967 ms a 32-bit count of microseconds would wrap into a short wait.
    replyWithWait("/long", "5000000");
    roundTrip(listener, "/long");
    const gint64 now = g_get_monotonic_time();
    const auto result = listener.retrieveURLWithoutAutomaticRetry("GET", m_stub->url("/long?again"), nullptr);
    EXPECT_FALSE(result.started);
    EXPECT_GT(result.blockedUntil - now, gint64(4294967) * 1000);

    // A wait that is not a positive number holds nothing back.
    replyWithWait("/short", "-5");
    roundTrip(listener, "/short");
    replyWithWait("/unreadable", "soon");
    roundTrip(listener, "/unreadable");
    EXPECT_TRUE(listener.retrieveURLWithoutAutomaticRetry("GET", m_stub->url("/short?again"), nullptr).started);
    EXPECT_TRUE(listener.retrieveURLWithoutAutomaticRetry("GET", m_stub->url("/unreadable?again"), nullptr).started);
}

TEST_F(BackendListenerTest, DestroyingTheListenerDropsItsPendingRetries)
{
    replyWithWait("/gone", "200");
    {
        Http::SonaveraBackendListener first;
        roundTrip(first, "/gone?set");
    }
    replyWithWait("/gone", "");
    bool calledBack = false;
    {
        Http::SonaveraBackendListener doomed;
        EXPECT_TRUE(
            doomed.retrieveURL("GET", m_stub->url("/gone?a=1"), [&](Http::DocumentPointer) { calledBack = true; }));
        EXPECT_EQ(doomed.getPendingRetryCount(), 1u);
    }
    // A second request after the same wait is the barrier: once it is in, the first would have been too.
    Http::SonaveraBackendListener second;
    bool answered = false;
    EXPECT_TRUE(second.retrieveURL("GET", m_stub->url("/gone?a=2"), [&](Http::DocumentPointer) { answered = true; }));
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_TRUE(requestsFor(*m_stub, "/gone?a=1").empty());
    EXPECT_FALSE(calledBack);

    // Nothing starts a request the client cannot make, and nothing is scheduled for it.
    EXPECT_FALSE(second.retrieveURL("GET", "not a uri", nullptr));
    EXPECT_EQ(second.getPendingRetryCount(), 0u);
}
