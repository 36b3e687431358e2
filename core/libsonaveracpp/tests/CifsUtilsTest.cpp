// ctest: net
// CifsUtils against the stand-in sonavera-cifs (testing/cifs-stubs) on PATH: the two questions'
// command lines, their JSON answers, exit statuses, a program that is missing or too slow, and
// questions that replace each other.
#include "CifsTestSupport.h"

#include <sonaveracpp/CifsUtils.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvex::Tools;
using namespace CifsTesting;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;

namespace
{

// Counts how often the address callback ran and keeps the last address it passed.
struct IpAnswer {
    int calls = 0;
    std::string ip;
};

// result starts as Success, so it only means something once calls has grown.
struct SharesAnswer {
    int calls = 0;
    CifsUtils::Result result = CifsUtils::Success;
    std::vector<std::string> names;
};

CifsUtils::IpCallback record(IpAnswer &answer)
{
    // The callback holds answer by reference, so answer must outlive the question. The tests that
    // destroy a running question only check that calls stayed 0.
    return [&answer](const String &ip) {
        ++answer.calls;
        answer.ip = ip;
    };
}

CifsUtils::SharesCallback record(SharesAnswer &answer)
{
    return [&answer](CifsUtils::Result result, const std::vector<String> &names) {
        ++answer.calls;
        answer.result = result;
        // Copies the String names into std::string so they compare directly with the expected
        // lists.
        answer.names.assign(names.begin(), names.end());
    };
}

// m_stubs is declared first, so PATH points at the stubs when m_cifs is built. In reverse
// destruction, m_cifs goes before the stubs' folder is removed.
class CifsUtilsTest : public ::testing::Test
{
protected:
    CifsStubs m_stubs;
    CifsUtils m_cifs;
};

} // namespace

// A recognised "Error" name wins over any shares, and error names match case-sensitively; other
// names give GenericFailure. A null or object "shares" gives an empty list, while wrong types or
// malformed JSON throw.
TEST(CifsUtilsAnswers, ShareAnswers)
{
    using R = CifsUtils::Result;
    const struct {
        const char *answer;
        R result;
        std::vector<std::string> names;
        bool throws;
    } cases[] = {
        {R"({"shares": ["music", "films"]})", R::Success, {"music", "films"}, false},
        {R"({"shares": []})", R::Success, {}, false},
        {R"({"shares": null})", R::Success, {}, false},
        {R"({"shares": {}})", R::Success, {}, false},
        {R"({"Error": "AuthenticationFailure"})", R::AuthenticationFailure, {}, false},
        {R"({"Error": "FailedToGetShares", "shares": ["x"]})", R::FailedToGetShares, {}, false},
        {R"({"Error": "NoSuchHost"})", R::NoSuchHost, {}, false},
        {R"({"Error": "authenticationfailure"})", R::GenericFailure, {}, false},
        {R"({"Error": "Something else"})", R::GenericFailure, {}, false},
        {R"({"Error": 3})", R::GenericFailure, {}, true},
        {R"({"shares": ["a", 1]})", R::GenericFailure, {}, true},
        {R"({"shares": {"a": "b"}})", R::GenericFailure, {}, true},
        {R"({"shares": "music"})", R::GenericFailure, {}, true},
        {R"({"other": []})", R::GenericFailure, {}, true},
        {R"(["music"])", R::GenericFailure, {}, true},
        {R"({"shares": ["a"])", R::GenericFailure, {}, true},
        {"", R::GenericFailure, {}, true},
    };
    for (const auto &c : cases) {
        // names starts non-empty, so the Success rows with an empty expected list prove the parser
        // replaces earlier content instead of appending to it.
        std::vector<String> names{"left over"};
        bool threw = false;
        R result = R::GenericFailure;
        try {
            result = CifsUtils::parseSharesAnswer(c.answer, names);
        } catch (const std::exception &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws) << c.answer;
        if (threw)
            continue;
        EXPECT_EQ(result, c.result) << c.answer;
        if (result == R::Success) {
            EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.names) << c.answer;
        }
    }
    EXPECT_EQ(CifsUtils::parseIpAnswer(R"({"IpAddress": "192.0.2.7"})"), "192.0.2.7");
    // parseIpAnswer needs an object with a string IpAddress. A number, another key, bare text or
    // null all throw.
    for (const char *bad : {R"({"IpAddress": 7})", R"({"ip": "192.0.2.7"})", "192.0.2.7", "null"})
        EXPECT_ANY_THROW(CifsUtils::parseIpAnswer(bad)) << bad;
}

