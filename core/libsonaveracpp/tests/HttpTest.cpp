// The HTTP client against real peers on loopback: a Python server that counts what reaches it,
// openssl s_server with a self-signed certificate, a closed port and a name that cannot be
// resolved (inside the test's own network namespace, so the lookup goes nowhere).
// ctest: net

#include <sonaveracpp/Http.h>

#include "GlibPoolThreadsEnd.h"
#include "HttpTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Threading.h>
#include <sonaveracpp/Tracer.h>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Morvex::Tools;
using HttpTestSupport::Peer;
using HttpTestSupport::TestServer;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;

namespace
{

const testing::Environment *const s_poolThreadsEnd = testing::AddGlobalTestEnvironment(new GlibPoolThreadsEnd);

// One call of a requester's callback, with the document's state at that moment.
struct Delivery {
    Http::DocumentPointer document;
    int jobId;
    int status;
    std::string content;
};

// Records what its callback receives. The record outlives the requester, so that a delivery
// that comes after a test body ended (shutdownAllConnections in TearDown) lands safely.
class Requester
{
public:
    Http::RetrieveCallback callback()
    {
        auto deliveries = m_deliveries;
        return [deliveries](Http::DocumentPointer document, int jobId) {
            deliveries->push_back({document, jobId, document->status, document->content});
        };
    }
    const std::vector<Delivery> &deliveries() const { return *m_deliveries; }
    bool waitForDelivery(size_t count = 1)
    {
        return runUntil([&] { return m_deliveries->size() >= count; });
    }

private:
    std::shared_ptr<std::vector<Delivery>> m_deliveries = std::make_shared<std::vector<Delivery>>();
};

class HttpClientTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Http::shutdownAllConnections();
        MainLoopTestSupport::drain();
    }

    // A plain GET that also serves as a barrier: once its answer is in, the server has printed
    // every request that reached it before.
    void roundTrip(TestServer &server, const std::string &path)
    {
        Requester requester;
        ASSERT_GT(Http::retrieveURLAsync(server.url(path), requester.callback()), 0);
        ASSERT_TRUE(requester.waitForDelivery());
        ASSERT_TRUE(server.waitForHits(path, 1));
    }

    LogLinesCapture m_log;
};

} // namespace

