/*
 * Runs one UPnP call in two asynchronous steps. send() requests the service's introspection;
 * gotIntrospection() builds the GUPnP action from the stored inputs in the declared order and
 * starts it; callReturned() reads the results into m_outValues. Every path that ends a call goes
 * through complete(), which records the outcome, runs the callback and drops the weak reference
 * taken in send(). The GUPnP completion reaches the object through a heap-allocated CallInFlight,
 * which the destructor detaches so a late completion finds no object.
 */
#include <sonaveraupnp/ServiceProxyAction.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Upnp
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

// What a GUPnP completion reaches the action through; the action forgets it when it goes first,
// so that a cancelled call completes into nothing.
struct ServiceProxyAction::CallInFlight {
    // Cleared by the destructor; onCallback() deletes the record whether or not the action is
    // still set.
    ServiceProxyAction *action;
};

namespace
{

// Destroy function for table values. It unsets only a GValue that was initialised, then frees the
// block from newValue().
void freeValue(gpointer data)
{
    auto *value = static_cast<GValue *>(data);
    if (G_IS_VALUE(value)) {
        g_value_unset(value);
    }
    g_free(value);
}

GHashTable *newValueTable()
{
    // Keys are freed with g_free, so every insertion must pass a g_strdup copy.
    return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, freeValue);
}

GValue *newValue(GType type)
{
    // Zero-filled first, because g_value_init requires an uninitialised GValue.
    GValue *value = g_new0(GValue, 1);
    g_value_init(value, type);
    return value;
}

} // namespace

ServiceProxyAction::ServiceProxyAction(Tools::CPointer<DlnaServiceProxy> service, const String &actionName)
    : m_service(std::move(service)), m_actionName(actionName), m_inValues(newValueTable()), m_outValues(newValueTable())
{
}

ServiceProxyAction::~ServiceProxyAction()
{
    // The record is detached before the cancel, so onCallback() finishes the cancelled call
    // without touching this destroyed object.
    if (m_callInFlight) {
        m_callInFlight->action = nullptr;
        g_cancellable_cancel(m_cancellable);
    }
    // A pending introspection is cancelled, naming the same callback and data that send()
    // requested it with.
    if (m_introspecting && m_service) {
        dlna_service_proxy_cancel_introspection_async(m_service.get(), &ServiceProxyAction::onGotIntrospectionCB, this);
    }
    if (m_pendingAction) {
        gupnp_service_proxy_action_unref(m_pendingAction);
    }
    g_clear_object(&m_cancellable);
    g_clear_error(&m_error);
    g_hash_table_unref(m_inValues);
    g_hash_table_unref(m_outValues);
}

void ServiceProxyAction::addValue(const char *name, GValue *value)
{
    // The table takes ownership of value. Replacing an entry frees the earlier key and value
    // through the table's destroy functions.
    g_hash_table_replace(m_inValues, g_strdup(name), value);
}

void ServiceProxyAction::addParameter(const char *name, const char *value)
{
    GValue *gvalue = newValue(G_TYPE_STRING);
    g_value_set_string(gvalue, value);
    addValue(name, gvalue);
}

void ServiceProxyAction::addParameter(const char *name, const String &value)
{
    addParameter(name, value.c_str());
}

void ServiceProxyAction::addParameter(const char *name, int value)
{
    GValue *gvalue = newValue(G_TYPE_INT);
    g_value_set_int(gvalue, value);
    addValue(name, gvalue);
}

void ServiceProxyAction::addParameter(const char *name, unsigned int value)
{
    GValue *gvalue = newValue(G_TYPE_UINT);
    g_value_set_uint(gvalue, value);
    addValue(name, gvalue);
}

void ServiceProxyAction::addParameter(const char *name, bool value)
{
    GValue *gvalue = newValue(G_TYPE_BOOLEAN);
    g_value_set_boolean(gvalue, value);
    addValue(name, gvalue);
}

