#pragma once

// UDP host discovery: a client broadcasts a request to the discovery port, the host's server
// answers the sender directly with the household's system id and its own device id, and the
// client reports the address the answer came from. Main-loop thread only.

#include <sonaveramessaging/Datagram.h>
#include <sonaveramessaging/HostDiscoveryDetail.h>
#include <sonaveramessaging/IntervalProgression.h>

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

// Answers discovery requests on a UDP port of every IPv4 address, until destroyed.
class HostDiscoveryServer
{
public:
    using RequestCheck = std::function<HostDiscoveryStatus(const Tools::String &text, nlohmann::json &inOut)>;

    explicit HostDiscoveryServer(unsigned short port);
    HostDiscoveryServer(const HostDiscoveryServer &) = delete;
    HostDiscoveryServer &operator=(const HostDiscoveryServer &) = delete;
    ~HostDiscoveryServer();

    // Opens, binds (address reuse allowed) and answers. A failure is logged and leaves a server
    // that never answers.
    void start();
    // Whether start() got as far as listening.
    bool isListening() const { return m_receiver != nullptr; }

    // Checks a request; on Ok inOut becomes the four-member response of this device.
    static HostDiscoveryStatus handleRequest(const Tools::String &text, nlohmann::json &inOut);

private:
    void handleRequests();

    unsigned short m_port;
    RequestCheck m_requestCheck = &HostDiscoveryServer::handleRequest;
    GSocket *m_socket = nullptr;
    std::unique_ptr<DatagramSenders> m_replies;
    std::unique_ptr<DatagramReceiver> m_receiver;
};

// Broadcasts requests to 255.255.255.255 at the port, spaced by the back-off, and reports every
// valid response. It never stops by itself: its user stops it when a host was found.
class HostDiscoveryClient
{
public:
    // Host address (IPv4 text), system id, device id.
    using Found = std::function<void(const Tools::String &, const Tools::String &, const Tools::String &)>;
    using ResponseCheck = std::function<HostDiscoveryStatus(const Tools::String &text, nlohmann::json &out)>;

    // Nothing is sent before start(). requestSent (may be empty) runs right after each request
    // was queued.
    HostDiscoveryClient(Found found, IntervalProgression &&progression, unsigned short port,
                        std::function<void()> requestSent);
    HostDiscoveryClient(const HostDiscoveryClient &) = delete;
    HostDiscoveryClient &operator=(const HostDiscoveryClient &) = delete;
    ~HostDiscoveryClient();

    // Restarts the back-off and sends a request at once.
    void start();
    // Drops socket, sender and receiver; the next request follows the next back-off interval.
    void resume();
    // Drops socket, sender and receiver and cancels the next request.
    void stop();

    static HostDiscoveryStatus handleResponse(const Tools::String &text, nlohmann::json &out);

private:
    void sendRequest();
    bool createSocketIfNeeded();
    void onRequestSent(const GError *error);
    void receiveResponse();
    void onDatagram(const Tools::String &payload, GSocketAddress *source, const GError *error);
    void cleanup();

    Found m_found;
    unsigned short m_port;
    IntervalProgression m_progression;
    Tools::Expiration m_requestTimer;
    ResponseCheck m_responseCheck = &HostDiscoveryClient::handleResponse;
    GSocket *m_socket = nullptr;
    std::unique_ptr<DatagramSender> m_sender;
    std::unique_ptr<DatagramReceiver> m_receiver;
    std::function<nlohmann::json()> m_requestFactory = &createRequest;
    std::function<void()> m_requestSent;
    std::int64_t m_lastSendingLog = 0; // monotonic nanoseconds
    std::int64_t m_lastErrorLog = 0;   // monotonic nanoseconds
    GQuark m_lastErrorDomain = 0;
    int m_lastErrorCode = 0;
};

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
