#pragma once

// UDP host discovery: a client broadcasts a request to the discovery port, the host's server
// answers the sender directly with the household's system id and its own device id, and the
// client reports the address the answer came from. Main-loop thread only.

#include <sonaveramessaging/Datagram.h>
#include <sonaveramessaging/HostDiscoveryDetail.h>
#include <sonaveramessaging/IntervalProgression.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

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

// Looks for the household's host and reports the first one that answers, then stops; start() or
// resume() looks again. An answer counts only when it carries this device's system id (when the
// device has one): the host of another household on the same network is not ours to join.
class HostFinder
{
public:
    // Host address (IPv4 text), system id, device id.
    using Found = Detail::HostDiscoveryClient::Found;

    static constexpr unsigned short c_defaultPort = 55554;

    // found must not be empty. Sends nothing yet.
    HostFinder(Found found, unsigned short port = c_defaultPort);

    // Restarts the back-off and sends a request at once.
    void start();
    // Sends the next request after the next interval of the back-off where it stands.
    void resume();
    void stop();

private:
    Detail::HostDiscoveryClient m_client;
};

// Polls the network for a short while, again and again, and reports whether more than one host
// answers (two or more different system id / device id pairs; one device answering from several
// addresses is no collision). Polling runs while at least one callback is connected.
class HostCollisionChecker
{
public:
    // "systemId/deviceId" -> the addresses that answered with that pair.
    using Hosts = std::map<Tools::String, std::set<Tools::String>>;
    using Callback = std::function<void(bool collision, const Hosts &hosts)>;

    static constexpr std::chrono::milliseconds c_defaultCheckDelay{1000};
    static constexpr std::chrono::milliseconds c_defaultRepeatInterval{60000};

    explicit HostCollisionChecker(unsigned short port = HostFinder::c_defaultPort);
    HostCollisionChecker(const HostCollisionChecker &) = delete;
    HostCollisionChecker &operator=(const HostCollisionChecker &) = delete;

    // The first callback starts polling; a callback connected once the state is decided is called
    // at once with it and the hosts seen so far in the running cycle. Dropping the last
    // Connection stops polling.
    Tools::Connection onCollisionStateChanged(Callback callback);
    // Take effect at the next start() or arming of the check timer.
    void setCheckDelay(std::chrono::milliseconds delay) { m_checkDelay = delay; }
    void setRepeatInterval(std::chrono::milliseconds interval) { m_repeatInterval = interval; }

    // One polling cycle now, and the next after the repeat interval. The repeat interval must be
    // longer than the check delay.
    void start();
    void stop();
    void onHostFound(const Tools::String &address, const Tools::String &systemId, const Tools::String &deviceId);
    // Decides, reports a changed decision, and forgets the cycle's hosts.
    void check();

private:
    enum CollisionState { Undecided = 0, NoCollision = 1, Collision = 2 };

    Tools::Signal<void(bool, const Hosts &)> m_signal;
    Detail::HostDiscoveryClient m_client;
    CollisionState m_state = Undecided;
    Hosts m_hosts;
    Tools::Expiration m_repeatTimer;
    Tools::Expiration m_checkTimer;
    std::chrono::milliseconds m_checkDelay = c_defaultCheckDelay;
    std::chrono::milliseconds m_repeatInterval = c_defaultRepeatInterval;
};

} // namespace Messaging
} // namespace Morvex
