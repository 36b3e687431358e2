/*
 * Publishes a playback program's resource wish on the system bus and receives the arbiter's
 * decisions. The DbusService exports the skeleton; once the bus is acquired, the four method
 * handlers are connected. Every incoming decision first asks the bus daemon who owns the arbiter's
 * name, carrying a heap CallerCheck through the asynchronous reply. onArbiterOwner refuses the
 * call unless the owner is the caller; otherwise handle() updates the published state, emits the
 * matching signal and completes the invocation. The destructor cancels m_cancellable and m_alive
 * expires, so replies and slots that outlive the service can tell that it is gone.
 */
#include <sonaveracpp/ConsumerService.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <cstring>
#include <memory>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace HW
{

using Tools::NoSpace;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Indexed by the Call value, so this array must stay in the order of the enum: Grant, Revoke,
// Deny, ConsumerChanged.
const char *methodName(int call)
{
    static const char *const names[] = {"GrantResources", "RevokeResources", "DenyResources", "ConsumerChanged"};
    return names[call];
}

// Scans the consumer enum's string table. A number is accepted only when some listed consumer has
// exactly that value.
bool isConsumer(guint number)
{
    const auto &consumers = getEnumStrings(Tools::Reify<Resource::Consumer>());
    for (const auto &entry : consumers) {
        if (static_cast<guint>(static_cast<int>(entry.first)) == number) {
            return true;
        }
    }
    return false;
}

} // namespace

// One incoming decision waiting for the bus to name the arbiter's owner. It owns the invocation
// and its own reference to the service's cancellable, so that it can tell that the service is
// gone without touching it.
struct ConsumerService::CallerCheck {
    // Raw pointer to the service. It is dereferenced only after the cancellable shows that the
    // service has not been destroyed.
    ConsumerService *service;
    Call call;
    // Must be answered exactly once, on every path of onArbiterOwner.
    GDBusMethodInvocation *invocation;
    // The new owner's number for ConsumerChanged; 0 for the other calls.
    guint consumer;
    Tools::CPointer<GCancellable> cancellable;
};

// The bus name and path come from the consumer's string form, so an unknown consumer throws before
// anything is claimed.
ConsumerService::ConsumerService(Resource::Consumer consumer)
    : m_service(G_BUS_TYPE_SYSTEM, getConsumerBusName(consumer), getConsumerObjectPath(consumer),
                sonavera_consumer_dbus_skeleton_get_type()),
      m_consumer(consumer), m_consumerName(getStringFromValue(consumer)), m_cancellable(g_cancellable_new())
{
    trace(Tracer::Info, "ConsumerService at", m_service.getObjectPath());
    // Before the export, so that no call arrives unhandled.
    m_service.setBusAcquiredCallback([this] { connectHandlers(); });
}

ConsumerService::~ConsumerService()
{
    // Cancels first, so a pending GetNameOwner reply lands in onArbiterOwner already cancelled and
    // refuses its call instead of touching this.
    g_cancellable_cancel(m_cancellable.get());
    // Drops the handle-* handlers whose user data is this, so no later call reaches a destroyed
    // service.
    if (m_service.getInterface()) {
        g_signal_handlers_disconnect_by_data(m_service.getInterface(), this);
    }
}

SonaveraConsumerDbus *ConsumerService::skeleton() const
{
    GDBusInterfaceSkeleton *interface = m_service.getInterface();
    // Null until the bus has been acquired and the interface exported.
    return interface ? SONAVERA_CONSUMER_DBUS(interface) : nullptr;
}

void ConsumerService::connectHandlers()
{
    SonaveraConsumerDbus *object = skeleton();
    // Each handler gets this as user data, matching the last parameter of the static handlers.
    g_signal_connect(object, "handle-grant-resources", G_CALLBACK(&ConsumerService::handleGrantResources), this);
    g_signal_connect(object, "handle-revoke-resources", G_CALLBACK(&ConsumerService::handleRevokeResources), this);
    g_signal_connect(object, "handle-deny-resources", G_CALLBACK(&ConsumerService::handleDenyResources), this);
    g_signal_connect(object, "handle-consumer-changed", G_CALLBACK(&ConsumerService::handleConsumerChanged), this);
}

void ConsumerService::requestResources()
{
    trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName, ") requests resource");
    setResourceRequestState(ResourceRequest::Requesting, 0);
}

void ConsumerService::releaseResources()
{
    trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName, ") released resource");
    setResourceRequestState(ResourceRequest::Released, 0);
}

