#pragma once

// Waiting for our WAMP layer from a test's main thread: the sessions run on an EventLoop thread,
// the test blocks on futures with a generous guard against hangs (never a timing assertion).

#include <sonaveramessaging/wamp/ClientSession.h>
#include <sonaveramessaging/wamp/EventLoop.h>

#include "MainLoopTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace WampTestSupport
{

using namespace Morvex::Messaging::Wamp;
using json = nlohmann::json;

constexpr std::chrono::seconds c_guard(10);

template <typename T> T waitFor(std::future<T> future)
{
    if (future.wait_for(c_guard) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        throw std::runtime_error("timed out");
    }
    return future.get();
}

// A session that has been welcomed in the realm, or null (with a test failure).
inline std::shared_ptr<ClientSession> openSession(EventLoop &loop, std::uint16_t port,
                                                  const std::string &realm = "sonavera",
                                                  const LinkOptions &options = LinkOptions())
{
    auto session = ClientSession::create(loop, options);
    auto connected = std::make_shared<std::promise<ClientSession::ConnectResult>>();
    session->connect("127.0.0.1", port, [connected](ClientSession::ConnectResult result, const std::string &) {
        connected->set_value(result);
    });
    if (waitFor(connected->get_future()) != ClientSession::ConnectResult::Connected) {
        ADD_FAILURE() << "no WebSocket connection";
        return nullptr;
    }
    auto welcomed = std::make_shared<std::promise<ClientSession::HelloResult>>();
    session->hello(realm, [welcomed](const ClientSession::HelloResult &result) { welcomed->set_value(result); });
    const ClientSession::HelloResult result = waitFor(welcomed->get_future());
    if (!result.welcomed) {
        ADD_FAILURE() << "not welcomed: " << result.reason;
        return nullptr;
    }
    return session;
}

// The reply to a request made by start(session, handler).
template <typename Start> ClientSession::Reply request(Start start)
{
    auto promise = std::make_shared<std::promise<ClientSession::Reply>>();
    start([promise](const ClientSession::Reply &reply) { promise->set_value(reply); });
    return waitFor(promise->get_future());
}

inline ClientSession::Reply call(ClientSession &session, const std::string &procedure, Arguments arguments,
                                 json options = json::object())
{
    return request([&](ClientSession::ReplyHandler handler) {
        EXPECT_TRUE(session.call(procedure, std::move(arguments), std::move(options), std::move(handler)));
    });
}

inline void closeSession(const std::shared_ptr<ClientSession> &session)
{
    if (!session) {
        return;
    }
    auto closed = std::make_shared<std::promise<void>>();
    session->close([closed] { closed->set_value(); });
    waitFor(closed->get_future());
}

// Runs a program to its end while the main loop goes on; returns its exit status (0: success).
inline int runProgram(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    GPid pid = 0;
    GError *error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                       &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    struct Outcome {
        bool done = false;
        int status = -1;
    } outcome;
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            auto *outcome = static_cast<Outcome *>(data);
            outcome->status = g_spawn_check_wait_status(status, nullptr) ? 0 : status;
            outcome->done = true;
            g_spawn_close_pid(child);
        },
        &outcome);
    EXPECT_TRUE(MainLoopTestSupport::runUntil([&] { return outcome.done; }, 90000)) << "the program did not end";
    return outcome.status;
}

// A peer script of the messaging library's tests.
inline std::string testScript(const char *name)
{
    const char *dir = std::getenv("SONAVERA_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/core/libsonaveramessaging/tests/" + name;
}

} // namespace WampTestSupport
