/*
 * Implements the router behind an Impl that owns the WAMP router, a table of procedures and one of
 * reserved topics per URI, the continuation queue and the discovery server. A procedure call
 * arrives on the WAMP thread, has its arguments converted there, and is queued to the main loop,
 * where the URI's single handler answers through a reply that maps error codes to error URIs.
 * start() listens first and creates the discovery server only on success; that server's existence
 * is what isRunning() reports.
 */
#include <sonaveramessaging/Router.h>

#include <sonaveramessaging/ContinuationQueue.h>
#include <sonaveramessaging/HostDiscovery.h>
#include <sonaveramessaging/JsonConversion.h>
#include <sonaveramessaging/wamp/ErrorUri.h>
#include <sonaveramessaging/wamp/Router.h>

#include <sonaveracpp/Signal.h>
#include <sonaveracpp/Tracer.h>

#include <libsoup/soup.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>

namespace Morvex
{
namespace Messaging
{

using Tools::trace;
using Tools::Tracer;
using json = nlohmann::json;

namespace
{

constexpr unsigned short c_defaultWampPort = 55555;
constexpr unsigned short c_defaultDiscoveryPort = 55554;
constexpr const char *c_realm = "sonavera";
// How long start() waits for the listen attempt before trying to withdraw it.
constexpr std::chrono::milliseconds c_listenTimeout(250);

// One procedure offered inside the router: at most one handler.
struct Procedure {
    using Handlers = Tools::Signal<void(const json &, const Session::ResultFunction &)>;

    // connected is true only after the first handler connects; every other reported state sets it
    // false.
    Procedure() : handlers([this](Tools::SignalState state) { connected = state == Tools::SignalFirstSlotConnected; })
    {
    }

    Handlers handlers;
    bool connected = false;
};

// One topic kept for events from inside the router, while anyone holds it.
struct ReservedTopic {
    ReservedTopic(Wamp::Router &router, const std::string &topic)
        : holders([&router, topic](Tools::SignalState state) {
              // The first holder reserves the topic in the WAMP router; every other reported state
              // releases it.
              if (state == Tools::SignalFirstSlotConnected) {
                  router.reserveTopic(topic);
              } else {
                  router.releaseTopic(topic);
              }
          })
    {
    }

    Tools::Signal<void()> holders;
};

} // namespace

class Router::Impl
{
public:
    Impl()
    {
        Wamp::RouterOptions options;
        options.realm = c_realm;
        m_wamp = std::make_unique<Wamp::Router>(options);
    }

    ~Impl()
    {
        // No more discovery answers, then no more calls reach the main loop, then the handlers
        // go, then the WAMP side with its thread.
        m_discoveryServer.reset();
        m_queue.reset();
        m_procedures.clear();
        m_reservedTopics.clear();
        m_wamp.reset();
    }

    void start(std::chrono::milliseconds timeout)
    {
        std::shared_ptr<Wamp::Router::ListenAttempt> attempt = m_wamp->listen(m_wampPort);
        // A listen that is late is withdrawn, or waited for once it has begun, so that it cannot
        // hold the port behind the back of a later start.
        if (!attempt->waitFor(timeout) && attempt->cancel()) {
            throw std::runtime_error("timeout during router listen");
        }
        const Wamp::Router::ListenResult result = attempt->getResult();
        if (!result.listening) {
            throw std::runtime_error("listen failed: err " + std::to_string(result.errorNumber) + ", " +
                                     result.message);
        }
        // Created only after a successful listen, so a throw above leaves isRunning() false and
        // start() can be retried; a discovery socket that fails to open is only logged and still
        // counts as running.
        m_discoveryServer = std::make_unique<Detail::HostDiscoveryServer>(m_discoveryPort);
        m_discoveryServer->start();
    }