void ConsumerService::keepResources()
{
    trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName, ") keeps resource");
    setResourceRequestState(ResourceRequest::Owning, 0);
}

void ConsumerService::abandonResources(uint32_t delay)
{
    trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName,
          ") abandons resource (delay: ", static_cast<unsigned>(delay), " seconds)");
    setResourceRequestState(ResourceRequest::Abandoning, delay);
}

void ConsumerService::setResourceRequestState(ResourceRequest::State state, uint32_t delay)
{
    SonaveraConsumerDbus *object = skeleton();
    // Before the bus is acquired there is no skeleton: a GLib warning is logged and nothing is
    // published.
    if (object == nullptr) {
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "getInterface() != nullptr");
        return;
    }
    trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName, "): setting resource request property to ",
          ResourceRequest::getStateString(state));
    sonavera_consumer_dbus_set_resource_request_state(
        object, g_variant_new("(uu)", static_cast<guint32>(state), static_cast<guint32>(delay)));
}

ResourceRequest::State ConsumerService::getResourceRequestState() const
{
    SonaveraConsumerDbus *object = skeleton();
    if (object == nullptr) {
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "getInterface() != nullptr");
        return ResourceRequest::Released;
    }
    GVariant *value = sonavera_consumer_dbus_get_resource_request_state(object);
    // A missing or wrongly typed property reads as Released. The delay is read and then discarded.
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("(uu)"))) {
        return ResourceRequest::Released;
    }
    guint32 state = 0;
    guint32 delay = 0;
    g_variant_get(value, "(uu)", &state, &delay);
    return static_cast<ResourceRequest::State>(state);
}

gboolean ConsumerService::handleGrantResources(SonaveraConsumerDbus *, GDBusMethodInvocation *invocation,
                                               ConsumerService *service)
{
    service->checkCallerAndHandle(Call::Grant, invocation, 0);
    // Returning TRUE tells GDBus that this handler owns the invocation and will answer it, here
    // later and asynchronously.
    return TRUE;
}

gboolean ConsumerService::handleRevokeResources(SonaveraConsumerDbus *, GDBusMethodInvocation *invocation,
                                                ConsumerService *service)
{
    service->checkCallerAndHandle(Call::Revoke, invocation, 0);
    return TRUE;
}

gboolean ConsumerService::handleDenyResources(SonaveraConsumerDbus *, GDBusMethodInvocation *invocation,
                                              ConsumerService *service)
{
    service->checkCallerAndHandle(Call::Deny, invocation, 0);
    return TRUE;
}

gboolean ConsumerService::handleConsumerChanged(SonaveraConsumerDbus *, GDBusMethodInvocation *invocation,
                                                guint consumer, ConsumerService *service)
{
    service->checkCallerAndHandle(Call::ConsumerChanged, invocation, consumer);
    return TRUE;
}

void ConsumerService::checkCallerAndHandle(Call call, GDBusMethodInvocation *invocation, guint consumer) noexcept
{
    // The bus is asked on every call: it alone knows the owner at the moment the call was sent,
    // and its replies come back in order, so the decisions keep theirs.
    bool started = Tools::invokeCatching("ConsumerService", [&] {
        // The unique_ptr frees the check if anything throws before the call starts. release() then
        // hands ownership to onArbiterOwner.
        auto check = std::make_unique<CallerCheck>(CallerCheck{
            this, call, invocation, consumer, Tools::CPointer<GCancellable>::fromBorrowed(m_cancellable.get())});
        // The timeout of -1 means the connection's default. The reply must have type (s), the
        // unique name of the owner.
        g_dbus_connection_call(g_dbus_method_invocation_get_connection(invocation), "org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                               g_variant_new("(s)", c_arbiterBusName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                               -1, m_cancellable.get(), &ConsumerService::onArbiterOwner, check.release());
    });
    // Only reached when the lambda threw, so the caller still gets an error instead of no answer.
    if (!started) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "The call could not be handled");
    }
}

