// The subscriber's slots fed directly, on a session that never connects: what it reports, what
// it ignores (with one warning line each), its typed slots, a session loss, and get calls that are
// replaced or outlive it.

#include <sonaveradiscovery/Subscriber.h>
#include <sonaveradiscovery/TimeServerInfo.h>

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "TestSessionProvider.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Morvex::Discovery;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using Morvex::Messaging::Session;
using json = nlohmann::json;

namespace
{

class SubscriberTest : public ::testing::Test
{
protected:
    SubscriberTest() : m_session(MessagingTestSupport::installTestSession()) {}
    ~SubscriberTest() override
    {
        m_connections.clear();
        Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
    }

    // Records the raw reports and those of a typed slot of the time-server kind.
    void follow(Subscriber &subscriber)
    {
        m_connections.push_back(subscriber.connectDiscoverableAppeared(
            [this](const json &value) { m_reports.push_back("appeared " + value.dump()); }));
        m_connections.push_back(subscriber.connectDiscoverableDisappeared(
            [this](const json &value) { m_reports.push_back("disappeared " + value.dump()); }));
        m_connections.push_back(subscriber.connectDiscoverableAppeared<TimeServerInfo>(
            [this](const TimeServerInfo &info) { m_reports.push_back("typed appeared " + info.ip); }));
        m_connections.push_back(subscriber.connectDiscoverableDisappeared<TimeServerInfo>(
            [this](const TimeServerInfo &info) { m_reports.push_back("typed disappeared " + info.ip); }));
    }

    std::vector<std::string> takeReports() { return std::exchange(m_reports, {}); }

    LogLinesCapture log;
    Morvex::Messaging::DefaultSession &m_session;
    std::vector<Morvex::Tools::Connection> m_connections;
    std::vector<std::string> m_reports;
};

const json c_a = json(TimeServerInfo{"dev1", "10.0.0.1", 1});
const json c_b = json(TimeServerInfo{"dev1", "10.0.0.2", 2});

TEST_F(SubscriberTest, EventsFromAnyClientAreCheckedBeforeUse)
{
    Subscriber checked("com.example.Checked", "time-server", &isValidDiscoverable<TimeServerInfo>);
    Subscriber unchecked("com.example.Unchecked", "time-server");
    const json notTimeServer = {{"id", "x"}};
    const struct {
        const char *what;
        bool appearance;
        json event;
        // Reports and warning lines of the subscriber with the kind's check, then without.
        std::vector<std::string> checkedReports;
        size_t checkedWarnings;
        std::vector<std::string> uncheckedReports;
        size_t uncheckedWarnings;
    } cases[] = {
        {"a text", true, "x", {}, 1, {}, 1},
        {"null", true, nullptr, {}, 1, {}, 1},
        {"an array", true, json::array({c_a}), {}, 1, {}, 1},
        {"no id", true, json::object(), {}, 1, {}, 1},
        {"a numeric id", true, {{"id", 5}}, {}, 1, {}, 1},
        {"port out of range",
         true,
         {{"id", "y"}, {"deviceId", "d"}, {"ip", "y"}, {"port", 70000}},
         {},
         1,
         {"appeared {\"deviceId\":\"d\",\"id\":\"y\",\"ip\":\"y\",\"port\":70000}"},
         1},
        {"not a time server", true, notTimeServer, {}, 1, {"appeared {\"id\":\"x\"}"}, 1},
        {"a valid one",
         true,
         c_a,
         {"typed appeared 10.0.0.1", "appeared " + c_a.dump()},
         0,
         {"typed appeared 10.0.0.1", "appeared " + c_a.dump()},
         0},
        {"the same again", true, c_a, {}, 0, {}, 0},
        {"removed: a text", false, "x", {}, 1, {}, 1},
        {"removed: a numeric id", false, {{"id", 5}}, {}, 1, {}, 1},
        {"removed: an unknown id", false, {{"id", "z"}}, {}, 0, {}, 0},
        // Only the id of a removed event counts: the slots get what was reported appeared.
        {"removed: the valid one by id",
         false,
         {{"id", c_a["id"]}},
         {"typed disappeared 10.0.0.1", "disappeared " + c_a.dump()},
         0,
         {"typed disappeared 10.0.0.1", "disappeared " + c_a.dump()},
         0},
        {"removed: the one that does not convert", false, notTimeServer, {}, 0, {"disappeared {\"id\":\"x\"}"}, 1},
    };
    follow(checked);
    follow(unchecked);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (Subscriber *subscriber : {&checked, &unchecked}) {
            const bool isChecked = subscriber == &checked;
            log.clear();
            if (c.appearance) {
                subscriber->onDiscoverableAppeared(c.event);
            } else {
                subscriber->onDiscoverableDisappeared(c.event);
            }
            // Both subscribers' slots record into one list: only the one fed reports.
            EXPECT_EQ(takeReports(), isChecked ? c.checkedReports : c.uncheckedReports) << (isChecked ? "checked" : "");
            EXPECT_EQ(log.linesStartingWith("warning Subscriber: ").size(),
                      isChecked ? c.checkedWarnings : c.uncheckedWarnings)
                << ::testing::PrintToString(log.lines());
        }
    }
    // The typed view leaves out what does not convert.
    unchecked.onDiscoverableAppeared(notTimeServer);
    unchecked.onDiscoverableAppeared(c_b);
    takeReports();
    log.clear();
    EXPECT_EQ(unchecked.getAllDiscoverables<TimeServerInfo>(), (std::vector<TimeServerInfo>{{"dev1", "10.0.0.2", 2}}));
    EXPECT_EQ(log.linesStartingWith("warning Subscriber: leaving out a time-server x").size(), 1u);
}

