/*
 * Implements the messaging session over a WAMP adapter (Detail::WampSession) that reports back
 * through a main-loop continuation queue. DefaultSession::Impl keeps every offered procedure and
 * every subscribed topic or watched property in maps keyed by path. Each entry carries a remote id
 * that is 0 (unregistered), a router id, or a pending-request marker, and it is sent to the router
 * again after every connect. Publications made while offline wait in a list until the next
 * connect. Removed entries are parked in retired vectors and freed by a later queued job, because
 * the signal that removed them may still be running.
 */
#include <sonaveramessaging/ContinuationQueue.h>
#include <sonaveramessaging/SessionPrivate.h>
#include <sonaveramessaging/WampSession.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <atomic>
#include <list>
#include <map>
#include <thread>
#include <vector>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonavera:Messaging"

namespace Morvex
{
namespace Messaging
{

using Tools::Connection;
using Tools::SignalState;
using Tools::String;
using Tools::trace;
using Tools::Tracer;
using json = nlohmann::json;

// Owner of the installed provider; resetting or replacing it destroys that provider and the
// session it holds.
std::unique_ptr<SessionProvider> s_theSessionProvider;

Tools::Connection Session::registerSimpleFunction(const Tools::String &path, VoidFunction handler)
{
    // Adapts a one-argument handler to the RPC form: the handler runs first, then a caller that
    // wants an answer gets success with a null result. No state callback is passed.
    return registerFunction(
        path,
        [handler = std::move(handler)](const json &arguments, const ResultFunction &reply) {
            handler(arguments);
            if (reply) {
                reply(std::error_code(0, std::system_category()), json());
            }
        },
        EndpointStateFunction());
}

// ---- DefaultSession ----

namespace
{

// The library's success value: 0 in the system category, which callers test as false.
std::error_code success()
{
    return std::error_code(0, std::system_category());
}

// Kind names used only in trace messages.
const char *const c_function = "Function";
const char *const c_subscription = "Subscription";

} // namespace

class DefaultSession::Impl
{
public:
    using RemoteId = std::uint64_t;
    // Markers sit just above the largest id the router may assign, so a single remoteId field can
    // hold "none" (0), a router id, or a pending request.
    static constexpr RemoteId c_maxRegistrationId = Detail::WampSession::c_maxRegistrationId;
    static constexpr RemoteId c_registrationPendingId = c_maxRegistrationId + 1;
    static constexpr RemoteId c_unregistrationPendingId = c_maxRegistrationId + 2;

    // For example, c_registrationPendingId is a marker, and 0 is neither a marker nor a router id.
    static bool isMarker(RemoteId id) { return id > c_maxRegistrationId; }
    static bool isRouterId(RemoteId id) { return id != 0 && id <= c_maxRegistrationId; }

    // One offered procedure (or property).
    struct Function {
        // The signal's state callback tracks whether any slot is connected; when the last one
        // goes, the procedure is withdrawn. The first slot only sets the flag; registerFunction
        // sends the registration itself.
        Function(Impl *impl, const String &path, EndpointStateFunction stateCallback)
            : path(path), handlers([this, impl](SignalState state) {
                  hasHandlers = state == Tools::SignalFirstSlotConnected;
                  if (!hasHandlers) {
                      impl->removeFunction(this->path);
                  }
              }),
              stateCallback(std::move(stateCallback))
        {
        }

        const String path;
        Tools::Signal<void(const json &, const ResultFunction &)> handlers;
        RemoteId remoteId = 0;
        EndpointStateFunction stateCallback;
        bool hasHandlers = false;
    };

    // Last value seen for a watched property; generation 0 means no value is known yet.
    struct PropertyCache {
        std::uint64_t generation = 0; // values received so far
        json value;
    };

    // One subscribed topic or watched property.
    struct Subscription {
        // Here, unlike Function, the first connected handler triggers the SUBSCRIBE and the last
        // one triggers the unsubscribe. Only property subscriptions get a cache, and isProperty
        // tests for it.
        Subscription(Impl *impl, const String &topic, bool property)
            : topic(topic), handlers([this, impl](SignalState state) {
                  hasHandlers = state == Tools::SignalFirstSlotConnected;
                  if (hasHandlers) {
                      impl->registerWithRemote(*this);
                  } else {
                      impl->unsubscribe(this->topic);
                  }
              }),
              cache(property ? std::make_unique<PropertyCache>() : nullptr)
        {
        }
        bool isProperty() const { return cache != nullptr; }

