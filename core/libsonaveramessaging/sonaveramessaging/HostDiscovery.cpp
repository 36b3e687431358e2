/*
 * Provides UDP host discovery over IPv4 with JSON datagrams. The server answers each accepted
 * request with its ids, sending the answer to the request's source. The client broadcasts a
 * request, listens on the same socket for responses, and schedules its next broadcast through its
 * interval progression; every valid response goes to its found callback. HostFinder stops at the
 * first host of its own system. HostCollisionChecker runs short client rounds and reports when two
 * or more distinct hosts answered.
 */
#include <sonaveramessaging/HostDiscovery.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonavera:Messaging"

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

using Tools::trace;
using Tools::Tracer;
using json = nlohmann::json;

namespace
{

// This is 15 s in nanoseconds, the quiet time between repeated log lines about sending.
constexpr std::int64_t c_logQuietNs = 15LL * 1000 * 1000 * 1000;

std::int64_t monotonicNs()
{
    // GLib's monotonic clock counts microseconds, and multiplying by 1000 gives nanoseconds.
    return g_get_monotonic_time() * 1000;
}

// Parses a datagram, logging the parser's message on failure.
bool parseDatagram(const char *who, const Tools::String &text, json &out)
{
    try {
        out = json::parse(text);
        return true;
    } catch (const json::exception &error) {
        trace(Tracer::Warning, who, error.what(), "when parsing JSON:\n", text);
        return false;
    }
}

// The version and type checks requests and responses share; who is "HostDiscoveryServer" or
// "HostDiscoveryClient", what "request" or "response".
HostDiscoveryStatus checkVersionAndType(const char *who, const char *what, const json &datagram, const char *typeKey)
{
    // Callers have already checked that both keys exist, because operator[] on a const json needs
    // the key to be present.
    const json &version = datagram[HostConstants::c_keyDiscoveryVersion];
    // is_number admits 1.0, which compares equal to 1, while the text "1" or the number 2 gives
    // UnsupportedVersion.
    if (!version.is_number() || version != 1) {
        trace(Tracer::Warning, Tools::buildString(who, ": ignoring ", what, " with unsupported discovery version"),
              version);
        return UnsupportedVersion;
    }
    const json &type = datagram[typeKey];
    if (!type.is_string() || type.get_ref<const std::string &>() != HostConstants::c_discoveryTypeHost) {
        trace(Tracer::Warning, Tools::buildString(who, ": ignoring ", what, " with unsupported discovery type"), type,
              "- expected:", HostConstants::c_discoveryTypeHost);
        return UnsupportedType;
    }
    return Ok;
}

Tools::String sourceAddress(GSocketAddress *source)
{
    // A null or non-inet source gives an empty address.
    if (!G_IS_INET_SOCKET_ADDRESS(source)) {
        return Tools::String();
    }
    gchar *text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(source)));
    Tools::String result(text);
    g_free(text);
    return result;
}

} // namespace

// ---- server ----

HostDiscoveryServer::HostDiscoveryServer(unsigned short port) : m_port(port) {}

HostDiscoveryServer::~HostDiscoveryServer()
{
    // The receiver's watch and the pending replies are released before the socket reference is
    // dropped.
    m_receiver.reset();
    m_replies.reset();
    g_clear_object(&m_socket);
}

void HostDiscoveryServer::start()
{
    GError *error = nullptr;
    m_socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
    // On either failure below no receiver is created, so the server answers nothing.
    if (!m_socket) {
        trace(Tracer::Error, "HostDiscoveryServer: unable to open socket for listening to broadcasts -",
              error->message);
        g_error_free(error);
        return;
    }
    g_socket_set_blocking(m_socket, FALSE);
    GInetAddress *any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(any, m_port);
    // allow_reuse is TRUE, so other UDP sockets may bind the same port too.
    const gboolean bound = g_socket_bind(m_socket, address, TRUE, &error);
    g_object_unref(address);
    g_object_unref(any);
    if (!bound) {
        trace(Tracer::Error, "HostDiscoveryServer: unable to bind socket for listening to broadcasts -",
              error->message);
        g_error_free(error);
        return;
    }
    m_replies = std::make_unique<DatagramSenders>(m_socket);
    trace(Tracer::Info, "HostDiscovery-Server: listening on port", unsigned(m_port),
          "waiting for discovery requests ...");
    handleRequests();
}

