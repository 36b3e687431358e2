// ctest: net
// The SoundCloud session reads its account from the household preferences of the stand-in
// configuration service (found through the stub discovery plug-in on the sandbox's private
// loopback), follows changes of the accounts only, and sends its token to the service as a header.
#include <sonaveracpp/SoundCloudSessionBase.h>

#include "HttpTestSupport.h"
#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvex;
using namespace Morvex::Tools;
using namespace TraceTesting;
using namespace UpnpTesting;

namespace
{

std::string document(int revision, const std::string &account)
{
    return "<?xml version=\"1.0\"?>\n<Preferences revision=\"" + std::to_string(revision) + "\"><Accounts>" + account +
           "</Accounts><ZoneConfig><Rooms/></ZoneConfig></Preferences>\n";
}

// A deriving program that accepts every token except "refused".
class Session : public SoundCloudSessionBase
{
public:
    using SoundCloudSessionBase::SoundCloudSessionBase;
    bool acceptAccessToken(const String &token) override
    {
        offered.push_back(token);
        return token != "refused";
    }
    std::vector<std::string> offered;
};

class SessionListener : public Http::Listener
{
};

class SoundCloudSessionTest : public StandInDocumentTest
{
protected:
    void TearDown() override
    {
        m_session.reset();
        StandInDocumentTest::TearDown();
    }

    void start(const std::string &account)
    {
        startStandIn(document(4, account), 4);
        ASSERT_FALSE(HasFatalFailure());
        m_session = std::make_unique<Session>(CPointer<ToolsConfigServiceDiscovery>::fromBorrowed(m_discovery));
    }

    // Replaces the document and announces the change of path at revision.
    void change(int revision, const std::string &account, const std::string &path)
    {
        writeFile("/tmp/document.xml", document(revision, account));
        ASSERT_TRUE(m_standIn->command("document /tmp/document.xml"));
        ASSERT_TRUE(m_standIn->command("change " + std::to_string(revision) + " " + path));
    }

    std::unique_ptr<Session> m_session;
};

} // namespace

TEST_F(SoundCloudSessionTest, ReadsTheAccountAndFollowsItsChanges)
{
    if (setUpStopped())
        return;
    start("<Account id=\"SoundCloud\"><AccessToken>token-1</AccessToken><AnonymousId>anon-1</AnonymousId>"
          "<ClientId>client-1</ClientId></Account>");
    ASSERT_FALSE(HasFatalFailure());
    int early = 0;
    Connection earlyWait = m_session->waitForPreferences([&] { ++early; });
    int dropped = 0;
    Connection droppedWait = m_session->waitForPreferences([&] { ++dropped; });
    droppedWait.disconnect();
    EXPECT_TRUE(m_session->getSoundCloudHeaders().empty());

    ASSERT_TRUE(waitFor([&] { return early == 1; }));
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(m_session->getAccessToken(), "token-1");
    EXPECT_EQ(m_session->getAnonymousId(), "anon-1");
    EXPECT_EQ(m_session->getClientId(), "client-1");
    EXPECT_EQ(m_session->getSoundCloudHeaders(), (Http::HeaderList{{"Authorization", "OAuth token-1"}}));
    int late = 0;
    Connection lateWait = m_session->waitForPreferences([&] { ++late; });
    EXPECT_EQ(late, 1);

    // A change outside the accounts is not fetched.
    const int fetches = m_standIn->count("action GetPreferences");
    change(5, "<Account id=\"SoundCloud\"><AccessToken>ignored</AccessToken></Account>", "/Preferences/ZoneConfig");
    // A change of the accounts is: the anonymous id stays once read, an absent client id keeps the
    // earlier one, and a refused token leaves the current one.
    change(6,
           "<Account id=\"SoundCloud\"><AccessToken>refused</AccessToken><AnonymousId>anon-2</AnonymousId></Account>",
           "/Preferences/Accounts/Account");
    ASSERT_TRUE(waitFor([&] { return m_session->offered.size() == 2; }));
    EXPECT_EQ(m_standIn->count("action GetPreferences"), fetches + 1);
    EXPECT_EQ(m_session->offered.back(), "refused");
    EXPECT_EQ(m_session->getAccessToken(), "token-1");
    EXPECT_EQ(m_session->getAnonymousId(), "anon-1");
    EXPECT_EQ(m_session->getClientId(), "client-1");

    // An accepted empty token is taken too: no more authorisation header.
    change(7, "<Account id=\"Other\"/>", "/Preferences");
    ASSERT_TRUE(waitFor([&] { return m_session->offered.size() == 3; }));
    EXPECT_EQ(m_session->getAccessToken(), "");
    EXPECT_TRUE(m_session->getSoundCloudHeaders().empty());
    EXPECT_EQ(early, 1);
    EXPECT_EQ(late, 1);
}

TEST_F(SoundCloudSessionTest, RequestsCarryTheTokenHeader)
{
    if (setUpStopped())
        return;
    start("<Account id=\"SoundCloud\"><AccessToken>token-9</AccessToken></Account>");
    ASSERT_FALSE(HasFatalFailure());
    bool ready = false;
    Connection wait = m_session->waitForPreferences([&] { ready = true; });
    ASSERT_TRUE(waitFor([&] { return ready; }));
    ASSERT_EQ(m_session->getAccessToken(), "token-9");

    HttpTestSupport::StubServer stub("/tmp");
    stub.setReplies({{"/tracks", {{"body", "[]"}}}});
    SessionListener listener;
    std::shared_ptr<Http::WebDocument> answer;
    m_session->request(listener, stub.url("/tracks?oauth_token=old"),
                       [&](std::shared_ptr<Http::WebDocument> document) { answer = document; });
    ASSERT_TRUE(waitFor([&] { return answer != nullptr; }));
    EXPECT_EQ(answer->status, 200);
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(HttpTestSupport::StubServer::headerValues(stub.requests()[0], "Authorization"),
              std::vector<std::string>{"OAuth token-9"});
    // A request without a callback goes out all the same.
    m_session->request(listener, stub.url("/tracks?second"), nullptr);
    ASSERT_TRUE(stub.waitForRequests(2));
    EXPECT_EQ(m_session->updateAccessTokenInURL(stub.url("/tracks?oauth_token=old")),
              stub.url("/tracks?oauth_token=token-9"));

    // The token goes only where the certificate verifies: a self-signed server gets nothing.
    const HttpTestSupport::StubServer::Tls tls = HttpTestSupport::makeSelfSignedCertificate("/tmp");
    ASSERT_FALSE(tls.certificate.empty());
    HttpTestSupport::StubServer tlsStub("/tmp", 0, &tls);
    tlsStub.setReplies({{"/tracks", {{"body", "[]"}}}});
    answer.reset();
    m_session->request(listener, tlsStub.url("/tracks"),
                       [&](std::shared_ptr<Http::WebDocument> document) { answer = document; });
    ASSERT_TRUE(waitFor([&] { return answer != nullptr; }));
    EXPECT_EQ(answer->status, Http::StatusTlsFailed);
    EXPECT_TRUE(tlsStub.requests().empty());
    Http::shutdownAllConnections();
}