        const String topic;
        Tools::Signal<void(const json &)> handlers;
        RemoteId remoteId = 0;
        std::unique_ptr<PropertyCache> cache;
        bool hasHandlers = false;
    };

    // Offline publications in order; property entries are updated in place rather than added
    // again.
    struct PendingEvent {
        String topic;
        json value;
        bool property; // kept by notifyProperty
    };

    // Cancelling only stops the caller's callback from running; the call itself goes on.
    class RpcHandle : public Cancelable
    {
    public:
        void cancel() override { cancelled = true; }
        std::atomic<bool> cancelled{false};
    };

    // The queue is created before the adapter, which takes it by reference, so the member order
    // matters. Each adapter disconnect becomes a Disconnected report on the owner's signal.
    explicit Impl(Tools::Signal<void(State)> &stateSignal)
        : queue(std::make_shared<Detail::ContinuationQueue>()), adapter(*queue),
          disconnectConnection(adapter.disconnected.connect([this] { stateChanged.send(Disconnected); })),
          stateChanged(stateSignal)
    {
    }

    ~Impl()
    {
        // Dropped first so the disconnect below reports no Disconnected state. The connect thread
        // is joined before the adapter and queue it uses are torn down.
        disconnectConnection.disconnect();
        if (connectThread.joinable()) {
            connectThread.join();
        }
        adapter.disconnect();
        // Discards queued jobs, which capture this.
        queue->clear();
        pendingEvents.clear();
        // Signals die before their entries' other members; no state callback runs.
        subscriptions.clear();
        functions.clear();
        retiredSubscriptions.clear();
        retiredFunctions.clear();
    }

    // ---- connecting ----

    std::error_code startAttempt()
    {
        // An asynchronous attempt is running while connectThread stays joinable, until its
        // finishing job joins it on the main loop.
        if (adapter.isConnected()) {
            return std::make_error_code(std::errc::already_connected);
        }
        if (connectThread.joinable()) {
            return std::make_error_code(std::errc::connection_already_in_progress);
        }
        // Ids and markers from an earlier router session mean nothing now; resetting them to 0
        // makes finishConnect send every entry again.
        for (auto &entry : functions) {
            entry.second->remoteId = 0;
        }
        for (auto &entry : subscriptions) {
            entry.second->remoteId = 0;
        }
        return success();
    }

    std::error_code connect(const String &host, std::uint16_t port, const String &realm)
    {
        const std::error_code refused = startAttempt();
        if (refused) {
            return refused;
        }
        // Blocking form: the adapter's result goes straight to finishConnect, so stateChanged
        // fires before this returns.
        return finishConnect(adapter.connect(host, port, realm, c_connectTimeout));
    }

    std::error_code connectAsync(const String &host, std::uint16_t port, const String &realm)
    {
        const std::error_code refused = startAttempt();
        if (refused) {
            return refused;
        }
        connectThread = std::thread([this, host, port, realm] {
            // Stays EINVAL unless adapter.connect returns a value.
            std::error_code result = std::make_error_code(std::errc::invalid_argument);
            Tools::invokeCatching("WAMP connect thread",
                                  [&] { result = adapter.connect(host, port, realm, c_connectTimeout); });
            // The outcome is handed to the main loop. The thread is joined there, where it is
            // already finishing, and only after that does finishConnect run.
            queue->add([this, result] {
                if (connectThread.joinable()) {
                    connectThread.join();
                }
                finishConnect(result);
            });
        });
        return success();
    }

    std::error_code finishConnect(std::error_code result)
    {
        // On success, procedures and subscriptions are set up again before the kept publications
        // go out. The connection can drop during these steps, so it is checked again afterwards
        // and then reported as ConnectFailed with ENOTCONN.
        if (result) {
            stateChanged.send(ConnectFailed);
            return result;
        }
        registerAllWithRemote(functions, c_function);
        registerAllWithRemote(subscriptions, c_subscription);
        publishEvents();
        if (adapter.isConnected()) {
            stateChanged.send(Connected);
            return success();
        }
        stateChanged.send(ConnectFailed);
        return std::make_error_code(std::errc::not_connected);
    }

    // ---- registering ----