void HostDiscoveryServer::handleRequests()
{
    m_receiver = std::make_unique<DatagramReceiver>(m_socket, c_maxDatagramSize);
    m_receiver->receive([this](const Tools::String &payload, GSocketAddress *source, const GError *error) {
        if (error) {
            trace(Tracer::Warning,
                  "HostDiscoveryServer: unable to receive datagram from socket - error:", error->message);
            return;
        }
        json response;
        // Only a request that m_requestCheck accepts and whose source is known gets an answer,
        // sent back to that source through a sender of its own in m_replies.
        if (m_requestCheck(payload, response) != Ok || !source) {
            return;
        }
        m_replies->send(source, serializeDatagram(response), [](const GError *sendError) {
            if (sendError) {
                trace(Tracer::Warning, "HostDiscoveryServer: unable to answer to broadcast -", sendError->message);
            }
        });
    });
}

HostDiscoveryStatus HostDiscoveryServer::handleRequest(const Tools::String &text, json &inOut)
{
    using namespace HostConstants;
    json request;
    if (!parseDatagram("HostDiscoveryServer:", text, request)) {
        return BadFormat;
    }
    // Both keys must exist before checkVersionAndType reads them.
    if (!request.is_object() || !request.contains(c_keyDiscoveryVersion) ||
        !request.contains(c_keyDiscoveryRequestType)) {
        trace(Tracer::Warning, "HostDiscoveryServer: ignoring request that has bad format:", text);
        return BadFormat;
    }
    const HostDiscoveryStatus status =
        checkVersionAndType("HostDiscoveryServer", "request", request, c_keyDiscoveryRequestType);
    if (status != Ok) {
        return status;
    }
    json response = json::object();
    response[c_keyDeviceId] = static_cast<const std::string &>(Tools::Hardware::getDeviceId());
    response[c_keyDiscoveryResponseType] = c_discoveryTypeHost;
    response[c_keyDiscoveryVersion] = 1u;
    response[c_keySystemId] = static_cast<const std::string &>(Tools::Hardware::getSystemId());
    // inOut is replaced only on Ok.
    inOut = std::move(response);
    return Ok;
}

// ---- client ----

HostDiscoveryClient::HostDiscoveryClient(Found found, IntervalProgression &&progression, unsigned short port,
                                         std::function<void()> requestSent)
    : m_found(std::move(found)), m_port(port), m_progression(std::move(progression)),
      m_requestTimer([this] { sendRequest(); }, Tools::Expiration::OneShot), m_requestSent(std::move(requestSent))
{
}

HostDiscoveryClient::~HostDiscoveryClient()
{
    m_requestTimer.cancel();
    cleanup();
}

void HostDiscoveryClient::start()
{
    // Resets the progression, then sends the first request at once.
    m_progression.restart();
    sendRequest();
}

void HostDiscoveryClient::resume()
{
    // Drops the socket, the pending sender and the receiver, then schedules the next request after
    // the progression's next interval instead of sending now.
    cleanup();
    m_requestTimer.refresh(m_progression.getNext());
}

void HostDiscoveryClient::stop()
{
    cleanup();
    m_requestTimer.cancel();
}

void HostDiscoveryClient::cleanup()
{
    // Destroying a sender that is still waiting cancels it, so its onRequestSent never runs; the
    // next request opens a fresh socket.
    m_sender.reset();
    m_receiver.reset();
    g_clear_object(&m_socket);
}

bool HostDiscoveryClient::createSocketIfNeeded()
{
    if (m_socket) {
        return true;
    }
    GError *error = nullptr;
    m_socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
    if (!m_socket) {
        trace(Tracer::Warning, "HostDiscoveryClient: unable to open socket for sending broadcast -", error->message);
        g_error_free(error);
        return false;
    }
    // Broadcast must be enabled to send to 255.255.255.255.
    g_socket_set_broadcast(m_socket, TRUE);
    g_socket_set_blocking(m_socket, FALSE);
    return true;
}