    Tools::Connection addRpc(const Tools::String &uri, Session::RpcFunction handler)
    {
        if (!Wamp::isValidUri(uri)) {
            trace(Tracer::Warning, "Router: unable to register interal function at path", uri,
                  "- error:", "not a valid URI");
            return Tools::Connection();
        }
        // The Procedure stays in the map after its handler leaves, so a later addRpc for the same
        // URI reuses it.
        std::shared_ptr<Procedure> &procedure = m_procedures[uri];
        if (!procedure) {
            procedure = std::make_shared<Procedure>();
        }
        // One handler per URI: a second addRpc while the first Connection lives gets an empty
        // Connection.
        if (procedure->connected) {
            return Tools::Connection();
        }
        // Weak pointers keep the WAMP-thread lambda from holding the queue or procedure alive;
        // once the destructor has reset the queue, calls get no_such_procedure.
        std::weak_ptr<Detail::ContinuationQueue> weakQueue = m_queue;
        std::weak_ptr<Procedure> weakProcedure = procedure;
        m_wamp->provide(uri, [weakQueue, weakProcedure](const Wamp::Arguments &arguments, const json &,
                                                        const Wamp::Router::Reply &wampReply) {
            // On the WAMP thread: only the call's data is touched here.
            std::shared_ptr<Detail::ContinuationQueue> queue = weakQueue.lock();
            if (!queue) {
                wampReply.error(Wamp::ErrorUri::c_noSuchProcedure);
                return;
            }
            Session::ResultFunction reply = [wampReply](std::error_code error, const json &result) {
                if (error) {
                    // An error URI, never the error's text: strict peers end the session on that.
                    wampReply.error(Wamp::ErrorUri::fromErrorCode(error));
                } else {
                    wampReply.result(Detail::toTheirArguments(result));
                }
            };
            // The arguments are converted on the WAMP thread and captured by value, so the
            // main-loop task touches no WAMP data except through the reply.
            queue->add([weakProcedure, value = Detail::toOurJson(arguments), reply] {
                std::shared_ptr<Procedure> procedure = weakProcedure.lock();
                // The handler may have left between the call and its turn on the main loop; the
                // caller then gets not_connected.
                if (!procedure || !procedure->connected) {
                    reply(std::make_error_code(std::errc::not_connected), json());
                    return;
                }
                try {
                    procedure->handlers.send(value, reply);
                } catch (const std::exception &error) {
                    trace(Tracer::Warning, "Router: caught exception in user-provided callback -", error.what());
                    // A throwing handler still answers the caller, with invalid_argument.
                    reply(std::make_error_code(std::errc::invalid_argument), json());
                }
            });
        });
        trace(Tracer::Info, "Router: registered internal function at", uri);
        // Connecting the first slot fires the state callback that sets connected.
        return procedure->handlers.connect(std::move(handler));
    }

    std::unique_ptr<Wamp::Router> m_wamp;
    unsigned short m_wampPort = c_defaultWampPort;
    unsigned short m_discoveryPort = c_defaultDiscoveryPort;
    std::map<Tools::String, std::shared_ptr<Procedure>> m_procedures;
    std::map<Tools::String, std::unique_ptr<ReservedTopic>> m_reservedTopics;
    std::shared_ptr<Detail::ContinuationQueue> m_queue = std::make_shared<Detail::ContinuationQueue>();
    std::unique_ptr<Detail::HostDiscoveryServer> m_discoveryServer;
};

Router::Router() : m_impl(std::make_unique<Impl>()) {}

Router::~Router() = default;

void Router::setWampPort(unsigned short port)
{
    m_impl->m_wampPort = port;
}

void Router::setDiscoveryPort(unsigned short port)
{
    m_impl->m_discoveryPort = port;
}

bool Router::isRunning() const
{
    return m_impl->m_discoveryServer != nullptr;
}

void Router::start()
{
    if (isRunning()) {
        return;
    }
    trace(Tracer::Info, "Wamp-Router: WAMP v2 basic profile,", Wamp::c_subprotocol, "over libsoup",
          Tools::buildString(soup_get_major_version(), ".", soup_get_minor_version(), ".", soup_get_micro_version()));
    m_impl->start(c_listenTimeout);
    trace(Tracer::Info, "Wamp-Router: listening on", unsigned(m_impl->m_wampPort));
}

Tools::Connection Router::addRpc(const Tools::String &uri, Session::RpcFunction handler)
{
    // Exceptions thrown while registering are logged with the URI and give an empty Connection, as
    // an invalid URI does.
    try {
        return m_impl->addRpc(uri, std::move(handler));
    } catch (const std::exception &error) {
        trace(Tracer::Warning, "Router: unable to register interal function at path", uri, "- error:", error.what());
        return Tools::Connection();
    }
}

void Router::publish(const Tools::String &topic, const json &value)
{
    m_impl->m_wamp->publish(topic, Detail::toTheirArguments(value));
}

Tools::Connection Router::reserveTopic(const Tools::String &topic)
{
    if (!Wamp::isValidUri(topic)) {
        return Tools::Connection();
    }
    // The ReservedTopic stays in the map once created; after the last holder leaves, a new holder
    // reserves the topic again through the same signal.
    std::unique_ptr<ReservedTopic> &reserved = m_impl->m_reservedTopics[topic];
    if (!reserved) {
        reserved = std::make_unique<ReservedTopic>(*m_impl->m_wamp, topic);
    }
    // The slot does nothing; the Connection only counts as a holder.
    return reserved->holders.connect([] {});
}

std::set<Router::Extension> &getRouterExtensionFunctions()
{
    // Constructed on first use, so a registerExtension() call from another file's static
    // initializer finds the set ready.
    static std::set<Router::Extension> s_routerExtensionFunctions;
    return s_routerExtensionFunctions;
}

bool Router::registerExtension(Extension extension)
{
    return getRouterExtensionFunctions().insert(extension).second;
}

void startRouter()
{
    // Constructed on the first call and kept until the program exits.
    static Router router;
    // Each call runs every registered extension again on the same router, in address order.
    for (Router::Extension extension : getRouterExtensionFunctions()) {
        extension(router);
    }
    router.start();
}

} // namespace Messaging
} // namespace Morvex