TEST_F(HttpClientTest, IdenticalPendingRequestsShareOneNetworkRequest)
{
    TestServer server;
    Requester first;
    Requester second;
    const int firstId = Http::retrieveURLAsync(server.url("/doc?a=1"), first.callback());
    const int secondId = Http::retrieveURLAsync(server.url("/doc?a=1"), second.callback());
    ASSERT_GT(firstId, 0);
    ASSERT_GT(secondId, firstId);
    ASSERT_TRUE(second.waitForDelivery());
    ASSERT_EQ(first.deliveries().size(), 1u);
    ASSERT_EQ(second.deliveries().size(), 1u);
    EXPECT_EQ(first.deliveries()[0].jobId, firstId);
    EXPECT_EQ(second.deliveries()[0].jobId, secondId);
    EXPECT_EQ(first.deliveries()[0].document, second.deliveries()[0].document);

    const Http::WebDocument &document = *first.deliveries()[0].document;
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.content, "document /doc?a=1");
    EXPECT_EQ(document.contentType, "text/plain");
    EXPECT_EQ(document.uri, server.url("/doc?a=1"));
    EXPECT_EQ(document.getHeader("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(document.getHeader("content-type"), "");
    EXPECT_EQ(document.expiresAt, 0);

    roundTrip(server, "/doc?barrier");
    EXPECT_EQ(server.hits("/doc?a=1"), 1);
}

TEST_F(HttpClientTest, RequestsThatDifferInHeadersOrBodyAreNotJoined)
{
    TestServer server;
    struct Case {
        const char *name;
        Http::HeaderList firstHeaders, secondHeaders;
        const char *firstBody, *secondBody;
    } cases[] = {
        {"header order", {{"A", "1"}, {"B", "2"}}, {{"B", "2"}, {"A", "1"}}, "", ""},
        {"header value", {{"A", "1"}}, {{"A", "2"}}, "", ""},
        {"header name case", {{"A", "1"}}, {{"a", "1"}}, "", ""},
        {"body", {}, {}, "one", "two"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/doc?case=" + std::to_string(n++);
        Requester first;
        Requester second;
        ASSERT_GT(Http::retrieveURLAsync(server.url(path), first.callback(), -1, 0, c.firstBody, c.firstHeaders), 0);
        ASSERT_GT(Http::retrieveURLAsync(server.url(path), second.callback(), -1, 0, c.secondBody, c.secondHeaders), 0);
        ASSERT_TRUE(first.waitForDelivery());
        ASSERT_TRUE(second.waitForDelivery());
        EXPECT_NE(first.deliveries()[0].document, second.deliveries()[0].document);
        EXPECT_TRUE(server.waitForHits(path, 2));
    }
}

TEST_F(HttpClientTest, CachedDocumentIsDeliveredFromTheMainLoopWithoutANetworkRequest)
{
    TestServer server;
    Requester first;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?cached"), first.callback(), -1, 30), 0);
    ASSERT_TRUE(first.waitForDelivery());
    const time_t expiresAt = first.deliveries()[0].document->expiresAt;
    EXPECT_GE(expiresAt, time(nullptr) + 29);

    Requester second;
    const int secondId = Http::retrieveURLAsync(server.url("/doc?cached"), second.callback());
    ASSERT_GT(secondId, 0);
    EXPECT_TRUE(second.deliveries().empty()) << "a cached document is delivered from the main loop";
    ASSERT_TRUE(second.waitForDelivery());
    EXPECT_EQ(second.deliveries()[0].document, first.deliveries()[0].document);
    EXPECT_EQ(second.deliveries()[0].jobId, secondId);
    EXPECT_TRUE(m_log.containsText("Http: document is cached, schedule delivery"));

    // Another body is another request: the entry does not answer it (and stays).
    Requester withBody;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?cached"), withBody.callback(), -1, 0, "body"), 0);
    ASSERT_TRUE(withBody.waitForDelivery());
    Requester third;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?cached"), third.callback()), 0);
    ASSERT_TRUE(third.waitForDelivery());
    EXPECT_EQ(third.deliveries()[0].document, first.deliveries()[0].document);

    roundTrip(server, "/doc?barrier");
    EXPECT_EQ(server.hits("/doc?cached"), 2);
}

TEST_F(HttpClientTest, CachedDocumentExpires)
{
    TestServer server;
    Requester first;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?short"), first.callback(), -1, 1), 0);
    ASSERT_TRUE(first.waitForDelivery());
    // Within about a second the entry expires and the request goes to the network again.
    std::vector<std::unique_ptr<Requester>> requesters;
    const bool reached = runUntil(
        [&] {
            if (server.hits("/doc?short") >= 2) {
                return true;
            }
            if (requesters.empty() || !requesters.back()->deliveries().empty()) {
                requesters.push_back(std::make_unique<Requester>());
                Http::retrieveURLAsync(server.url("/doc?short"), requesters.back()->callback());
            }
            return false;
        },
        5000);
    EXPECT_TRUE(reached);
}

TEST_F(HttpClientTest, FullCacheEvictsTheLeastRecentlyUsedDocument)
{
    TestServer server;
    // 100 distinct documents; the order they come back in is the order they were cached.
    std::vector<int> completionOrder;
    for (int i = 0; i < 100; ++i) {
        ASSERT_GT(Http::retrieveURLAsync(
                      server.url("/doc?n=" + std::to_string(i)),
                      [&completionOrder, i](Http::DocumentPointer, int) { completionOrder.push_back(i); }, -1, 60),
                  0);
    }
    ASSERT_TRUE(runUntil([&] { return completionOrder.size() == 100; }));

    // Using the oldest entry makes it the newest; the next oldest is then the one to go.
    const int oldest = completionOrder[0];
    const int nextOldest = completionOrder[1];
    Requester touch;
    Http::retrieveURLAsync(server.url("/doc?n=" + std::to_string(oldest)), touch.callback());
    ASSERT_TRUE(touch.waitForDelivery());

    Requester added;
    Http::retrieveURLAsync(server.url("/doc?n=100"), added.callback(), -1, 60);
    ASSERT_TRUE(added.waitForDelivery());

    Requester again;
    Http::retrieveURLAsync(server.url("/doc?n=" + std::to_string(oldest)), again.callback());
    ASSERT_TRUE(again.waitForDelivery());
    Requester evicted;
    Http::retrieveURLAsync(server.url("/doc?n=" + std::to_string(nextOldest)), evicted.callback());
    ASSERT_TRUE(evicted.waitForDelivery());

    EXPECT_TRUE(server.waitForHits("/doc?n=" + std::to_string(nextOldest), 2));
    roundTrip(server, "/doc?barrier");
    EXPECT_EQ(server.hits("/doc?n=" + std::to_string(oldest)), 1);
    EXPECT_EQ(server.hits("/doc?n=100"), 1);
}

TEST_F(HttpClientTest, LengthLimitDeliversOnceAndStopsTheTransfer)
{
    TestServer server;
    Requester limited;
    const int limitedId = Http::retrieveURLAsync(server.url("/big"), limited.callback(), 1000, 30);
    ASSERT_GT(limitedId, 0);
    // A job with a limit is never joined.
    Requester unlimited;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/big"), unlimited.callback()), 0);
    ASSERT_TRUE(limited.waitForDelivery());
    ASSERT_TRUE(unlimited.waitForDelivery());
    EXPECT_EQ(limited.deliveries()[0].status, 200);
    EXPECT_EQ(limited.deliveries()[0].content.size(), 1000u);
    EXPECT_EQ(unlimited.deliveries()[0].content.size(), 100000u);
    EXPECT_FALSE(Http::cancelRetrievingURL(limitedId)) << "the cut job is gone";

    // Never cached either: the next request goes to the network.
    roundTrip(server, "/doc?barrier");
    EXPECT_EQ(limited.deliveries().size(), 1u);
    EXPECT_EQ(limited.deliveries()[0].document->status, 200);
    Requester later;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/big"), later.callback(), 10), 0);
    ASSERT_TRUE(later.waitForDelivery());
    EXPECT_EQ(later.deliveries()[0].content.size(), 10u);
    EXPECT_TRUE(server.waitForHits("/big", 3));

    // A limited request that finds an identical pending one without limit rides on it.
    Requester whole;
    Requester rider;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/big?again"), whole.callback()), 0);
    ASSERT_GT(Http::retrieveURLAsync(server.url("/big?again"), rider.callback(), 10), 0);
    ASSERT_TRUE(rider.waitForDelivery());
    EXPECT_EQ(rider.deliveries()[0].content.size(), 100000u);
    EXPECT_EQ(rider.deliveries()[0].document, whole.deliveries().at(0).document);
}

TEST_F(HttpClientTest, CancellingOneOfTwoJoinedRequestersLeavesTheOther)
{
    TestServer server;
    Requester cancelled;
    Requester kept;
    const int cancelledId = Http::retrieveURLAsync(server.url("/doc?joined"), cancelled.callback());
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?joined"), kept.callback()), 0);

    EXPECT_TRUE(Http::cancelRetrievingURL(cancelledId));
    ASSERT_EQ(cancelled.deliveries().size(), 1u) << "the cancelled requester is called back at once";
    EXPECT_EQ(cancelled.deliveries()[0].status, 0);
    EXPECT_EQ(cancelled.deliveries()[0].jobId, cancelledId);
    EXPECT_FALSE(Http::cancelRetrievingURL(cancelledId));

    ASSERT_TRUE(kept.waitForDelivery());
    EXPECT_EQ(kept.deliveries()[0].status, 200);
    EXPECT_EQ(kept.deliveries()[0].content, "document /doc?joined");
    EXPECT_EQ(cancelled.deliveries().size(), 1u);
}

TEST_F(HttpClientTest, CancellingTheLastRequesterStopsTheRequest)
{
    TestServer server;
    Requester requester;
    const int id = Http::retrieveURLAsync(server.url("/doc?alone"), requester.callback());
    EXPECT_TRUE(Http::cancelRetrievingURL(id));
    ASSERT_EQ(requester.deliveries().size(), 1u);
    // The job is gone: an identical request starts a new one, and the first requester hears no more.
    Requester next;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?alone"), next.callback()), 0);
    ASSERT_TRUE(next.waitForDelivery());
    EXPECT_EQ(next.deliveries()[0].status, 200);
    EXPECT_NE(next.deliveries()[0].document, requester.deliveries()[0].document);
    EXPECT_EQ(requester.deliveries().size(), 1u);
    EXPECT_EQ(requester.deliveries()[0].document->status, Http::StatusCancelled);
    EXPECT_TRUE(m_log.containsText("cancelled async http job for"));
}

TEST_F(HttpClientTest, FinalRedirectAndNotModifiedAnswersAreDeliveredAndNotKept)
{
    TestServer server;
    for (const int status : {304, 302, 404, 500}) {
        SCOPED_TRACE(status);
        const std::string path = "/status/" + std::to_string(status);
        for (int round = 1; round <= 2; ++round) {
            Requester requester;
            ASSERT_GT(Http::retrieveURLAsync(server.url(path), requester.callback(), -1, 30), 0);
            ASSERT_TRUE(requester.waitForDelivery());
            EXPECT_EQ(requester.deliveries()[0].status, status);
            // Each request reaches the server: nothing was cached and no job was left behind.
            EXPECT_TRUE(server.waitForHits(path, round));
        }
    }

    // A redirect that is followed delivers the answer it leads to, for the URI that was asked for.
    Requester redirected;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/redirect"), redirected.callback()), 0);
    ASSERT_TRUE(redirected.waitForDelivery());
    EXPECT_EQ(redirected.deliveries()[0].status, 200);
    EXPECT_EQ(redirected.deliveries()[0].content, "document /doc?redirected");
    EXPECT_EQ(redirected.deliveries()[0].document->getHeader("Location"), "");
    EXPECT_EQ(redirected.deliveries()[0].document->uri, server.url("/redirect"));
}

TEST_F(HttpClientTest, TransportFailuresGiveTheirStatusNumbers)
{
    const int closedPort = HttpTestSupport::closedLoopbackPort();
    ASSERT_GT(closedPort, 0);

    struct Case {
        std::string uri;
        int status;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", Http::StatusCantConnect},
        {"http://name-that-does-not-resolve.invalid/", Http::StatusCantResolve},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        Requester requester;
        ASSERT_GT(Http::retrieveURLAsync(c.uri, requester.callback()), 0);
        ASSERT_TRUE(requester.waitForDelivery());
        EXPECT_EQ(requester.deliveries()[0].status, c.status);
        EXPECT_EQ(requester.deliveries().size(), 1u);
    }
}

TEST_F(HttpClientTest, UriThatCannotBeParsedStartsNothing)
{
    for (const char *uri : {"http://[bad/", "not a uri", "ftp://127.0.0.1/", "https://:80/", "http://host:99999/"}) {
        SCOPED_TRACE(uri);
        Requester requester;
        EXPECT_EQ(Http::retrieveURLAsync(uri, requester.callback()), 0);
        MainLoopTestSupport::runFor(20);
        EXPECT_TRUE(requester.deliveries().empty());
    }
    EXPECT_TRUE(m_log.containsText("Http: could not create message for uri"));
}

TEST_F(HttpClientTest, RequestHeadersBodyAndDecoding)
{
    TestServer server;
    struct Case {
        const char *path;
        Http::HeaderList headers;
        const char *body;
        const char *contentType;
        const char *method;
        std::vector<std::pair<std::string, std::string>> expected;
        const char *unexpectedUserAgent;
    } cases[] = {
        {"/doc?plain", {}, "", "", "GET", {{"User-Agent", Http::getUserAgent()}, {"Accept-Encoding", "gzip"}}, nullptr},
        {"/doc?own-agent",
         {{"user-agent", "Mine/1"}, {"Accept-Encoding", "identity"}},
         "",
         "",
         "GET",
         {{"user-agent", "Mine/1"}},
         "Sonavera-Device"},
        {"/doc?form",
         {{"X-Extra", "1"}},
         "a=b",
         "application/x-www-form-urlencoded",
         "POST",
         {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Extra", "1"}},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Requester requester;
        ASSERT_GT(
            Http::retrieveURLAsync(server.url(c.path), requester.callback(), -1, 0, c.body, c.headers, c.contentType),
            0);
        ASSERT_TRUE(requester.waitForDelivery());
        ASSERT_TRUE(server.waitForHits(c.path, 1));
        const auto sent = server.lastHeaders(c.path);
        // libsoup writes the names of well-known headers in their usual case.
        for (const auto &header : c.expected) {
            EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                                    [&](const std::pair<std::string, std::string> &h) {
                                        return g_ascii_strcasecmp(h.first.c_str(), header.first.c_str()) == 0 &&
                                               h.second == header.second;
                                    }))
                << header.first << ": " << header.second;
        }
        int userAgents = 0;
        for (const auto &header : sent) {
            if (g_ascii_strcasecmp(header.first.c_str(), "User-Agent") == 0) {
                ++userAgents;
                if (c.unexpectedUserAgent) {
                    EXPECT_EQ(header.second.find(c.unexpectedUserAgent), std::string::npos);
                }
            }
        }
        EXPECT_EQ(userAgents, 1);
        const nlohmann::json request = server.requests().back();
        EXPECT_EQ(request["method"], c.method);
        EXPECT_EQ(request["body"], c.body);
    }

    // The requester's own Accept-Encoding goes out together with the client's gzip.
    const auto sent = server.lastHeaders("/doc?own-agent");
    std::string encodings;
    for (const auto &header : sent) {
        if (header.first == "Accept-Encoding") {
            encodings += header.second + ";";
        }
    }
    EXPECT_NE(encodings.find("identity"), std::string::npos) << encodings;
    EXPECT_NE(encodings.find("gzip"), std::string::npos) << encodings;

    // A compressed answer arrives decoded.
    Requester compressed;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/gzip"), compressed.callback()), 0);
    ASSERT_TRUE(compressed.waitForDelivery());
    EXPECT_EQ(compressed.deliveries()[0].content, "compressed document");

    // HEAD: a status and headers, no content.
    Requester head;
    ASSERT_GT(Http::retrieveURLAsync("HEAD", server.url("/doc?head"), head.callback()), 0);
    ASSERT_TRUE(head.waitForDelivery());
    EXPECT_EQ(head.deliveries()[0].status, 200);
    EXPECT_EQ(head.deliveries()[0].content, "");
}

TEST_F(HttpClientTest, CancellingByThreadAndEverything)
{
    TestServer server;
    Requester byThread;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?thread"), byThread.callback()), 0);
    Http::cancelMessagesForThread(g_thread_self());
    ASSERT_EQ(byThread.deliveries().size(), 1u);
    EXPECT_EQ(byThread.deliveries()[0].status, Http::StatusCancelled);

    // A cached document waiting for its delivery, a request on each session.
    Requester first;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?kept"), first.callback(), -1, 30), 0);
    ASSERT_TRUE(first.waitForDelivery());
    Requester cachedDelivery;
    Requester onDefault;
    Requester onStrict;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?kept"), cachedDelivery.callback()), 0);
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?default"), onDefault.callback()), 0);
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?strict"), onStrict.callback(), -1, 0, "", {}, "", true), 0);
    Http::shutdownAllConnections();
    ASSERT_EQ(onDefault.deliveries().size(), 1u);
    EXPECT_EQ(onDefault.deliveries()[0].status, Http::StatusCancelled);
    ASSERT_EQ(onStrict.deliveries().size(), 1u);
    EXPECT_EQ(onStrict.deliveries()[0].status, Http::StatusCancelled);
    MainLoopTestSupport::runFor(50);
    EXPECT_TRUE(cachedDelivery.deliveries().empty());
    EXPECT_EQ(onDefault.deliveries().size(), 1u);

    // The client goes on working afterwards.
    Requester after;
    ASSERT_GT(Http::retrieveURLAsync(server.url("/doc?after"), after.callback()), 0);
    ASSERT_TRUE(after.waitForDelivery());
    EXPECT_EQ(after.deliveries()[0].status, 200);
}

TEST_F(HttpClientTest, RequestFromAnotherThreadIsSentAndAnsweredOnTheMainLoop)
{
    Threading::setMainThread();
    TestServer server;
    GThread *deliveredOn = nullptr;
    int status = 0;
    int id = 0;
    std::thread worker([&] {
        id = Http::retrieveURLAsync(server.url("/doc?worker"), [&](Http::DocumentPointer document, int) {
            deliveredOn = g_thread_self();
            status = document->status;
        });
    });
    worker.join();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(runUntil([&] { return deliveredOn != nullptr; }));
    EXPECT_EQ(deliveredOn, g_thread_self());
    EXPECT_EQ(status, 200);
}

TEST_F(HttpClientTest, VerifyingSessionRefusesASelfSignedCertificateTheAcceptingOneTakesIt)
{
    char folder[] = "/tmp/http-tls-XXXXXX";
    ASSERT_NE(g_mkdtemp(folder), nullptr);
    const std::string key = std::string(folder) + "/key.pem";
    const std::string certificate = std::string(folder) + "/cert.pem";
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                                key + " -out " + certificate + " -subj /CN=127.0.0.1 -days 1 2>/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    int port = 0;
    {
        // Line-buffered, so that the port it prints reaches the test at once.
        Peer tlsServer({"stdbuf", "-oL", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate, "-key",
                        key, "-www"});
        const std::string accept = tlsServer.waitForLineStartingWith("ACCEPT ");
        port = std::atoi(accept.substr(accept.rfind(':') + 1).c_str());
        ASSERT_GT(port, 0);
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

        Requester strict;
        ASSERT_GT(Http::retrieveURLAsync(url, strict.callback(), -1, 0, "", {}, "", true), 0);
        ASSERT_TRUE(strict.waitForDelivery());
        EXPECT_EQ(strict.deliveries()[0].status, Http::StatusTlsFailed);
        EXPECT_TRUE(m_log.containsText("Http: verification errors on the message's TLS certificate:"));

        Requester accepting;
        ASSERT_GT(Http::retrieveURLAsync(url, accepting.callback()), 0);
        ASSERT_TRUE(accepting.waitForDelivery());
        EXPECT_EQ(accepting.deliveries()[0].status, 200);
        EXPECT_NE(accepting.deliveries()[0].content.find("s_server"), std::string::npos);

        // Typed requests go out on the accepting session.
        Http::DocumentPointer typed;
        Connection connection = Http::invokeImpl(Http::RequestInfo("127.0.0.1", "/").setSecure(true).setPort(port),
                                                 [&](Http::DocumentPointer document) { typed = document; });
        EXPECT_TRUE(connection.isConnected());
        ASSERT_TRUE(runUntil([&] { return typed != nullptr; }));
        EXPECT_EQ(typed->status, 200);
        EXPECT_EQ(typed->uri, url);
        EXPECT_FALSE(connection.isConnected());
    }
    g_remove(key.c_str());
    g_remove(certificate.c_str());
    g_rmdir(folder);
}

// ---- typed requests and request owners ----

namespace
{

// A reply document read from JSON; reading fails for anything else.
struct NamedThing {
    String name;
    NamedThing() = default;
    explicit NamedThing(const String &text) { name = nlohmann::json::parse(text).at("name").get<std::string>(); }
};

struct TypedResult {
    int calls = 0;
    std::error_code error;
    String value;
};

} // namespace

TEST_F(HttpClientTest, TypedRequestsReportStatusesAndUnreadableRepliesAsErrorCodes)
{
    TestServer server;
    struct Case {
        const char *path;
        std::error_code error;
        const char *name;
    } cases[] = {
        {"/missing", std::error_code(404, std::system_category()), ""},
        {"/json/bad", std::error_code(EINVAL, std::generic_category()), ""},
        {"/json/good", std::error_code(0, std::system_category()), "speaker"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        TypedResult result;
        Connection connection =
            Http::invoke(Http::RequestObject<NamedThing>("127.0.0.1", c.path).setPort(server.port()),
                         [&](std::error_code error, const NamedThing &thing) {
                             ++result.calls;
                             result.error = error;
                             result.value = thing.name;
                         });
        ASSERT_TRUE(runUntil([&] { return result.calls > 0; }));
        MainLoopTestSupport::drain();
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.value, c.name);
    }

    // The text form hands the content over unchanged; a query and a method go out as given.
    TypedResult text;
    Connection connection = Http::invoke(Http::RequestObject<String>("127.0.0.1", "/doc/typed")
                                             .setPort(server.port())
                                             .setQuery("lines=100")
                                             .setMethod("POST")
                                             .setBody("{}")
                                             .addHeader("X-Extra", "1"),
                                         [&](std::error_code error, const String &value) {
                                             ++text.calls;
                                             text.error = error;
                                             text.value = value;
                                         });
    ASSERT_TRUE(runUntil([&] { return text.calls > 0; }));
    EXPECT_FALSE(text.error);
    EXPECT_EQ(text.value, "document /doc/typed?lines=100");
    const nlohmann::json request = server.requests().back();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["body"], "{}");
}

TEST_F(HttpClientTest, DroppingTheConnectionCancelsWithoutACallback)
{
    TestServer server;
    int calls = 0;
    Connection connection =
        Http::invoke(Http::RequestObject<String>("127.0.0.1", "/doc?dropped").setPort(server.port()),
                     [&](std::error_code, const String &) { ++calls; });
    EXPECT_TRUE(connection.isConnected());
    connection = Connection();
    roundTrip(server, "/doc?barrier");
    MainLoopTestSupport::runFor(50);
    EXPECT_EQ(calls, 0);

    // Raw form: the same.
    int rawCalls = 0;
    Connection raw = Http::invokeImpl(Http::RequestInfo("127.0.0.1", "/doc?dropped-raw").setPort(server.port()),
                                      [&](Http::DocumentPointer) { ++rawCalls; });
    raw.disconnect();
    roundTrip(server, "/doc?barrier2");
    MainLoopTestSupport::runFor(50);
    EXPECT_EQ(rawCalls, 0);
}

TEST_F(HttpClientTest, RequestThatCannotBeStartedReportsEinvalOnce)
{
    TypedResult result;
    Connection connection =
        Http::invoke(Http::RequestObject<String>("[bad", "/").setPort(80), [&](std::error_code error, const String &) {
            ++result.calls;
            result.error = error;
        });
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(result.calls, 0) << "reported from the main loop, not from within invoke";
    ASSERT_TRUE(runUntil([&] { return result.calls > 0; }));
    MainLoopTestSupport::runFor(20);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.error, std::error_code(EINVAL, std::generic_category()));
    EXPECT_FALSE(connection.isConnected());

    // Dropped before the report: nothing.
    int dropped = 0;
    Connection second =
        Http::invoke(Http::RequestObject<String>("[bad", "/"), [&](std::error_code, const String &) { ++dropped; });
    second = Connection();
    MainLoopTestSupport::runFor(20);
    EXPECT_EQ(dropped, 0);

    // The raw form gives a Connection that is not connected and never calls back.
    int rawCalls = 0;
    Connection raw = Http::invokeImpl(Http::RequestInfo("[bad", "/"), [&](Http::DocumentPointer) { ++rawCalls; });
    EXPECT_FALSE(raw.isConnected());
    MainLoopTestSupport::runFor(20);
    EXPECT_EQ(rawCalls, 0);
}

