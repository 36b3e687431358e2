// ctest: net
// Our sessions against the router program in a process of its own, which is killed and started
// again: what the sessions hold comes back, and what they published meanwhile goes out in order.

#include <sonaveramessaging/Session.h>

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

using namespace Morvex::Messaging;
using namespace SessionTestSupport;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::Connection;
using json = nlohmann::json;

namespace
{

constexpr std::uint16_t c_port = 55555;

bool connect(DefaultSession &session)
{
    return !session.connect("127.0.0.1", c_port, "sonavera") && session.isConnected();
}

TEST(SessionRestartTest, WhatSessionsHoldComesBackAfterTheRouterRestarts)
{
    LogLinesTesting::LogLinesCapture log;
    RouterProgram router;
    ASSERT_TRUE(router.start());

    // The subject offers a procedure, watches a property of the peer and hears its own topics.
    DefaultSession subject;
    std::vector<std::string> states;
    Connection stateSlot =
        subject.stateChanged.connect([&](Session::State state) { states.push_back(stateName(state)); });
    std::vector<std::string> registrations;
    Connection procedure = subject.registerFunction(
        "com.example.subject.echo", [](const json &value, const Session::ResultFunction &reply) { reply({}, value); },
        [&](EndpointState state) { registrations.push_back(endpointStateName(state)); });
    std::vector<json> levels;
    Connection watch = subject.watchProperty("com.example.peer.level", [&](const json &v) { levels.push_back(v); });
    std::vector<std::string> heard;
    Connection news =
        subject.subscribe("com.example.news", [&](const json &v) { heard.push_back("news " + v.dump()); });
    Connection mood =
        subject.subscribe("com.example.subject.mood", [&](const json &v) { heard.push_back("mood " + v.dump()); });

    // The peer offers the property and calls the subject.
    DefaultSession peer;
    json level = 1;
    Connection property = peer.registerProperty(
        "com.example.peer.level", [&](const json &, const Session::ResultFunction &reply) { reply({}, level); },
        [](const json &, const Session::ResultFunction &reply) { reply({}, json()); }, nullptr);

    ASSERT_TRUE(connect(peer));
    ASSERT_TRUE(connect(subject));
    ASSERT_TRUE(runUntil([&] { return registrations.size() == 1 && levels.size() == 1; }));
    EXPECT_EQ(levels, std::vector<json>{json(1)});

    router.kill();
    ASSERT_TRUE(runUntil([&] { return !subject.isConnected() && !peer.isConnected() && states.size() == 2; }));
    EXPECT_EQ(states, (std::vector<std::string>{"Connected", "Disconnected"}));

    // Offline: three publications in order, two values of one property of which only the last
    // is kept (in the place of the first), and the peer's property changes.
    EXPECT_FALSE(subject.publish("com.example.news", 1));
    EXPECT_FALSE(subject.notifyProperty("com.example.subject.mood", "first"));
    EXPECT_FALSE(subject.publish("com.example.news", 2));
    EXPECT_FALSE(subject.notifyProperty("com.example.subject.mood", "second"));
    EXPECT_FALSE(subject.publish("com.example.news", 3));
    level = 2;
    EXPECT_FALSE(peer.notifyProperty("com.example.peer.level", level));
    EXPECT_FALSE(peer.callFunction("com.example.subject.echo", 1, nullptr));

    ASSERT_TRUE(router.start());
    ASSERT_TRUE(connect(peer));
    ASSERT_TRUE(connect(subject));
    // The subscriptions went out before the publications, so the subject hears all of them.
    ASSERT_TRUE(runUntil([&] { return heard.size() == 4; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"news 1", "mood \"second\"", "news 2", "news 3"}));
    ASSERT_TRUE(runUntil([&] { return registrations.size() == 2 && levels.size() == 2; }));
    EXPECT_EQ(registrations, (std::vector<std::string>{"Registered", "Registered"}));
    EXPECT_EQ(levels, (std::vector<json>{json(1), json(2)}));
    EXPECT_EQ(states, (std::vector<std::string>{"Connected", "Disconnected", "Connected"}));

    // The procedure is offered again.
    bool answered = false;
    ASSERT_TRUE(peer.callFunction("com.example.subject.echo", "back", [&](std::error_code error, const json &value) {
        EXPECT_FALSE(error);
        EXPECT_EQ(value, json("back"));
        answered = true;
    }));
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_FALSE(
        log.linesStartingWith("info Session: registering Function at com.example.subject.echo with remote").empty());
}

} // namespace