TEST(CifsUtilsAnswers, ResultTexts)
{
    EXPECT_EQ(CifsUtils::getResultAsString(CifsUtils::NoSuchHost), "NoSuchHost");
    EXPECT_EQ(CifsUtils::getResultAsString(CifsUtils::GenericFailure), "GenericFailure");
    EXPECT_EQ(CifsUtils::getResultAsString(CifsUtils::AuthenticationFailure), "AuthenticationFailure");
    EXPECT_EQ(CifsUtils::getResultAsString(CifsUtils::FailedToGetShares), "FailedToGetShares");
    EXPECT_EQ(CifsUtils::getResultAsString(CifsUtils::Success), "Success");
    // A value outside the named results maps to "<unknown>".
    EXPECT_EQ(CifsUtils::getResultAsString(static_cast<CifsUtils::Result>(9)), "<unknown>");
}

TEST_F(CifsUtilsTest, TheAddressComesFromTheProgramsAnswer)
{
    // Number 0 sets the answer for every call of the program that has no numbered answer.
    m_stubs.answer("sonavera-cifs", 0, R"({"IpAddress": "192.0.2.7"})");
    IpAnswer answer;
    m_cifs.lookupIpAddressForServer("nas.local", record(answer));
    // The callback never runs inside lookupIpAddressForServer; it comes from the main loop.
    EXPECT_EQ(answer.calls, 0);
    ASSERT_TRUE(runUntil([&] { return answer.calls == 1; }));
    EXPECT_EQ(answer.ip, "192.0.2.7");
    ASSERT_EQ(m_stubs.calls().size(), 1u);
    EXPECT_EQ(m_stubs.calls()[0].argv, (std::vector<std::string>{"sonavera-cifs", "get-ip", "nas.local"}));

    // A valid answer with a failed exit status, or no JSON at all: the empty address.
    m_stubs.answer("sonavera-cifs", 2, R"({"IpAddress": "192.0.2.7"})", "lookup failed", 1);
    m_stubs.answer("sonavera-cifs", 3, "192.0.2.7");
    for (int call = 2; call <= 3; ++call) {
        m_cifs.lookupIpAddressForServer("nas.local", record(answer));
        ASSERT_TRUE(runUntil([&] { return answer.calls == call; }));
        EXPECT_EQ(answer.ip, "") << call;
    }
}

TEST_F(CifsUtilsTest, SharesComeWithTheCredentialsOnTheCommandLine)
{
    m_stubs.answer("sonavera-cifs", 1, R"({"shares": ["music", "films"]})");
    // A valid share list with exit status 1 gives GenericFailure and no names.
    m_stubs.answer("sonavera-cifs", 2, R"({"shares": ["music"]})", "", 1);
    m_stubs.answer("sonavera-cifs", 3, R"({"Error": "AuthenticationFailure"})");
    const struct {
        CifsUtils::Result result;
        std::vector<std::string> names;
    } expected[] = {{CifsUtils::Success, {"music", "films"}},
                    {CifsUtils::GenericFailure, {}},
                    {CifsUtils::AuthenticationFailure, {}}};
    SharesAnswer answer;
    for (int call = 1; call <= 3; ++call) {
        // The password with a space arrives as a single argument, as the recorded argv shows.
        m_cifs.fetchSharesAvailableOnServer("192.0.2.7", "alice", "se cret", record(answer));
        ASSERT_TRUE(runUntil([&] { return answer.calls == call; }));
        EXPECT_EQ(answer.result, expected[call - 1].result) << call;
        EXPECT_EQ(answer.names, expected[call - 1].names) << call;
    }
    EXPECT_EQ(m_stubs.calls()[0].argv,
              (std::vector<std::string>{"sonavera-cifs", "get-shares", "192.0.2.7", "alice", "se cret"}));
}

TEST_F(CifsUtilsTest, AShareListLongerThanFourKibibytesArrivesWhole)
{
    std::vector<std::string> names;
    std::string answer = R"({"shares": [)";
    // 400 long names make the answer more than twice 4096 bytes, and all 400 names must still
    // arrive in order.
    for (int i = 0; i < 400; ++i) {
        names.push_back("share-with-a-long-name-" + std::to_string(i));
        answer += (i ? ", \"" : "\"") + names.back() + "\"";
    }
    answer += "]}";
    ASSERT_GT(answer.size(), 4096u * 2);
    m_stubs.answer("sonavera-cifs", 0, answer);
    SharesAnswer got;
    m_cifs.fetchSharesAvailableOnServer("192.0.2.7", "", "", record(got));
    ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
    EXPECT_EQ(got.result, CifsUtils::Success);
    EXPECT_EQ(got.names, names);
}