void ServiceProxyAction::send(tCallback callback)
{
    g_assert(m_pendingAction == nullptr);
    m_callback = std::move(callback);
    m_pending = true;
    // Balanced by the single weakUnref() in complete(), which every path ending the call reaches:
    // each failure in gotIntrospection() and the completion in callReturned().
    weakRef();
    m_introspecting = true;
    dlna_service_proxy_get_introspection_async(m_service.get(), &ServiceProxyAction::onGotIntrospectionCB, this);
}

bool ServiceProxyAction::wasSuccessful(const char *what) const
{
    if (what) {
        trace(Tracer::Notice, "ServiceProxyAction:", what, m_success ? "was successful" : "failed");
    }
    return m_success;
}

GValue *ServiceProxyAction::getValue(const String &name) const
{
    return static_cast<GValue *>(g_hash_table_lookup(m_outValues, name.c_str()));
}

String ServiceProxyAction::getString(const String &name) const
{
    const GValue *value = getValue(name);
    return value && G_VALUE_HOLDS_STRING(value) ? String(g_value_get_string(value)) : String();
}

int ServiceProxyAction::getInt(const String &name) const
{
    const GValue *value = getValue(name);
    return value && G_VALUE_HOLDS_INT(value) ? g_value_get_int(value) : 0;
}

unsigned int ServiceProxyAction::getUInt(const String &name) const
{
    const GValue *value = getValue(name);
    return value && G_VALUE_HOLDS_UINT(value) ? g_value_get_uint(value) : 0;
}

String ServiceProxyAction::getDeviceName() const
{
    return String(m_service ? dlna_service_proxy_get_device_name(m_service.get()) : nullptr);
}

void ServiceProxyAction::deInit()
{
    // Clearing the callback is how a call still in flight completes without calling back. The weak
    // reference from send() keeps the object alive until complete().
    m_callback = nullptr;
}

void ServiceProxyAction::onGotIntrospectionCB(DlnaServiceProxy *, GUPnPServiceIntrospection *introspection,
                                              const GError *error, gpointer action)
{
    Tools::invokeCatching("ServiceProxyAction",
                          [&] { static_cast<ServiceProxyAction *>(action)->gotIntrospection(introspection, error); });
}

void ServiceProxyAction::gotIntrospection(GUPnPServiceIntrospection *introspection, const GError *error)
{
    m_introspecting = false;
    // The introspection error is kept for getError(), even if the rest of the call later fails for
    // another reason.
    if (error) {
        g_clear_error(&m_error);
        m_error = g_error_copy(error);
    }
    const String device = getDeviceName();
    if (!introspection) {
        trace(Tracer::Warning, "ServiceProxyAction: did not get introspection for service:",
              error ? error->message : "no error message supplied");
        trace(Tracer::Warning, "ServiceProxyAction: action", m_actionName, "could not be called on", device);
        errorHandler();
        return;
    }
    // Example: the action declares in A, in B and out C, and values were added for B, A and D.
    // Then names become [A, B], D is never sent, and C gets an empty slot of its state variable's
    // type.
    const GUPnPServiceActionInfo *info = gupnp_service_introspection_get_action(introspection, m_actionName.c_str());
    GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(m_service.get());
    if (!info || !proxy) {
        trace(Tracer::Warning, "ServiceProxyAction: action", m_actionName, "could not be called on", device);
        errorHandler();
        return;
    }
    GList *names = nullptr;
    GList *values = nullptr;
    for (const GList *item = info->arguments; item; item = item->next) {
        const auto *argument = static_cast<const GUPnPServiceActionArgInfo *>(item->data);
        const GUPnPServiceStateVariableInfo *variable =
            gupnp_service_introspection_get_state_variable(introspection, argument->related_state_variable);
        // An argument whose related state variable is unknown is skipped in either direction: it
        // is neither sent nor given an output slot.
        if (!variable) {
            continue;
        }
        if (argument->direction == GUPNP_SERVICE_ACTION_ARG_DIRECTION_OUT) {
            // A fresh typed slot replaces any value left by an earlier send, so a declared output
            // never shows a previous call's result.
            g_hash_table_replace(m_outValues, g_strdup(argument->name), newValue(variable->type));
            continue;
        }
        auto *value = static_cast<GValue *>(g_hash_table_lookup(m_inValues, argument->name));
        if (!value) {
            trace(Tracer::Error, "ServiceProxyAction: no value for argument", argument->name, "supplied");
            // The lists borrow their names and values, so only the list cells are freed; the
            // values stay owned by m_inValues.
            g_list_free(names);
            g_list_free(values);
            errorHandler();
            return;
        }
        names = g_list_append(names, argument->name);
        values = g_list_append(values, value);
    }
    trace(Tracer::Info, "ServiceProxyAction: calling", m_actionName, "on", device);
    m_pendingAction = gupnp_service_proxy_action_new_from_list(m_actionName.c_str(), names, values);
    g_list_free(names);
    g_list_free(values);
    // One cancellable, made on the first call, serves every later send of this object.
    if (!m_cancellable) {
        m_cancellable = g_cancellable_new();
    }
    // The record is owned from here by the pending completion, which deletes it in onCallback().
    m_callInFlight = new CallInFlight{this};
    gupnp_service_proxy_call_action_async(proxy, m_pendingAction, m_cancellable, &ServiceProxyAction::onCallback,
                                          m_callInFlight);
}