void ConsumerService::onArbiterOwner(GObject *source, GAsyncResult *result, gpointer data)
{
    // Takes ownership back, so the check is freed on every return path.
    std::unique_ptr<CallerCheck> check(static_cast<CallerCheck *>(data));
    Tools::CPointer<GError> error;
    // The call is always finished, even after cancellation. On failure, for example when the
    // arbiter's name has no owner, reply stays null and the call is refused below.
    Tools::CPointer<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.assign()));
    GDBusMethodInvocation *invocation = check->invocation;
    // Checked before check->service is used, because after cancellation the service may already be
    // freed.
    if (g_cancellable_is_cancelled(check->cancellable.get())) {
        // The service is gone; the call still gets its answer.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "The consumer service is shutting down");
        return;
    }
    // Set just before each answer, so an exception thrown after the invocation was answered does
    // not lead to a second reply.
    bool answered = false;
    bool ok = Tools::invokeCatching("ConsumerService", [&] {
        ConsumerService *service = check->service;
        const char *method = methodName(static_cast<int>(check->call));
        const char *owner = nullptr;
        if (reply) {
            // "&s" borrows the string from reply, which stays alive until the function returns.
            g_variant_get(reply.get(), "(&s)", &owner);
        }
        const char *sender = g_dbus_method_invocation_get_sender(invocation);
        // Both values are unique bus names, so only the exact connection owning the arbiter name
        // passes. A missing owner or sender is refused too.
        if (owner == nullptr || sender == nullptr || std::strcmp(owner, sender) != 0) {
            trace(Tracer::Warning, NoSpace, "ConsumerService (", service->m_consumerName, "): refused ", method,
                  " from ", sender ? sender : "(unknown sender)", ", which does not own ", c_arbiterBusName);
            const String text = Tools::buildString("Only the owner of ", c_arbiterBusName, " may call ", method);
            answered = true;
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       text.c_str());
            return;
        }
        answered = true;
        service->handle(check->call, invocation, check->consumer);
    });
    // An exception before any answer still answers the invocation with Failed.
    if (!ok && !answered) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "The call could not be handled");
    }
}

void ConsumerService::handle(Call call, GDBusMethodInvocation *invocation, guint consumer)
{
    // The owner's slots run inside; what they throw is reported and the call is still answered. A
    // slot may even destroy this service: the skeleton is held for the answer, and nothing of the
    // service is touched once it is gone.
    Tools::CPointer<SonaveraConsumerDbus> object = Tools::CPointer<SonaveraConsumerDbus>::fromBorrowed(skeleton());
    // Expires once a slot destroys the service; checked before any member is touched after the
    // slots.
    std::weak_ptr<char> alive = m_alive;
    switch (call) {
    case Call::Grant:
        trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName, ") was granted resource");
        // Owning is published before the granted signal, so slots already read the new state.
        setResourceRequestState(ResourceRequest::Owning, 0);
        // Exceptions from slots are reported and swallowed, so the invocation below is always
        // completed.
        Tools::invokeCatching("ConsumerService", [this] { granted.send(); });
        sonavera_consumer_dbus_complete_grant_resources(object.get(), invocation);
        break;
    case Call::Revoke:
        trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName, ") was revoked resource");
        // Revoke leaves the published state as it is.
        Tools::invokeCatching("ConsumerService", [this] { revoked.send(); });
        sonavera_consumer_dbus_complete_revoke_resources(object.get(), invocation);
        break;
    case Call::Deny:
        trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName, ") was denied resource");
        Tools::invokeCatching("ConsumerService", [this] { denied.send(); });
        sonavera_consumer_dbus_complete_deny_resources(object.get(), invocation);
        // Released is published only if the denied slots left the service alive, because
        // setResourceRequestState uses its members.
        if (!alive.expired()) {
            setResourceRequestState(ResourceRequest::Released, 0);
        }
        break;
    case Call::ConsumerChanged: {
        // A number that matches no consumer is answered with InvalidArgs, and no signal is sent.
        if (!isConsumer(consumer)) {
            trace(Tracer::Warning, NoSpace, "ConsumerService (", m_consumerName,
                  "): resource owner changed to unknown consumer ", static_cast<unsigned>(consumer));
            const String text = Tools::buildString("Unknown consumer ", consumer);
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       text.c_str());
            break;
        }
        // The checked number is turned back into the enum through int, reversing the conversion
        // made by the caller.
        const auto owner = static_cast<Resource::Consumer>(static_cast<int>(consumer));
        trace(Tracer::Info, NoSpace, "ConsumerService (", m_consumerName,
              "): resource owner changed: ", getStringFromValue(owner));
        Tools::invokeCatching("ConsumerService", [this, owner] { consumerChanged.send(owner); });
        sonavera_consumer_dbus_complete_consumer_changed(object.get(), invocation);
        break;
    }
    }
}

} // namespace HW
} // namespace Morvex