    template <typename Map> bool registerAllWithRemote(Map &map, const char *kind)
    {
        bool ok = true;
        // Entries with a request in flight are left alone. Entries whose handlers are all gone are
        // retired; retire returns the next iterator. After the first refused send, the
        // short-circuit stops attempts for the remaining entries, which keep id 0 and are logged
        // as failed.
        for (auto it = map.begin(); it != map.end();) {
            auto &entry = *it->second;
            const String &path = it->first;
            if (isMarker(entry.remoteId)) {
                trace(Tracer::Info, "Session: skipping", kind, "at", path, "because request is already pending");
                ++it;
                continue;
            }
            if (!entry.hasHandlers) {
                trace(Tracer::Info, "Session: removing", kind, "at", path);
                it = retire(map, it);
                continue;
            }
            if (!ok || !registerWithRemote(entry)) {
                ok = false;
                trace(Tracer::Info, "Session: failed to register", kind, "at", path);
            }
            ++it;
        }
        return ok;
    }

    bool registerWithRemote(Function &function)
    {
        // Already registered or awaiting the router. An entry awaiting unregistration gets a fresh
        // request, and its marker is overwritten.
        if (isRouterId(function.remoteId) || function.remoteId == c_registrationPendingId) {
            return true;
        }
        const String path = function.path;
        const bool sent = adapter.registerFunction(
            path,
            [this, path](const json &arguments, const ResultFunction &reply) {
                // Looked up by path on each invocation, because the entry may have been retired
                // meanwhile.
                auto it = functions.find(path);
                if (it == functions.end()) {
                    reply(std::make_error_code(std::errc::not_connected), json());
                    return;
                }
                callHandlers(*it->second, arguments, reply);
            },
            [this, path](std::error_code error, RemoteId id) { onFunctionRegistered(path, error, id); });
        // The captured path copy outlives the entry if the entry is retired.
        return noteRegistration(function.remoteId, sent, c_function, path);
    }

    bool registerWithRemote(Subscription &subscription)
    {
        // Same rule as for functions. Overwriting c_unregistrationPendingId here makes
        // onUnsubscribed ignore the late reply.
        if (isRouterId(subscription.remoteId) || subscription.remoteId == c_registrationPendingId) {
            return true;
        }
        const String topic = subscription.topic;
        const bool sent = adapter.subscribe(
            topic, [this, topic](const json &value) { deliver(topic, value); },
            [this, topic](std::error_code error, RemoteId id) { onSubscribed(topic, error, id); });
        return noteRegistration(subscription.remoteId, sent, c_subscription, topic);
    }

    bool noteRegistration(RemoteId &remoteId, bool sent, const char *kind, const String &path)
    {
        // A refused send leaves remoteId at 0, so the next connect tries again.
        if (sent) {
            trace(Tracer::Info, "Session: registering", kind, "at", path, "with remote");
            remoteId = c_registrationPendingId;
        } else {
            trace(Tracer::Info, "Session: postponing registration of", kind, "at", path);
        }
        return sent;
    }

    void onFunctionRegistered(const String &path, std::error_code error, RemoteId id)
    {
        // An unknown path means the entry was already retired.
        auto it = functions.find(path);
        if (it == functions.end()) {
            return;
        }
        if (error) {
            trace(Tracer::Warning, "Session:", c_function, "registration failed on path", path, error.message());
        }
        // The callback is copied before the call because the callback can destroy the entry; the
        // entry is then looked up again.
        EndpointStateFunction stateCallback = it->second->stateCallback;
        if (stateCallback) {
            stateCallback(error ? RegistrationFailed : Registered);
            // The callback may have dropped the handler, or more.
            it = functions.find(path);
            if (it == functions.end()) {
                return;
            }
        }
        Function &function = *it->second;
        // A failed entry with id 0 is retired by removeFunction, so the session forgets it
        // (RegistrationFailed). An entry whose handlers left while the request was pending is
        // unregistered at the router.
        function.remoteId = error ? 0 : id;
        if (error || !function.hasHandlers) {
            trace(Tracer::Info, "Session: dropping registration of", path);
            removeFunction(path);
        }
    }