TEST_F(CifsUtilsTest, AMissingProgramAnswersFromTheMainLoop)
{
    // With PATH pointing nowhere the program cannot start, yet each callback still comes from the
    // main loop. runFor(100) then checks that neither callback runs a second time.
    m_stubs.removeFromPath();
    IpAnswer ip;
    SharesAnswer shares;
    m_cifs.lookupIpAddressForServer("nas.local", record(ip));
    EXPECT_EQ(ip.calls, 0);
    ASSERT_TRUE(runUntil([&] { return ip.calls == 1; }));
    EXPECT_EQ(ip.ip, "");
    m_cifs.fetchSharesAvailableOnServer("192.0.2.7", "", "", record(shares));
    EXPECT_EQ(shares.calls, 0);
    ASSERT_TRUE(runUntil([&] { return shares.calls == 1; }));
    EXPECT_EQ(shares.result, CifsUtils::GenericFailure);
    runFor(100);
    EXPECT_EQ(ip.calls, 1);
    EXPECT_EQ(shares.calls, 1);
}

TEST_F(CifsUtilsTest, AProgramPastItsTimeLimitIsKilled)
{
    // The stub sleeps 30 s. The test waits for its pid, then for the callback after the default
    // limit, then for the process to be gone.
    m_stubs.answer("sonavera-cifs", 0, R"({"shares": ["late"]})", "", 0, 30);
    SharesAnswer shares;
    m_cifs.fetchSharesAvailableOnServer("192.0.2.7", "", "", record(shares));
    ASSERT_TRUE(runUntil([&] { return m_stubs.pid("sonavera-cifs", 1) > 0; }));
    // The real limit of the share question: 5 s.
    ASSERT_TRUE(runUntil([&] { return shares.calls == 1; }));
    EXPECT_EQ(shares.result, CifsUtils::GenericFailure);
    EXPECT_TRUE(shares.names.empty());
    EXPECT_TRUE(runUntil([&] { return processIsGone(m_stubs.pid("sonavera-cifs", 1)); }));

    // With the shortened limits, the address lookup also ends with the empty address and its
    // process is killed.
    m_cifs.setTimeLimits(1, 1);
    IpAnswer ip;
    m_cifs.lookupIpAddressForServer("nas.local", record(ip));
    ASSERT_TRUE(runUntil([&] { return ip.calls == 1; }));
    EXPECT_EQ(ip.ip, "");
    EXPECT_TRUE(runUntil([&] { return processIsGone(m_stubs.pid("sonavera-cifs", 2)); }));
    // runFor(200) checks that killing a program never produces a second callback for either
    // question.
    runFor(200);
    EXPECT_EQ(shares.calls, 1);
    EXPECT_EQ(ip.calls, 1);
}

TEST_F(CifsUtilsTest, ANewQuestionReplacesAndKillsTheRunningOne)
{
    m_stubs.answer("sonavera-cifs", 1, R"({"IpAddress": "192.0.2.1"})", "", 0, 30);
    m_stubs.answer("sonavera-cifs", 2, R"({"IpAddress": "192.0.2.2"})");
    IpAnswer first, second;
    m_cifs.lookupIpAddressForServer("first", record(first));
    ASSERT_TRUE(runUntil([&] { return m_stubs.pid("sonavera-cifs", 1) > 0; }));
    m_cifs.lookupIpAddressForServer("second", record(second));
    ASSERT_TRUE(runUntil([&] { return second.calls == 1; }));
    EXPECT_EQ(second.ip, "192.0.2.2");
    EXPECT_TRUE(runUntil([&] { return processIsGone(m_stubs.pid("sonavera-cifs", 1)); }));
    runFor(200);
    EXPECT_EQ(first.calls, 0);

    // Going away kills a running child too, and calls nothing.
    m_stubs.answer("sonavera-cifs", 3, R"({"IpAddress": "192.0.2.3"})", "", 0, 30);
    IpAnswer third;
    {
        // other is destroyed at the closing brace while its child still sleeps. The child is
        // killed and third is never called.
        CifsUtils other;
        other.lookupIpAddressForServer("third", record(third));
        ASSERT_TRUE(runUntil([&] { return m_stubs.pid("sonavera-cifs", 3) > 0; }));
    }
    EXPECT_TRUE(runUntil([&] { return processIsGone(m_stubs.pid("sonavera-cifs", 3)); }));
    EXPECT_EQ(third.calls, 0);
}
