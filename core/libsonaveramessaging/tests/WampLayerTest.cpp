// ctest: net
// Our WAMP layer end to end: client sessions through the router on loopback.

#include "WampTestSupport.h"

#include <sonaveramessaging/wamp/ErrorUri.h>
#include <sonaveramessaging/wamp/Router.h>

#include <gtest/gtest.h>

using namespace WampTestSupport;

namespace
{

constexpr std::uint16_t c_port = 55555;

class WampLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_router = std::make_unique<Router>();
        auto attempt = m_router->listen(c_port);
        ASSERT_TRUE(attempt->waitFor(c_guard));
        ASSERT_TRUE(attempt->getResult().listening) << attempt->getResult().message;
    }
    void TearDown() override
    {
        m_sessions.clear();
        m_router.reset();
    }

    std::shared_ptr<ClientSession> open()
    {
        auto session = openSession(m_loop, c_port);
        m_sessions.push_back(session);
        return session;
    }

    EventLoop m_loop;
    std::unique_ptr<Router> m_router;
    std::vector<std::shared_ptr<ClientSession>> m_sessions;
};

TEST_F(WampLayerTest, CallReachesAnotherSessionsProcedure)
{
    auto callee = open();
    auto caller = open();
    ASSERT_TRUE(callee && caller);
    const ClientSession::Reply registered = request([&](ClientSession::ReplyHandler handler) {
        callee->registerProcedure("com.example.add", json::object(), std::move(handler),
                                  [callee](const ClientSession::Invocation &invocation) {
                                      const json &args = invocation.arguments.args;
                                      callee->yield(invocation.requestId,
                                                    Arguments::single(args[0].get<int>() + args[1].get<int>()));
                                  });
    });
    ASSERT_EQ(registered.error, "");
    EXPECT_NE(registered.id, 0u);

    const ClientSession::Reply result = call(*caller, "com.example.add", Arguments(json::array({2, 3}), json::object()));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.arguments.args, json::array({5}));
}

} // namespace