    void onSubscribed(const String &topic, std::error_code error, RemoteId id)
    {
        auto it = subscriptions.find(topic);
        if (it == subscriptions.end()) {
            return;
        }
        Subscription &subscription = *it->second;
        // On success, a property gets its initial value fetched. If the handlers left while the
        // request was pending, the subscription is withdrawn instead.
        if (!error) {
            subscription.remoteId = id;
            if (subscription.hasHandlers) {
                initPropertyValue(topic);
            } else {
                unsubscribe(topic);
            }
            return;
        }
        trace(Tracer::Warning, "Session:", c_subscription, "registration failed on path", topic, error.message());
        // With handlers still attached, the entry stays at 0 and is retried after the next
        // connect.
        subscription.remoteId = 0;
        if (!subscription.hasHandlers) {
            unsubscribe(topic);
        }
    }

    // ---- withdrawing ----

    void removeFunction(const String &path)
    {
        auto it = functions.find(path);
        if (it == functions.end()) {
            return;
        }
        Function &function = *it->second;
        // A marker means a reply is pending. Its handler, onFunctionRegistered, rechecks
        // hasHandlers; an unregister reply retires the entry.
        if (isMarker(function.remoteId)) {
            return; // the pending reply decides
        }
        // Entries without a router id, or whose unregister the adapter does not send, are retired
        // at once and get no Unregistered callback.
        if (isRouterId(function.remoteId) &&
            adapter.unregisterFunction(function.remoteId,
                                       [this, path](std::error_code, RemoteId) { onFunctionUnregistered(path); })) {
            trace(Tracer::Info, "Session: unregistering", c_function, "at", path);
            function.remoteId = c_unregistrationPendingId;
            return;
        }
        retire(functions, it);
    }

    void onFunctionUnregistered(const String &path)
    {
        // The error is ignored, so the entry is retired either way.
        auto it = functions.find(path);
        if (it == functions.end()) {
            return;
        }
        // The callback is copied before retire, because erasing invalidates it.
        EndpointStateFunction stateCallback = it->second->stateCallback;
        retire(functions, it);
        if (stateCallback) {
            stateCallback(Unregistered);
        }
    }

    void unsubscribe(const String &topic)
    {
        auto it = subscriptions.find(topic);
        if (it == subscriptions.end()) {
            return;
        }
        Subscription &subscription = *it->second;
        // A reply is pending, and onSubscribed checks hasHandlers when it comes.
        if (isMarker(subscription.remoteId)) {
            return;
        }
        if (isRouterId(subscription.remoteId) &&
            adapter.unsubscribe(subscription.remoteId,
                                [this, topic](std::error_code, RemoteId) { onUnsubscribed(topic); })) {
            trace(Tracer::Info, "Session: unregistering", c_subscription, "at", topic);
            subscription.remoteId = c_unregistrationPendingId;
            return;
        }
        retire(subscriptions, it);
    }

    void onUnsubscribed(const String &topic)
    {
        auto it = subscriptions.find(topic);
        // Only an entry still waiting for this unsubscribe and still without handlers is retired.
        if (it == subscriptions.end() || it->second->remoteId != c_unregistrationPendingId || it->second->hasHandlers) {
            return; // taken up again meanwhile
        }
        trace(Tracer::Info, "Session: dropped subscription of", topic);
        retire(subscriptions, it);
    }

    // Takes an entry out of its map. Its signal may be the one running the state callback that
    // got us here (or sending to a handler that dropped its connection), so the entry itself
    // lives on until a later main-loop iteration.
    template <typename Map> typename Map::iterator retire(Map &map, typename Map::iterator it)
    {
        // At most one cleanup job is queued at a time. Entries retired before it runs are freed
        // together.
        retiredOf(map).push_back(std::move(it->second));
        if (!cleanupQueued) {
            cleanupQueued = true;
            queue->add([this] {
                cleanupQueued = false;
                retiredFunctions.clear();
                retiredSubscriptions.clear();
            });
        }
        return map.erase(it);
    }
    // These overloads pick the retired vector that matches the map's entry type.
    std::vector<std::unique_ptr<Function>> &retiredOf(std::map<String, std::unique_ptr<Function>> &)
    {
        return retiredFunctions;
    }
    std::vector<std::unique_ptr<Subscription>> &retiredOf(std::map<String, std::unique_ptr<Subscription>> &)
    {
        return retiredSubscriptions;
    }

    // ---- calls and events ----

