// ctest: net
// UDP host discovery between our server and client, and with python3 as the other end.

#include <sonaveramessaging/HostDiscovery.h>
#include <sonaveramessaging/Router.h>

#include <sonaveracpp/Hardware.h>

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"
#include "WampTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace Morvex::Messaging::Detail;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::String;
using WampTestSupport::runProgram;
using WampTestSupport::testScript;
using json = nlohmann::json;

namespace
{

// Port the discovery server listens on; the router test's log line shows its built-in server uses
// this same port.
constexpr unsigned short c_port = 55554;
// Written to eth0's address file and expected back as `deviceId` in every answer.
const char *const c_deviceId = "00:11:22:33:44:55";

// Opens in binary mode and truncates any existing file; write errors go unchecked.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Who this device is, before anything reads and keeps it.
class HostDiscoveryTest : public ::testing::Test
{
protected:
    // Writes `deviceId` and `systemId` before any test runs. The trailing newlines are removed by
    // the reader, since the expected response holds "household-7" without one.
    void SetUp() override
    {
        g_mkdir_with_parents("/sys/class/net/eth0", 0755);
        writeFile("/sys/class/net/eth0/address", std::string(c_deviceId) + "\n");
        g_mkdir_with_parents("/var/sonavera-1.0", 0755);
        writeFile("/var/sonavera-1.0/system-id", "household-7\n");
    }
};

// Version must be the number 1 (1.0 passes; "1" and true do not), type must be exactly "host",
// extra keys are allowed, and a missing key, a non-object or non-JSON input gives `BadFormat`.
TEST_F(HostDiscoveryTest, RequestChecks)
{
    const struct {
        const char *text;
        HostDiscoveryStatus status;
    } cases[] = {
        {R"({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": 1})", Ok},
        {R"({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": 1.0})", Ok},
        {R"({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": 1, "more": [1]})", Ok},
        {R"({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": "1"})", UnsupportedVersion},
        {R"({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": 2})", UnsupportedVersion},
        {R"({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": true})", UnsupportedVersion},
        {R"({"hostDiscoveryRequestType": "Host", "hostDiscoveryVersion": 1})", UnsupportedType},
        {R"({"hostDiscoveryRequestType": 1, "hostDiscoveryVersion": 1})", UnsupportedType},
        {R"({"hostDiscoveryRequestType": "host"})", BadFormat},
        {R"(["hostDiscoveryRequestType", "hostDiscoveryVersion"])", BadFormat},
        {"not json", BadFormat},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        json inOut;
        EXPECT_EQ(HostDiscoveryServer::handleRequest(c.text, inOut), c.status);
        // On `Ok` the request object is replaced by the full response built from the device and
        // system ids.
        if (c.status == Ok) {
            EXPECT_EQ(inOut, json::parse(R"({"deviceId": "00:11:22:33:44:55", "hostDiscoveryResponseType": "host",
                                             "hostDiscoveryVersion": 1, "systemId": "household-7"})"));
        }
    }
}

// Both `deviceId` and `systemId` must be strings; a number, a null or a missing key gives
// `BadFormat` before type and version are judged.
TEST_F(HostDiscoveryTest, ResponseChecks)
{
    const struct {
        const char *text;
        HostDiscoveryStatus status;
    } cases[] = {
        {R"({"deviceId": "d", "hostDiscoveryResponseType": "host", "hostDiscoveryVersion": 1, "systemId": "s"})", Ok},
        {R"({"deviceId": "d", "hostDiscoveryResponseType": "host", "hostDiscoveryVersion": 1, "systemId": 5})",
         BadFormat},
        {R"({"deviceId": null, "hostDiscoveryResponseType": "host", "hostDiscoveryVersion": 1, "systemId": "s"})",
         BadFormat},
        {R"({"hostDiscoveryResponseType": "host", "hostDiscoveryVersion": 1, "systemId": "s"})", BadFormat},
        {R"({"deviceId": "d", "hostDiscoveryResponseType": "hub", "hostDiscoveryVersion": 1, "systemId": "s"})",
         UnsupportedType},
        {R"({"deviceId": "d", "hostDiscoveryResponseType": "host", "hostDiscoveryVersion": 0, "systemId": "s"})",
         UnsupportedVersion},
        {"[1]", BadFormat},
        {"{", BadFormat},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        json out;
        EXPECT_EQ(HostDiscoveryClient::handleResponse(c.text, out), c.status);
    }
}

// Keys appear in alphabetical order with a two-space indent and no trailing newline.
TEST_F(HostDiscoveryTest, RequestIsFourLinesOfSortedKeys)
{
    EXPECT_EQ(serializeDatagram(createRequest()),
              "{\n  \"hostDiscoveryRequestType\": \"host\",\n  \"hostDiscoveryVersion\": 1\n}");
}

// The router starts its own discovery server. The python peer sends both good and malformed
// requests, and each bad kind must leave its own warning in the log.
TEST_F(HostDiscoveryTest, RouterAnswersPythonRequestsAndIgnoresBadOnes)
{
    LogLinesCapture log;
    Morvex::Messaging::Router router;
    ASSERT_NO_THROW(router.start());
    EXPECT_EQ(runProgram({"/usr/bin/python3", testScript("discovery_peer.py"), std::to_string(c_port), c_deviceId,
                          "household-7"}),
              0);
    EXPECT_TRUE(log.contains("info HostDiscovery-Server: listening on port 55554 waiting for discovery requests ..."));
    // `parse_error.101` is the JSON library's error for input that is not JSON, here the peer's
    // plain-text request.
    EXPECT_TRUE(log.containsText("HostDiscoveryServer: [json.exception.parse_error.101]"));
    EXPECT_TRUE(log.contains("warning HostDiscoveryServer: ignoring request with unsupported discovery version \"1\""));
    EXPECT_TRUE(log.contains(
        "warning HostDiscoveryServer: ignoring request with unsupported discovery type \"Host\" - expected: host"));
    EXPECT_TRUE(log.containsText("warning HostDiscoveryServer: ignoring request that has bad format: [\""));
}