TEST_F(SubscriberTest, ChangesAndSessionLoss)
{
    Subscriber subscriber("com.example.Kind", "time-server", &isValidDiscoverable<TimeServerInfo>);
    EXPECT_TRUE(subscriber.getAllDiscoverables<TimeServerInfo>().empty());
    follow(subscriber);
    subscriber.onDiscoverableAppeared(c_b);
    subscriber.onDiscoverableAppeared(c_a);
    EXPECT_EQ(log.linesStartingWith("notice Subscriber: time-server appeared:\n{\n  \"deviceId\": \"dev1\",\n").size(),
              2u);
    // A changed discoverable is reported appeared again, without a disappearance before it.
    json changed = c_a;
    changed["deviceId"] = "dev9";
    subscriber.onDiscoverableAppeared(changed);
    takeReports();
    EXPECT_EQ(subscriber.getAllDiscoverables<TimeServerInfo>(),
              (std::vector<TimeServerInfo>{{"dev9", "10.0.0.1", 1}, {"dev1", "10.0.0.2", 2}}));

    // A session loss reports everything gone, in ascending id order, without log lines.
    log.clear();
    subscriber.onSessionStateChanged(Session::ConnectFailed);
    EXPECT_EQ(takeReports(), (std::vector<std::string>{"typed disappeared 10.0.0.1", "disappeared " + changed.dump(),
                                                       "typed disappeared 10.0.0.2", "disappeared " + c_b.dump()}));
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(subscriber.getAllDiscoverables<TimeServerInfo>().empty());
}