    void callHandlers(Function &function, const json &arguments, const ResultFunction &reply)
    {
        // A procedure whose handlers are gone but that is still known (for example while it is
        // being unregistered) answers ENOTCONN.
        if (!function.hasHandlers) {
            if (reply) {
                reply(std::make_error_code(std::errc::not_connected), json());
            }
            return;
        }
        if (reply) {
            function.handlers.send(arguments, reply);
        } else {
            // A no-op reply is substituted, so handlers may call reply without checking it.
            function.handlers.send(arguments, [](std::error_code, const json &) {});
        }
    }

    std::shared_ptr<Cancelable> callFunction(const String &path, const json &arguments, ResultFunction callback)
    {
        auto handle = std::make_shared<RpcHandle>();
        ResultFunction guarded;
        if (callback) {
            // Wrapped so a cancelled handle swallows the result. The handle holds only its flag,
            // so it can outlive the session.
            guarded = [handle, callback = std::move(callback)](std::error_code error, const json &value) {
                if (!handle->cancelled) {
                    callback(error, value);
                }
            };
        }
        auto it = functions.find(path);
        if (it != functions.end()) {
            // Our own procedure: no network. Each reply runs as a job of its own on the main
            // loop, as a remote reply would.
            ResultFunction reply;
            if (guarded) {
                // The reply holds a weak pointer, so a reply made after the session is gone is
                // dropped.
                std::weak_ptr<Detail::ContinuationQueue> weakQueue = queue;
                reply = [weakQueue, guarded](std::error_code error, const json &value) {
                    if (std::shared_ptr<Detail::ContinuationQueue> target = weakQueue.lock()) {
                        target->add([guarded, error, value] { guarded(error, value); });
                    }
                };
            }
            const bool offered = it->second->hasHandlers;
            callHandlers(*it->second, arguments, reply);
            // If no handler is attached, the result is an empty handle, but the caller's callback
            // still receives the queued ENOTCONN.
            return offered ? handle : nullptr;
        }
        // Other paths go to the router. The result is an empty handle when the adapter does not
        // take the call.
        if (adapter.callFunction(path, arguments, std::move(guarded))) {
            return handle;
        }
        return nullptr;
    }

    void deliver(const String &topic, const json &value)
    {
        auto it = subscriptions.find(topic);
        if (it == subscriptions.end()) {
            return;
        }
        Subscription &subscription = *it->second;
        // Every value counts toward the generation, but a property value equal to the last one is
        // not passed on. Example: 5 arrives (generation 0→1, delivered), then 5 again (1→2,
        // suppressed).
        if (subscription.cache) {
            PropertyCache &cache = *subscription.cache;
            const bool known = cache.generation != 0;
            ++cache.generation;
            if (known && value == cache.value) {
                return;
            }
            cache.value = value;
        }
        subscription.handlers.send(value);
    }

    void initPropertyValue(const String &topic)
    {
        auto it = subscriptions.find(topic);
        if (it == subscriptions.end() || !it->second->isProperty()) {
            return;
        }
        // The current generation is remembered so the answer is dropped if any event arrived
        // meanwhile; the event is newer than the answer to "get".
        const std::uint64_t generation = it->second->cache->generation;
        // Asks the property's own procedure, locally or at the router, for its value using the
        // array form of the "get" action.
        callFunction(topic, json::array({"get"}), [this, topic, generation](std::error_code error, const json &value) {
            if (error) {
                return;
            }
            auto it = subscriptions.find(topic);
            if (it == subscriptions.end() || !it->second->hasHandlers || !it->second->isProperty() ||
                it->second->cache->generation != generation) {
                return; // no longer watched, or an event came first
            }
            // Going through deliver sets the cache and bumps the generation like any event.
            deliver(topic, value);
        });
    }