void HostDiscoveryClient::sendRequest()
{
    const std::int64_t now = monotonicNs();
    // At most one such log line is written per 15 s, however short the intervals become.
    if (now - m_lastSendingLog > c_logQuietNs) {
        trace(Tracer::Info, "HostDiscoveryClient: sending out discovery request ...");
        m_lastSendingLog = now;
    }
    if (!createSocketIfNeeded()) {
        return;
    }
    // Replacing m_sender destroys a previous sender that is still waiting, so its onRequestSent
    // never runs.
    m_sender = std::make_unique<DatagramSender>(m_socket, "255.255.255.255", m_port);
    m_sender->send(serializeDatagram(m_requestFactory()), [this](const GError *error) { onRequestSent(error); });
    // Runs once the send is queued on the watch, not when the datagram has left.
    if (m_requestSent) {
        m_requestSent();
    }
}

void HostDiscoveryClient::onRequestSent(const GError *error)
{
    // The next request is scheduled whether or not this one failed.
    m_requestTimer.refresh(m_progression.getNext());
    if (error) {
        const std::int64_t now = monotonicNs();
        // For example, the same domain and code again 5 s after it was logged stays quiet, but
        // after 15 s, or with another code, it is logged again.
        const bool repeated = error->domain == m_lastErrorDomain && error->code == m_lastErrorCode &&
                              m_lastErrorLog != 0 && now - m_lastErrorLog <= c_logQuietNs;
        if (!repeated) {
            trace(Tracer::Warning, "HostDiscoveryClient: unable to send discovery request -", error->message);
            m_lastErrorLog = now;
            m_lastErrorDomain = error->domain;
            m_lastErrorCode = error->code;
        }
        return;
    }
    // A success clears the remembered error, so the next error is logged at once.
    m_lastErrorLog = 0;
    m_lastErrorDomain = 0;
    m_lastErrorCode = 0;
    receiveResponse();
}

void HostDiscoveryClient::receiveResponse()
{
    // Replaces any earlier receiver, and answers to earlier requests that arrive on the same
    // socket are read by this one.
    m_receiver = std::make_unique<DatagramReceiver>(m_socket, c_maxDatagramSize);
    m_receiver->receive([this](const Tools::String &payload, GSocketAddress *source, const GError *error) {
        onDatagram(payload, source, error);
    });
}

void HostDiscoveryClient::onDatagram(const Tools::String &payload, GSocketAddress *source, const GError *error)
{
    if (error) {
        trace(Tracer::Warning, "HostDiscoveryClient: unable to receive datagram from socket - error:", error->message);
        return;
    }
    json response;
    if (m_responseCheck(payload, response) != Ok) {
        return;
    }
    // handleResponse has checked that both ids are strings, since get() would throw otherwise.
    const Tools::String systemId(response[HostConstants::c_keySystemId].get<std::string>());
    const Tools::String deviceId(response[HostConstants::c_keyDeviceId].get<std::string>());
    const Tools::String address = sourceAddress(source);
    trace(Tracer::Notice, "HostDiscoveryClient: found host at", address);
    // May stop or destroy this client: nothing of it is used afterwards.
    const Found found = m_found;
    if (found) {
        found(address, systemId, deviceId);
    }
}

HostDiscoveryStatus HostDiscoveryClient::handleResponse(const Tools::String &text, json &out)
{
    using namespace HostConstants;
    json response;
    if (!parseDatagram("HostDiscoveryClient:", text, response)) {
        return BadFormat;
    }
    if (!response.is_object() || !response.contains(c_keyDiscoveryVersion) ||
        !response.contains(c_keyDiscoveryResponseType) || !response.contains(c_keySystemId) ||
        !response.contains(c_keyDeviceId)) {
        trace(Tracer::Warning, "HostDiscoveryClient: ignoring response that has bad format:", text);
        return BadFormat;
    }
    const HostDiscoveryStatus status =
        checkVersionAndType("HostDiscoveryClient", "response", response, c_keyDiscoveryResponseType);
    if (status != Ok) {
        return status;
    }
    if (!response[c_keySystemId].is_string() || !response[c_keyDeviceId].is_string()) {
        trace(Tracer::Warning, "HostDiscoveryClient: ignoring response that has bad format:", text);
        return BadFormat;
    }
    out = std::move(response);
    return Ok;
}

} // namespace Detail

// ---- host finder ----

using Tools::trace;
using Tools::Tracer;

