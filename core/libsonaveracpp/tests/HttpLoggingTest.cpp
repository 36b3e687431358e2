// SONAVERA_DEBUG_HTTP=headers against the Python test server: credentials never reach the log.
// A program of its own, as the client's sessions read the variable once, when they are made.

#include <sonaveracpp/Http.h>

#include "HttpTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/Tracer.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

using namespace Morvex::Tools;
using LogLinesTesting::LogLinesCapture;

TEST(HttpLogging, HeadersLevelMasksCredentials)
{
    // Must happen before any session is made in this process; TRUE overwrites any value already
    // set.
    g_setenv(Http::c_debugEnvironmentVariable, "headers", TRUE);
    LogLinesCapture traced;

    HttpTestSupport::TestServer server;
    // cookie-secret is not sent by the client: the test server's /cookie reply sets it.
    const char *secrets[] = {"query-secret-1", "bearer-secret-2", "device-secret-3", "auth-key-4", "cookie-secret"};
    // The headers-level log is printed to standard output, so that output is captured around both
    // requests.
    testing::internal::CaptureStdout();
    bool done = false;
    int status = 0;
    Http::retrieveURLAsync(server.url("/doc?token=query-secret-1&plain=x"),
                           [&](Http::DocumentPointer document, int) {
                               status = document->status;
                               done = true;
                           },
                           -1, 0, "",
                           {{"Authorization", "Bearer bearer-secret-2"},
                            {"X-DeviceSecret", "device-secret-3"},
                            {"X-AuthKey", "auth-key-4"},
                            {"X-Visible", "shown"}});
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return done; }));
    // Reset so the second wait covers only the /cookie request.
    done = false;
    Http::retrieveURLAsync(server.url("/cookie"), [&](Http::DocumentPointer, int) { done = true; });
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return done; }));
    // Ends the capture only after both replies, so the /cookie response headers are included.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 200);

    // The logger ran, at the headers level, and masked what it had to.
    EXPECT_NE(printed.find("> GET /doc?token=***&plain=*** HTTP/1.1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("> Authorization: ***"), std::string::npos) << printed;
    EXPECT_NE(printed.find("> X-DeviceSecret: ***"), std::string::npos) << printed;
    EXPECT_NE(printed.find("> X-AuthKey: ***"), std::string::npos) << printed;
    EXPECT_NE(printed.find("< Set-Cookie: ***"), std::string::npos) << printed;
    EXPECT_NE(printed.find("> X-Visible: shown"), std::string::npos) << printed;
    EXPECT_NE(printed.find("< HTTP/1.1 200 OK"), std::string::npos) << printed;
    // Headers level: no bodies.
    EXPECT_EQ(printed.find("document /doc"), std::string::npos) << printed;

    const std::string tracedText = traced.text();
    EXPECT_NE(tracedText.find("Http: queue message for GET"), std::string::npos) << tracedText;
    // No secret may appear in either sink, whether printed to standard output or traced.
    for (const char *secret : secrets) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
        EXPECT_EQ(tracedText.find(secret), std::string::npos) << secret;
    }
}