void ServiceProxyAction::onCallback(GObject *proxy, GAsyncResult *result, gpointer call)
{
    auto *inFlight = static_cast<CallInFlight *>(call);
    // The action is read before the record is deleted; GIO delivers exactly one completion per
    // call.
    ServiceProxyAction *action = inFlight->action;
    delete inFlight;
    if (!action) {
        // The action went first: finish the cancelled call. What it returns belongs to GUPnP's
        // call, which holds its own reference until the call is finished.
        gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(proxy), result, nullptr);
        return;
    }
    Tools::invokeCatching("ServiceProxyAction", [&] { action->callReturned(GUPNP_SERVICE_PROXY(proxy), result); });
}

void ServiceProxyAction::callReturned(GUPnPServiceProxy *proxy, GAsyncResult *result)
{
    // onCallback() has already deleted the record. Clearing the pointer keeps the destructor from
    // touching it.
    m_callInFlight = nullptr;
    trace(Tracer::Info, "ServiceProxyAction:", m_actionName, "call on", getDeviceName(), "returned");
    GError *error = nullptr;
    // Not ours: the call hands back the action it was given (m_pendingAction, still held below).
    GUPnPServiceProxyAction *finished = gupnp_service_proxy_call_action_finish(proxy, result, &error);
    bool success = false;
    if (finished) {
        // Outputs are read only when the call finished; a failure in either step sets error.
        success = gupnp_service_proxy_action_get_result_hash(finished, m_outValues, &error);
    }
    // Released only after the results are read, because finished is this same action.
    if (m_pendingAction) {
        gupnp_service_proxy_action_unref(m_pendingAction);
        m_pendingAction = nullptr;
    }
    if (error) {
        trace(Tracer::Warning, "ServiceProxyAction: error calling", m_actionName, "on", getDeviceName(), ":",
              error->message);
        g_clear_error(&m_error);
        m_error = error;
        // An error overrides a true result from reading the outputs.
        success = false;
    } else if (success) {
        // A success clears the error of an earlier call. A failure without an error keeps whatever
        // error was stored before.
        g_clear_error(&m_error);
    }
    complete(success);
}

void ServiceProxyAction::errorHandler()
{
    complete(false);
}

void ServiceProxyAction::complete(bool success)
{
    // Set before the callback runs, so it sees isPending() false and the new wasSuccessful()
    // outcome.
    m_pending = false;
    m_success = success;
    // A copy: the callback may drop the last strong reference, which drops the stored one.
    const tCallback callback = m_callback;
    if (callback) {
        Tools::invokeCatching("ServiceProxyAction", [&] { callback(this); });
    }
    // May delete this object.
    weakUnref();
}

} // namespace Upnp
} // namespace Morvex
