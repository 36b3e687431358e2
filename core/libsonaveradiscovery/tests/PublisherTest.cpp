// ctest: net
// The publisher on this process's session, connected to this process's router: its add and remove
// procedures are offered by the same session (so it answers them itself), which shows every call
// the publisher makes, what it does while the session is away, and its error lines.

#include <sonaveradiscovery/Publisher.h>

#include "DiscoveryTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "TestSessionProvider.h"

#include <gtest/gtest.h>

using namespace Morvex::Discovery;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using Morvex::Messaging::Session;
using json = nlohmann::json;

namespace
{

class PublisherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DiscoveryTestSupport::startProcessRouter();
        m_session = &MessagingTestSupport::installTestSession(55555);
        ASSERT_TRUE(m_session->isConnected());
        for (const char *name : {"add", "remove"}) {
            const std::string procedure = name;
            m_procedures.push_back(m_session->registerFunction(
                std::string("com.example.Published.") + name,
                [this, procedure](const json &argument, const Session::ResultFunction &reply) {
                    m_calls.push_back(procedure + " " + argument.dump());
                    reply(m_refuse ? std::make_error_code(std::errc::invalid_argument) : std::error_code(), json());
                },
                nullptr));
        }
    }

    void TearDown() override
    {
        m_procedures.clear();
        Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
    }

    std::vector<std::string> calls(size_t count)
    {
        EXPECT_TRUE(runUntil([&] { return m_calls.size() >= count; }));
        MainLoopTestSupport::drain();
        return std::exchange(m_calls, {});
    }

    LogLinesCapture log;
    Morvex::Messaging::DefaultSession *m_session = nullptr;
    std::vector<Morvex::Tools::Connection> m_procedures;
    std::vector<std::string> m_calls;
    bool m_refuse = false;
};

TEST_F(PublisherTest, AddReplaceRemoveAndWithdrawAll)
{
    auto publisher = std::make_unique<Publisher>("com.example.Published", "test-kind", std::chrono::seconds(55));
    publisher->addDiscoverable(json{{"id", "b"}, {"v", 1}});
    EXPECT_EQ(calls(1), std::vector<std::string>{R"(add {"id":"b","v":1})"});
    EXPECT_EQ(log.linesStartingWith("notice Publisher: adding test-kind b to sonavera-session").size(), 1u);

    // The same id again replaces it.
    publisher->addDiscoverable(json{{"id", "b"}, {"v", 2}});
    EXPECT_EQ(calls(1), std::vector<std::string>{R"(add {"id":"b","v":2})"});

    // Removing an id that was never added still tells the broker; only "id" is sent.
    publisher->removeDiscoverable(json{{"id", "never"}, {"v", 3}});
    EXPECT_EQ(calls(1), std::vector<std::string>{R"(remove {"id":"never"})"});

    // Caller errors change nothing.
    for (const json &bad : {json("b"), json::object(), json{{"id", 5}}}) {
        EXPECT_ANY_THROW(publisher->addDiscoverable(bad));
        EXPECT_ANY_THROW(publisher->removeDiscoverable(bad));
    }

    // Destroying it withdraws everything still announced, in ascending id order.
    publisher->addDiscoverable(json{{"id", "c"}});
    publisher->addDiscoverable(json{{"id", "a"}});
    calls(2);
    publisher.reset();
    EXPECT_EQ(calls(3),
              (std::vector<std::string>{R"(remove {"id":"a"})", R"(remove {"id":"b"})", R"(remove {"id":"c"})"}));
}

TEST_F(PublisherTest, HeldWhileTheSessionIsAwayAndSentAgainAfterEveryConnect)
{
    Publisher publisher("com.example.Published", "test-kind", std::chrono::seconds(55));
    publisher.addDiscoverable(json{{"id", "b"}});
    publisher.addDiscoverable(json{{"id", "a"}});
    calls(2);

    m_session->disconnect();
    log.clear();
    publisher.addDiscoverable(json{{"id", "c"}});
    // Nothing is attempted while away, so nothing is warned about either.
    MainLoopTestSupport::runFor(50);
    EXPECT_TRUE(m_calls.empty());
    EXPECT_TRUE(log.linesStartingWith("warning Publisher:").empty());
    // A remove while away cannot reach the broker (this session offers no such procedure).
    Publisher unoffered("com.example.Unoffered", "test-kind", std::chrono::seconds(55));
    unoffered.removeDiscoverable(json{{"id", "b"}});
    EXPECT_EQ(log.linesStartingWith("warning Publisher: unable to remove test-kind b").size(), 1u);

    EXPECT_FALSE(m_session->connect("127.0.0.1", 55555, "sonavera"));
    EXPECT_EQ(calls(3), (std::vector<std::string>{R"(add {"id":"a"})", R"(add {"id":"b"})", R"(add {"id":"c"})"}));
    EXPECT_EQ(log.linesStartingWith("info Publisher: registering test-kind").size(), 3u);
    EXPECT_EQ(log.linesStartingWith("info Publisher: registering test-kind a with sonavera-session after session has "
                                    "been (re-)connected")
                  .size(),
              1u);
}

TEST_F(PublisherTest, RefusedCallsWriteTheirErrorLines)
{
    m_refuse = true;
    Publisher publisher("com.example.Published", "test-kind", std::chrono::seconds(55));
    publisher.addDiscoverable(json{{"id", "x"}});
    calls(1);
    publisher.removeDiscoverable(json{{"id", "x"}});
    calls(1);
    EXPECT_TRUE(runUntil([&] { return log.linesStartingWith("error Publisher:").size() >= 2; }));
    EXPECT_EQ(log.linesStartingWith("error Publisher:"),
              (std::vector<std::string>{"error Publisher: error adding test-kind x : Invalid argument",
                                        "error Publisher: error removing test-kind x : Invalid argument"}));
}

} // namespace