    Connection subscribe(const String &topic, VoidFunction handler, bool property)
    {
        // An empty handler is refused with a warning and gets an empty Connection.
        if (!handler) {
            g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "handler");
            return Connection();
        }
        auto it = subscriptions.find(topic);
        const bool isNew = it == subscriptions.end();
        if (isNew) {
            it = subscriptions.emplace(topic, std::make_unique<Subscription>(this, topic, property)).first;
            // The first handler makes the SUBSCRIBE go out (at once when connected).
            return it->second->handlers.connect(std::move(handler));
        }
        // A topic cannot be both a plain subscription and a watched property in the same session.
        if (it->second->isProperty() != property) {
            g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "isNew || it->second.isProperty() == property");
            return Connection();
        }
        Subscription &subscription = *it->second;
        if (!property || subscription.cache->generation == 0) {
            return subscription.handlers.connect(std::move(handler));
        }
        // A value is known: the new watcher gets it alone, once, unless a newer one comes first.
        Connection connection = subscription.handlers.connect(handler);
        const Connection::WeakHandle weak = connection.getWeakHandle();
        const std::uint64_t generation = subscription.cache->generation;
        // On the next main-loop turn, only this watcher gets the cached value. It is skipped if
        // the watcher has disconnected or the generation has moved since.
        queue->add([this, topic, weak, generation, handler] {
            const Connection alive = Connection::fromWeakHandle(weak);
            if (!alive.isConnected()) {
                return;
            }
            auto it = subscriptions.find(topic);
            if (it == subscriptions.end() || !it->second->cache || it->second->cache->generation != generation) {
                return;
            }
            handler(it->second->cache->value);
        });
        return connection;
    }

    // ---- publishing ----

    void keep(const String &topic, const json &value, bool property)
    {
        // The cap applies only to plain publications. The oldest plain one is dropped, while
        // property entries stay in place. Example: with 1000 kept, the first plain entry goes
        // (999), and the new one makes 1000 again.
        if (!property && pendingPublications >= c_maxPendingPublications) {
            for (auto it = pendingEvents.begin(); it != pendingEvents.end(); ++it) {
                if (!it->property) {
                    pendingEvents.erase(it);
                    --pendingPublications;
                    break;
                }
            }
            // One warning per offline spell; publishEvents resets the flag once the list empties.
            if (!warnedAboutDrops) {
                trace(Tracer::Warning, "Session: more than", unsigned(c_maxPendingPublications),
                      "publications kept while offline, dropping the oldest");
                warnedAboutDrops = true;
            }
        }
        pendingEvents.push_back(PendingEvent{topic, value, property});
        if (!property) {
            ++pendingPublications;
        }
    }

    bool publish(const String &topic, const json &value)
    {
        if (adapter.publish(topic, value)) {
            return true;
        }
        // A failed send is kept for the next connect.
        keep(topic, value, false);
        return false;
    }

    bool notifyProperty(const String &path, const json &value)
    {
        if (adapter.publish(path, value)) {
            return true;
        }
        // Replaces the value of the first kept event on this path, keeping its place in the order,
        // so only the latest value goes out.
        for (PendingEvent &event : pendingEvents) {
            if (event.topic == path) {
                event.value = value;
                return false;
            }
        }
        keep(path, value, true);
        return false;
    }

    void publishEvents()
    {
        std::list<PendingEvent> events;
        // Swapped out so pendingEvents is empty while sending. At the first refusal, the unsent
        // rest, including the refused event, becomes the new list in order.
        events.swap(pendingEvents);
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (!adapter.publish(it->topic, it->value)) {
                events.erase(events.begin(), it);
                pendingEvents.splice(pendingEvents.end(), events);
                break;
            }
        }
        // Plain events are recounted from what is left.
        pendingPublications = 0;
        for (const PendingEvent &event : pendingEvents) {
            pendingPublications += event.property ? 0 : 1;
        }
        if (pendingEvents.empty()) {
            warnedAboutDrops = false;
        }
    }

    // Shared ownership lets local call replies hold a weak pointer to the queue.
    std::shared_ptr<Detail::ContinuationQueue> queue;
    Detail::WampSession adapter;
    Connection disconnectConnection;
    // Refers to the owning DefaultSession's signal.
    Tools::Signal<void(State)> &stateChanged;
    std::thread connectThread;
    std::map<String, std::unique_ptr<Function>> functions;
    std::map<String, std::unique_ptr<Subscription>> subscriptions;
    // A list, because keep erases from the middle.
    std::list<PendingEvent> pendingEvents;
    std::size_t pendingPublications = 0; // plain ones among pendingEvents
    bool warnedAboutDrops = false;
    std::vector<std::unique_ptr<Function>> retiredFunctions;
    std::vector<std::unique_ptr<Subscription>> retiredSubscriptions;
    bool cleanupQueued = false;
};

// The base class's stateChanged already exists when m_impl is built, since bases are constructed
// before members.
DefaultSession::DefaultSession() : m_impl(std::make_unique<Impl>(stateChanged)) {}

DefaultSession::DefaultSession(const String &host, std::uint16_t port, const String &realm) : DefaultSession()
{
    // The result is discarded; callers check isConnected().
    connect(host, port, realm);
}