// Whoever sends them, the subscriber keeps no more discoverables than a broker, and none larger:
// fed through the added topic's slot or in one get answer, it holds the bound, warns once for each
// of the two refusals, and goes on renewing and removing what it has. After a session loss it
// starts afresh.
TEST_F(SubscriberTest, KeepsAtMostTheBrokersNumberAndSizeOfDiscoverables)
{
    static_assert(c_maxDiscoverables == 256 && c_maxDiscoverableSize == 4096, "the bounds this case fills");
    auto server = [](int n, size_t padding = 0) {
        json value = json(TimeServerInfo{std::string(padding, 'd'),
                                         "10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256), 1});
        return value;
    };
    // 4096 bytes exactly are kept, one more is not.
    const size_t fits = 4096 - server(0).dump().size();
    ASSERT_EQ(server(0, fits).dump().size(), 4096u);
    std::vector<Session::ResultFunction> answers;
    Morvex::Tools::Connection procedure = m_session.registerFunction(
        "com.example.Bounded.get",
        [&answers](const json &, const Session::ResultFunction &reply) { answers.push_back(reply); }, nullptr);

    enum class Road { AddedTopic, GetAnswer };
    for (Road road : {Road::AddedTopic, Road::GetAnswer}) {
        SCOPED_TRACE(road == Road::AddedTopic ? "added topic" : "get answer");
        log.clear();
        Subscriber subscriber("com.example.Bounded", "time-server", &isValidDiscoverable<TimeServerInfo>);
        size_t appeared = 0;
        std::vector<std::string> disappeared;
        Morvex::Tools::Connection counting =
            subscriber.connectDiscoverableAppeared([&appeared](const json &) { ++appeared; });
        Morvex::Tools::Connection gone = subscriber.connectDiscoverableDisappeared(
            [&disappeared](const json &value) { disappeared.push_back(value.at("ip").get<std::string>()); });

        // 300 distinct ones, two of them too large, one just fits.
        json all = json::array();
        for (int n = 0; n < 300; ++n) {
            all.push_back(n == 7   ? server(n, fits + 1)
                          : n == 8 ? server(n, 64 * 1024)
                          : n == 9 ? server(n, fits)
                                   : server(n));
        }
        if (road == Road::AddedTopic) {
            for (const json &value : all) {
                subscriber.onDiscoverableAppeared(value);
            }
        } else {
            subscriber.onSessionStateChanged(Session::Connected);
            ASSERT_FALSE(answers.empty());
            answers.back()(std::error_code(), all);
            EXPECT_TRUE(runUntil([&] { return appeared > 0; }));
        }
        EXPECT_EQ(appeared, c_maxDiscoverables);
        std::vector<TimeServerInfo> kept = subscriber.getAllDiscoverables<TimeServerInfo>();
        EXPECT_EQ(kept.size(), c_maxDiscoverables);
        EXPECT_EQ(
            std::count_if(kept.begin(), kept.end(), [](const TimeServerInfo &info) { return info.ip == "10.1.0.9"; }),
            1);
        EXPECT_EQ(log.linesStartingWith("warning Subscriber: ").size(), 2u) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(log.linesStartingWith("warning Subscriber: ignoring a time-server of 4097 bytes (at most 4096 are "
                                        "kept)")
                      .size(),
                  1u);
        EXPECT_EQ(
            log.linesStartingWith("warning Subscriber: ignoring time-server 10.1.1.2:1 - 256 are known already").size(),
            1u)
            << ::testing::PrintToString(log.lines());

        // What it knows is renewed (silently), changed and removed as before; a change that would
        // pass the size keeps the known form; a removal makes room for one more.
        appeared = 0;
        subscriber.onDiscoverableAppeared(server(0));
        EXPECT_EQ(appeared, 0u);
        json changed = server(0);
        changed["deviceId"] = "changed";
        subscriber.onDiscoverableAppeared(changed);
        EXPECT_EQ(appeared, 1u);
        subscriber.onDiscoverableAppeared(server(1, fits + 1));
        EXPECT_EQ(appeared, 1u);
        subscriber.onDiscoverableDisappeared(server(1));
        EXPECT_EQ(disappeared, std::vector<std::string>{"10.1.0.1"});
        subscriber.onDiscoverableAppeared(server(400));
        subscriber.onDiscoverableAppeared(server(401));
        EXPECT_EQ(appeared, 2u);
        EXPECT_EQ(log.linesStartingWith("warning Subscriber: ").size(), 2u) << ::testing::PrintToString(log.lines());

        // A session loss forgets everything: the warnings come once more when it fills again.
        subscriber.onSessionStateChanged(Session::Disconnected);
        EXPECT_EQ(disappeared.size(), 1u + c_maxDiscoverables);
        for (int n = 0; n <= 256; ++n) {
            subscriber.onDiscoverableAppeared(server(n));
        }
        subscriber.onDiscoverableAppeared(server(0, fits + 1));
        EXPECT_EQ(log.linesStartingWith("warning Subscriber: ").size(), 4u) << ::testing::PrintToString(log.lines());
    }
}

// The get procedure is offered in the test's own session, which answers it locally: the test
// holds the answers back and gives them when it likes.
TEST_F(SubscriberTest, OnlyTheLatestGetCallAnswersAndNoneReachesADestroyedSubscriber)
{
    std::vector<Session::ResultFunction> answers;
    Morvex::Tools::Connection procedure = m_session.registerFunction(
        "com.example.Held.get",
        [&answers](const json &, const Session::ResultFunction &reply) { answers.push_back(reply); }, nullptr);
    auto subscriber = std::make_unique<Subscriber>("com.example.Held", "time-server");
    follow(*subscriber);
    // Not connected: nothing was asked.
    EXPECT_TRUE(answers.empty());

    subscriber->onSessionStateChanged(Session::Connected);
    subscriber->onSessionStateChanged(Session::Connected);
    ASSERT_EQ(answers.size(), 2u);
    answers[0](std::error_code(), json::array({c_a}));
    answers[1](std::error_code(), json::array({c_b}));
    EXPECT_TRUE(runUntil([&] { return !m_reports.empty(); }));
    MainLoopTestSupport::drain();
    EXPECT_EQ(takeReports(), (std::vector<std::string>{"typed appeared 10.0.0.2", "appeared " + c_b.dump()}));

    // An error answer carries null and reports nothing; one answer of another shape reports each
    // of its values.
    subscriber->onSessionStateChanged(Session::Connected);
    subscriber->onSessionStateChanged(Session::Connected);
    ASSERT_EQ(answers.size(), 4u);
    answers[2](std::make_error_code(std::errc::invalid_argument), json());
    answers[3](std::error_code(), json{{"first", c_a}});
    EXPECT_TRUE(runUntil([&] { return !m_reports.empty(); }));
    EXPECT_EQ(takeReports(), (std::vector<std::string>{"typed appeared 10.0.0.1", "appeared " + c_a.dump()}));

    subscriber->onSessionStateChanged(Session::Connected);
    ASSERT_EQ(answers.size(), 5u);
    m_connections.clear();
    subscriber.reset();
    answers[4](std::error_code(), json::array({json(TimeServerInfo{"dev3", "10.0.0.3", 3})}));
    MainLoopTestSupport::runFor(100);
    EXPECT_TRUE(m_reports.empty());
}

} // namespace