namespace
{

constexpr std::chrono::milliseconds c_finderStartInterval(500);
constexpr std::chrono::milliseconds c_finderMaxInterval(16000);
constexpr std::chrono::milliseconds c_finderStartPhase(30000);
constexpr std::uint32_t c_finderRepeatCount = 10;

constexpr std::chrono::milliseconds c_checkerInterval(250);
constexpr std::uint32_t c_checkerRepeatCount = 10;

} // namespace

HostFinder::HostFinder(Found found, unsigned short port)
    : m_client(
          [this, found](const Tools::String &address, const Tools::String &systemId, const Tools::String &deviceId) {
              // When the own system id is not known, a host of any system is taken.
              if (Tools::Hardware::systemIdIsAvailable() && systemId != Tools::Hardware::getSystemId()) {
                  trace(Tracer::Info, "HostFinder: ignoring host at", address, "of another system:", systemId);
                  return;
              }
              // Discovery stops before found runs, so found may start or resume it again.
              stop();
              found(address, systemId, deviceId);
          },
          Detail::IntervalProgression(c_finderStartInterval, c_finderMaxInterval, c_finderStartPhase,
                                      c_finderRepeatCount),
          port, std::function<void()>())
{
    g_assert(found);
}

void HostFinder::start()
{
    m_client.start();
}

void HostFinder::resume()
{
    m_client.resume();
}

void HostFinder::stop()
{
    m_client.stop();
}

// ---- collision checker ----

HostCollisionChecker::HostCollisionChecker(unsigned short port)
    : m_signal([this](Tools::SignalState state) {
          // The first subscriber starts the rounds, and any other signal state stops them.
          if (state == Tools::SignalFirstSlotConnected) {
              start();
          } else {
              stop();
          }
      }),
      m_client([this](const Tools::String &address, const Tools::String &systemId,
                      const Tools::String &deviceId) { onHostFound(address, systemId, deviceId); },
               Detail::IntervalProgression(c_checkerInterval, c_checkerInterval, std::chrono::milliseconds(0),
                                           c_checkerRepeatCount),
               port,
               [this] {
                   // Only the first request of a round arms the check, so it comes m_checkDelay
                   // after that request and later requests do not push it back.
                   if (!m_checkTimer.isPending()) {
                       m_checkTimer.refresh(m_checkDelay);
                   }
               }),
      m_repeatTimer([this] { start(); }, Tools::Expiration::OneShot), m_checkTimer(
                                                                          [this] {
                                                                              // Ends the round so that no more requests go out,
                                                                              // then judges the hosts collected so far.
                                                                              m_client.stop();
                                                                              check();
                                                                          },
                                                                          Tools::Expiration::OneShot)
{
}

Tools::Connection HostCollisionChecker::onCollisionStateChanged(Callback callback)
{
    Tools::Connection connection = m_signal.connect(callback);
    // A late subscriber gets the decided state at once, while one that connects during Undecided
    // waits for the first check.
    if (connection.isConnected() && m_state != Undecided) {
        callback(m_state == Collision, m_hosts);
    }
    return connection;
}

void HostCollisionChecker::start()
{
    // A round must be checked before the repeat timer starts the next one.
    g_assert(m_repeatInterval.count() > m_checkDelay.count());
    m_client.start();
    m_repeatTimer.refresh(m_repeatInterval);
}

void HostCollisionChecker::stop()
{
    m_client.stop();
    m_checkTimer.cancel();
    m_repeatTimer.cancel();
}

void HostCollisionChecker::onHostFound(const Tools::String &address, const Tools::String &systemId,
                                       const Tools::String &deviceId)
{
    // Entries are keyed by system and device id, so one device answering from two addresses counts
    // once, while two devices of the same system count twice.
    m_hosts[systemId + "/" + deviceId].insert(address);
}

void HostCollisionChecker::check()
{
    // For example, keys A/x and A/y give Collision, and no answer at all gives NoCollision. The
    // signal fires only on a change, and the hosts are cleared for the next round.
    const bool collision = m_hosts.size() >= 2;
    const CollisionState state = collision ? Collision : NoCollision;
    if (state != m_state) {
        m_state = state;
        m_signal.send(collision, m_hosts);
    }
    m_hosts.clear();
}

} // namespace Messaging
} // namespace Morvex