DefaultSession::~DefaultSession() = default;

std::error_code DefaultSession::connect(const String &host, std::uint16_t port, const String &realm)
{
    return m_impl->connect(host, port, realm);
}

std::error_code DefaultSession::connectAsync(const String &host, std::uint16_t port, const String &realm)
{
    return m_impl->connectAsync(host, port, realm);
}

void DefaultSession::disconnect()
{
    // The adapter's disconnected signal becomes a Disconnected report through the Impl
    // constructor's connection.
    m_impl->adapter.disconnect();
}

void DefaultSession::setCallTimeout(std::chrono::milliseconds timeout)
{
    m_impl->adapter.setCallTimeout(timeout);
}

bool DefaultSession::isConnected() const
{
    return m_impl->adapter.isConnected();
}

Connection DefaultSession::registerFunction(const String &path, RpcFunction handler,
                                            EndpointStateFunction stateCallback)
{
    if (!handler) {
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "handler");
        return Connection();
    }
    Impl &impl = *m_impl;
    // A path offered twice in one session is refused with an empty Connection.
    if (impl.functions.count(path)) {
        trace(Tracer::Warning, "Session: skipping registration of duplicate function", path);
        return Connection();
    }
    auto inserted =
        impl.functions.emplace(path, std::make_unique<Impl::Function>(&impl, path, std::move(stateCallback)));
    Impl::Function &function = *inserted.first->second;
    // The handler is connected before registering so hasHandlers is true. If the send is postponed
    // while offline, the next connect then registers the entry instead of retiring it.
    Connection connection = function.handlers.connect(std::move(handler));
    impl.registerWithRemote(function);
    return connection;
}

std::shared_ptr<Cancelable> DefaultSession::callFunction(const String &path, const json &arguments,
                                                         ResultFunction callback)
{
    return m_impl->callFunction(path, arguments, std::move(callback));
}

bool DefaultSession::publish(const String &topic, const json &value)
{
    return m_impl->publish(topic, value);
}

Connection DefaultSession::subscribe(const String &topic, VoidFunction handler)
{
    return m_impl->subscribe(topic, std::move(handler), false);
}

Connection DefaultSession::registerProperty(const String &path, RpcFunction getter, RpcFunction setter,
                                            EndpointStateFunction stateCallback)
{
    return registerFunction(
        path,
        [getter = std::move(getter), setter = std::move(setter)](const json &request, const ResultFunction &reply) {
            // The request may be ["set", 3], {"action": "set", "value": 3} or plain "get". The
            // action is matched case-insensitively. Malformed input, and exceptions thrown by the
            // getter or setter, end in EINVAL.
            try {
                String action;
                json value;
                if (request.is_array()) {
                    action = request.at(0).get<std::string>();
                    if (request.size() >= 2) {
                        value = request[1];
                    }
                } else if (request.is_object()) {
                    const auto actionMember = request.find("action");
                    if (actionMember != request.end()) {
                        action = actionMember->get<std::string>();
                    }
                    const auto valueMember = request.find("value");
                    if (valueMember != request.end()) {
                        value = *valueMember;
                    }
                } else {
                    action = request.get<std::string>();
                }
                action.utf8ToLower();
                if (action == "get") {
                    // The getter receives a null value.
                    getter(json(), reply);
                } else if (action == "set" || action == "put") {
                    setter(value, reply);
                } else {
                    trace(Tracer::Warning, "Session: invalid action in property handler", action);
                    reply(std::make_error_code(std::errc::invalid_argument), json());
                }
            } catch (const std::exception &error) {
                trace(Tracer::Warning, "Session: invalid argument in property handler", error.what());
                reply(std::make_error_code(std::errc::invalid_argument), json());
            }
        },
        std::move(stateCallback));
}

Connection DefaultSession::watchProperty(const String &path, VoidFunction handler)
{
    // Same path as subscribe, but with a property cache, so equal values are suppressed and a new
    // watcher gets the known value.
    return m_impl->subscribe(path, std::move(handler), true);
}

bool DefaultSession::notifyProperty(const String &path, const json &value)
{
    return m_impl->notifyProperty(path, value);
}

Session::ConnectionInfo DefaultSession::getConnectionInfo() const
{
    return m_impl->adapter.getConnectionInfo();
}

} // namespace Messaging
} // namespace Morvex