// The two invalid bytes each become one replacement character in the answer, so the peer expects
// them followed by "-7".
TEST_F(HostDiscoveryTest, InvalidUtf8SystemIdIsAnsweredWithReplacementCharacters)
{
    writeFile("/var/sonavera-1.0/system-id", "\xff\xfe-7\n");
    HostDiscoveryServer server(c_port);
    server.start();
    ASSERT_TRUE(server.isListening());
    EXPECT_EQ(runProgram({"/usr/bin/python3", testScript("discovery_peer.py"), std::to_string(c_port), c_deviceId,
                          "\xEF\xBF\xBD\xEF\xBF\xBD-7"}),
              0);
}

TEST_F(HostDiscoveryTest, ClientFindsTheServerByBroadcast)
{
    HostDiscoveryServer server(c_port);
    server.start();
    struct Found {
        String address, systemId, deviceId;
    };
    std::vector<Found> found;
    int requests = 0;
    std::unique_ptr<HostDiscoveryClient> client;
    // The client is held by pointer so that its own report callback can reach it and call `stop`
    // from inside.
    client = std::make_unique<HostDiscoveryClient>(
        [&](const String &address, const String &systemId, const String &deviceId) {
            found.push_back({address, systemId, deviceId});
            client->stop(); // as the host finder does, from inside the report
        },
        IntervalProgression(std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(0),
                            1),
        c_port, [&] { ++requests; });
    client->start();
    ASSERT_TRUE(runUntil([&] { return !found.empty(); }));
    EXPECT_EQ(found[0].address, "127.0.0.1");
    EXPECT_EQ(found[0].systemId, "household-7");
    EXPECT_EQ(found[0].deviceId, c_deviceId);
    EXPECT_GE(requests, 1);
    // Stopped: no further request goes out and nothing more is reported.
    const int sent = requests;
    // Lets the loop run well past the 50 ms figures given to the client, so a client still running
    // would have raised `requests`.
    MainLoopTestSupport::runFor(200);
    EXPECT_EQ(requests, sent);
    EXPECT_EQ(found.size(), 1u);
}

// A responder of our own on the port: answers every request with the next of its answers.
class FakeResponder
{
public:
    FakeResponder(unsigned short port, std::vector<std::string> answers) : m_answers(std::move(answers))
    {
        m_socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
        g_socket_set_blocking(m_socket, FALSE);
        GInetAddress *any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
        GSocketAddress *address = g_inet_socket_address_new(any, port);
        // Binds on every IPv4 address with reuse allowed; the bind's result is only checked, not
        // acted on.
        EXPECT_TRUE(g_socket_bind(m_socket, address, TRUE, nullptr));
        g_object_unref(address);
        g_object_unref(any);
        m_senders = std::make_unique<DatagramSenders>(m_socket);
        m_receiver = std::make_unique<DatagramReceiver>(m_socket, c_maxDatagramSize);
        // The payload and error are ignored; every datagram counts as a request and is answered to
        // its sender.
        m_receiver->receive([this](const String &, GSocketAddress *source, const GError *) {
            if (m_next < m_answers.size()) {
                m_senders->send(source, m_answers[m_next++], nullptr);
            }
        });
    }
    // Receiver and senders are dropped before the socket they were built on is released.
    ~FakeResponder()
    {
        m_receiver.reset();
        m_senders.reset();
        g_object_unref(m_socket);
    }
    size_t answered() const { return m_next; }

private:
    GSocket *m_socket;
    std::unique_ptr<DatagramSenders> m_senders;
    std::unique_ptr<DatagramReceiver> m_receiver;
    std::vector<std::string> m_answers;
    size_t m_next = 0;
};

TEST_F(HostDiscoveryTest, ClientIgnoresBadResponsesAndKeepsAsking)
{
    LogLinesCapture log;
    // A non-string `systemId`, then 1500 spaces followed by "{}", then a valid answer; the client
    // must survive the first two and report only "s".
    FakeResponder responder(c_port, {R"({"deviceId": "d", "hostDiscoveryResponseType": "host",
                                         "hostDiscoveryVersion": 1, "systemId": 5})",
                                     std::string(1500, ' ') + "{}",
                                     R"({"deviceId": "d", "hostDiscoveryResponseType": "host",
                                         "hostDiscoveryVersion": 1, "systemId": "s"})"});
    std::vector<String> found;
    HostDiscoveryClient client(
        [&](const String &, const String &systemId, const String &) { found.push_back(systemId); },
        IntervalProgression(std::chrono::milliseconds(20), std::chrono::milliseconds(20), std::chrono::milliseconds(0),
                            1),
        c_port, nullptr);
    client.start();
    ASSERT_TRUE(runUntil([&] { return !found.empty(); }));
    EXPECT_EQ(found, std::vector<String>{"s"});
    // Three answers were used, so the client sent at least three requests, repeating after each
    // bad response.
    EXPECT_EQ(responder.answered(), 3u);
    EXPECT_TRUE(log.containsText("warning HostDiscoveryClient: ignoring response that has bad format:"));
    // The 1500-byte answer was cut at 1024 bytes and failed to parse.
    EXPECT_TRUE(log.containsText("warning HostDiscoveryClient: [json.exception.parse_error.101]"));
    // Stops the client while the responder still exists.
    client.stop();
}

} // namespace