namespace
{

// The resident set of this process, in KiB.
long residentKiB()
{
    gchar *status = nullptr;
    long kib = -1;
    if (g_file_get_contents("/proc/self/status", &status, nullptr, nullptr)) {
        if (const char *line = strstr(status, "\nVmRSS:")) {
            kib = strtol(line + strlen("\nVmRSS:"), nullptr, 10);
        }
        g_free(status);
    }
    return kib;
}

} // namespace

TEST_F(HttpClientTest, TypedRequestsEndAtTheirSizeLimit)
{
    TestServer server;
    const std::error_code tooLarge(Http::StatusTooLarge, std::system_category());
    struct Case {
        const char *path;
        int maxLength; // 0: the default
        std::error_code error;
        size_t size;
    } cases[] = {
        {"/big", 100000, std::error_code(0, std::system_category()), 100000},
        {"/big", 99999, tooLarge, 0},
        // 64 MiB if nothing stops it.
        {"/endless", 0, tooLarge, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.maxLength));
        const long before = residentKiB();
        auto request = Http::RequestObject<String>("127.0.0.1", c.path).setPort(server.port());
        if (c.maxLength) {
            request.setMaxLength(c.maxLength);
        }
        TypedResult result;
        Connection connection = Http::invoke(request, [&](std::error_code error, const String &value) {
            ++result.calls;
            result.error = error;
            result.value = value;
        });
        ASSERT_TRUE(runUntil([&] { return result.calls > 0; }, 30000));
        roundTrip(server, "/doc?barrier");
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.value.size(), c.size);
        EXPECT_LT(residentKiB() - before, 32 * 1024) << "the reply was kept beyond its limit";
    }

    // The raw form gets the answer's status line and headers, no content.
    Http::DocumentPointer raw;
    int rawCalls = 0;
    Connection connection = Http::invokeImpl(Http::RequestInfo("127.0.0.1", "/endless").setPort(server.port()),
                                             [&](Http::DocumentPointer d) {
                                                 ++rawCalls;
                                                 raw = d;
                                             });
    ASSERT_TRUE(runUntil([&] { return rawCalls > 0; }, 30000));
    roundTrip(server, "/doc?barrier2");
    EXPECT_EQ(rawCalls, 1);
    EXPECT_EQ(raw->status, Http::StatusTooLarge);
    EXPECT_TRUE(raw->content.empty());
    EXPECT_EQ(raw->getHeader("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(connection.isConnected());
}

TEST_F(HttpClientTest, RequestsEndAtTheirDeadlineThoughBytesKeepComing)
{
    TestServer server;
    // A byte a second: the session's time-out, for each wait, never runs out.
    const gint64 start = g_get_monotonic_time();
    TypedResult typed;
    Connection connection =
        Http::invoke(Http::RequestObject<String>("127.0.0.1", "/trickle?typed").setPort(server.port()).setTimeout(2),
                     [&](std::error_code error, const String &value) {
                         ++typed.calls;
                         typed.error = error;
                         typed.value = value;
                     });
    Requester raw;
    ASSERT_GT(Http::retrieveURLAsync("GET", server.url("/trickle?raw"), raw.callback(), -1, 0, String(), {}, String(),
                                     false, 3),
              0);
    ASSERT_TRUE(runUntil([&] { return typed.calls > 0 && !raw.deliveries().empty(); }, 30000));
    const double elapsed = (g_get_monotonic_time() - start) / 1e6;
    roundTrip(server, "/doc?barrier");
    MainLoopTestSupport::runFor(100);
    EXPECT_EQ(typed.calls, 1);
    EXPECT_EQ(typed.error, std::error_code(Http::StatusIoError, std::system_category()));
    EXPECT_TRUE(typed.value.empty());
    ASSERT_EQ(raw.deliveries().size(), 1u);
    EXPECT_EQ(raw.deliveries()[0].status, Http::StatusIoError);
    EXPECT_GE(elapsed, 2.9) << "the longer of the two deadlines";
    EXPECT_TRUE(m_log.containsText("Http: no answer within 3 seconds for"));
    // A cancelled transfer leaves nothing behind: the job is gone.
    EXPECT_FALSE(Http::cancelRetrievingURL(raw.deliveries()[0].jobId));
}

TEST(HttpRequestInfo, UrlAlwaysNamesThePort)
{
    Http::RequestInfo info("127.0.0.1", "/a");
    EXPECT_EQ(info.method, g_intern_static_string("GET"));
    // Typed requests are bounded unless their caller says otherwise.
    EXPECT_EQ(info.maxLength, 1024 * 1024);
    EXPECT_EQ(info.timeoutSeconds, 30);
    EXPECT_EQ(info.setMaxLength(-5).setTimeout(-1).maxLength, -1);
    EXPECT_EQ(info.timeoutSeconds, 0);
    EXPECT_EQ(info.getURL(), "http://127.0.0.1:0/a");
    info.setSecure(true).setPort(48366).setQuery("b=1");
    EXPECT_EQ(info.getURL(), "https://127.0.0.1:48366/a?b=1");
    info.setMethod("POST");
    EXPECT_EQ(info.method, g_intern_static_string("POST"));
}

namespace
{

class Owner : public Http::Listener
{
public:
    std::vector<Http::DocumentPointer> replies;
    Http::DocumentCallback record()
    {
        return [this](Http::DocumentPointer document) { replies.push_back(document); };
    }
};

} // namespace

TEST_F(HttpClientTest, ListenerHandsRepliesToItsOwnerAndCancelsSilentlyWhenDestroyed)
{
    TestServer server;
    Owner owner;
    EXPECT_TRUE(owner.retrieveURL(server.url("/doc?owned"), owner.record()));
    EXPECT_TRUE(owner.areJobsPending());
    ASSERT_TRUE(runUntil([&] { return !owner.replies.empty(); }));
    EXPECT_FALSE(owner.areJobsPending());
    EXPECT_EQ(owner.replies[0]->content, "document /doc?owned");

    // Destroyed with two requests pending: neither owner callback runs.
    int calls = 0;
    {
        auto doomed = std::make_unique<Owner>();
        EXPECT_TRUE(doomed->retrieveURL(server.url("/doc?doomed-1"), [&](Http::DocumentPointer) { ++calls; }));
        EXPECT_TRUE(doomed->retrieveURL("POST", server.url("/doc?doomed-2"), [&](Http::DocumentPointer) { ++calls; }));
        EXPECT_TRUE(doomed->areJobsPending());
    }
    roundTrip(server, "/doc?barrier");
    MainLoopTestSupport::runFor(50);
    EXPECT_EQ(calls, 0);

    // An owner that is a plain Listener refuses everything; a URI the client cannot use too.
    Http::Listener plain;
    EXPECT_FALSE(plain.retrieveURL(server.url("/doc?plain"), [&](Http::DocumentPointer) { ++calls; }));
    EXPECT_FALSE(owner.retrieveURL("http://[bad/", owner.record()));
    EXPECT_FALSE(owner.areJobsPending());
}

// ---- pieces without a peer ----

TEST(HttpAcceptLanguage, Table)
{
    struct Case {
        const char *header;
        std::list<String> languages;
    } cases[] = {
        {"de-DE,*,en;q=0.8,de;q=0.9", {"de", "de;q=0.9", "en;q=0.8"}},
        {"en-US,en-GB;q=0.9", {"en"}},
        {"*;q=0.1,fr", {"fr", "*;q=0.1"}},
        {"*", {}},
        // Only the piece "*" itself is the wildcard; "*-x" is cut like any other.
        {"*-x,en", {"*", "en"}},
        {"", {}},
        {"fr,de", {"fr", "de"}},
        // No trimming: blanks stay, so " en" and "en" differ.
        {"en, en", {"en", " en"}},
        // An unreadable quality is 0; equal qualities keep their order.
        {"a;q=x,b;q=0.5,c;q=0.5,d", {"d", "b;q=0.5", "c;q=0.5", "a;q=x"}},
        {"a;q=nan,b;q=0.1", {"b;q=0.1", "a;q=nan"}},
        {",fr", {"", "fr"}},
        {"zh-Hant-TW;q=0.9,zh;q=0.95", {"zh;q=0.95", "zh"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(Http::parseAcceptedLanguages(String(c.header)), c.languages);
        // From the cache: the same answer.
        EXPECT_EQ(Http::parseAcceptedLanguages(String(c.header)), c.languages);
    }
}

TEST(HttpAcceptLanguage, FromRequestHeaders)
{
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    EXPECT_TRUE(Http::parseAcceptedLanguages(headers).empty());
    EXPECT_TRUE(Http::parseAcceptedLanguages(static_cast<SoupMessageHeaders *>(nullptr)).empty());
    soup_message_headers_append(headers, "Accept-Language", "nl-BE,fr;q=0.5");
    EXPECT_EQ(Http::parseAcceptedLanguages(headers), (std::list<String>{"nl", "fr;q=0.5"}));
    soup_message_headers_unref(headers);
}

TEST(HttpAcceptLanguage, ManyDistinctHeadersStillParse)
{
    // The cache starts over when full; answers stay right across that.
    for (int i = 0; i < 3 * static_cast<int>(Http::c_maxCachedLanguageHeaders); ++i) {
        const String header = buildString("x", i, "-Y,en;q=0.5");
        const std::list<String> expected{buildString("x", i), "en;q=0.5"};
        EXPECT_EQ(Http::parseAcceptedLanguages(header), expected);
    }
}

TEST(HttpLogging, LevelsAndMasking)
{
    struct LevelCase {
        const char *text;
        int level;
    } levels[] = {
        {nullptr, 0}, {"", 0}, {"none", 0}, {"minimal", 1}, {"MINIMAL", 1}, {"Headers", 2}, {"body", 3}, {"bodyx", 0},
    };
    for (const LevelCase &c : levels) {
        EXPECT_EQ(Http::parseLogLevel(c.text), c.level) << (c.text ? c.text : "(null)");
    }

    struct LineCase {
        const char *line;
        const char *masked;
    } lines[] = {
        {"GET /path?token=abc&x=1 HTTP/1.1", "GET /path?token=***&x=*** HTTP/1.1"},
        {"POST /path HTTP/1.1", "POST /path HTTP/1.1"},
        {"GET /p?secret HTTP/1.1", "GET /p?*** HTTP/1.1"},
        {"GET /p?a=&b HTTP/1.1", "GET /p?a=&*** HTTP/1.1"},
        {"Authorization: Bearer abc", "Authorization: ***"},
        {"authorization: Basic [user:****]", "authorization: ***"},
        {"Proxy-Authorization: Basic eA==", "Proxy-Authorization: ***"},
        {"Cookie: a=b", "Cookie: ***"},
        {"Set-Cookie: session=x; Path=/", "Set-Cookie: ***"},
        {"X-DeviceSecret: s", "X-DeviceSecret: ***"},
        {"X-Sact: s", "X-Sact: ***"},
        {"X-AuthKey: k", "X-AuthKey: ***"},
        {"Location: https://host/cb?code=123#top", "Location: https://host/cb?code=***#top"},
        {"Host: 127.0.0.1:80", "Host: 127.0.0.1:80"},
        {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
        {"Soup-Debug: SoupSession 1 (0x1), SoupMessage 1 (0x2)",
         "Soup-Debug: SoupSession 1 (0x1), SoupMessage 1 (0x2)"},
        {"plain body text", "plain body text"},
    };
    for (const LineCase &c : lines) {
        EXPECT_EQ(Http::maskLogLine(c.line), c.masked);
    }

    EXPECT_EQ(Http::maskUri("https://user:pw@host:1/p?a=1#f"), "https://user:***@host:1/p?a=***#f");
    EXPECT_EQ(Http::maskUri("http://user@host/p"), "http://user@host/p");
    EXPECT_EQ(Http::maskUri("http://host/p"), "http://host/p");
    EXPECT_EQ(Http::maskHeaderValue("Accept", "*/*"), "*/*");
    EXPECT_TRUE(Http::isSecretHeader("x-authkey"));
    EXPECT_FALSE(Http::isSecretHeader("X-AuthKeys"));
}

TEST(HttpWebDocument, XmlContentIsKeptOnlyWhenAsked)
{
    Http::WebDocument document;
    document.content = "<a><b/></a>";
    XmlDocPointer fresh = document.getContentAsXml(false);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(document.xml);
    XmlDocPointer kept = document.getContentAsXml(true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(document.getContentAsXml(true), kept);
    EXPECT_NE(document.getContentAsXml(false), kept);

    Http::WebDocument broken;
    broken.content = "";
    EXPECT_FALSE(broken.getContentAsXml(true));
}

TEST(HttpUserAgent, NamesTheFirmwareVersion)
{
    const String version = Hardware::getFirmwareVersion();
    EXPECT_EQ(Http::getUserAgent(), version.empty() ? String("Sonavera-Device") : "Sonavera-Device/" + version);
}
