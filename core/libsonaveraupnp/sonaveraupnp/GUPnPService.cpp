/*
 * Wraps one service of a hosted device and routes GUPnP's per-name action and query signals to
 * handlers registered by name. Each registration of a new name connects a detailed signal once and
 * stores its handler id for disconnection in the destructor; the static callbacks look the handler
 * up by name at call time, so a later registration replaces an earlier handler. Before an action
 * handler runs, the request's Accept-Language header is parsed into a language list shared by all
 * services. Services built with an event namespace also own a change log whose eventing can be
 * frozen and thawed.
 */
#include <sonaveraupnp/GUPnPService.h>

#include <sonaveraupnp/GUPnPDevice.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Http.h>
#include <sonaveracpp/Tracer.h>

#include <libsoup/soup.h>

#include <cstdarg>

namespace Morvex
{
namespace Upnp
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

// Shared by all services: the languages of the last action request, and the raw header they were
// parsed from, used to skip reparsing.
std::list<String> GUPnPService::m_acceptedLanguages;
String GUPnPService::m_strAcceptedLanguages;

GUPnPService::GUPnPService(GUPnPDevice &device, const String &serviceType)
{
    // gupnp_device_info_get_service returns a new reference, which m_service takes over; an info
    // that is not a GUPnPService is released.
    if (DlnaRootDevice *root = device.getRootDevice()) {
        GUPnPServiceInfo *info = gupnp_device_info_get_service(GUPNP_DEVICE_INFO(root), serviceType.c_str());
        if (info && GUPNP_IS_SERVICE(info)) {
            m_service = Tools::CPointer<::GUPnPService>(GUPNP_SERVICE(info));
        } else if (info) {
            g_object_unref(info);
        }
    }
    if (!m_service) {
        trace(Tracer::Warning, "GUPnPService: no service", serviceType, "on device", device.udn());
    }
}

GUPnPService::GUPnPService(GUPnPDevice &device, const String &serviceType, const String &eventNamespace)
    : GUPnPService(device, serviceType)
{
    if (m_service) {
        m_changeLog.takeChangeLog(dlna_change_log_new(m_service.get(), eventNamespace.c_str()));
    }
}

GUPnPService::~GUPnPService()
{
    // Disconnecting keeps GUPnP from calling back into a destroyed wrapper; ids exist only when
    // m_service was set.
    for (gulong id : m_signalHandlerIds) {
        g_signal_handler_disconnect(m_service.get(), id);
    }
}

void GUPnPService::registerActionInvokedHandler(const char *name, ActionHandler handler)
{
    const String key(name);
    // One connection per name: a replaced handler must not run twice.
    const bool known = m_actionHandlers.count(key) != 0;
    m_actionHandlers[key] = std::move(handler);
    if (!known && m_service) {
        // The signal detail limits the connection to one name, e.g. "action-invoked::Play" fires
        // only for the action Play.
        const String signal = "action-invoked::" + key;
        m_signalHandlerIds.push_back(
            g_signal_connect(m_service.get(), signal.c_str(), G_CALLBACK(&GUPnPService::onActionInvoked), this));
    }
}

void GUPnPService::registerQueryValueHandler(const char *name, QueryHandler handler)
{
    const String key(name);
    const bool known = m_queryHandlers.count(key) != 0;
    m_queryHandlers[key] = std::move(handler);
    if (!known && m_service) {
        const String signal = "query-variable::" + key;
        m_signalHandlerIds.push_back(
            g_signal_connect(m_service.get(), signal.c_str(), G_CALLBACK(&GUPnPService::onQueryVariable), this));
    }
}

void GUPnPService::onActionInvoked(::GUPnPService *, GUPnPServiceAction *action, gpointer wrapper)
{
    Tools::invokeCatching("GUPnPService", [&] {
        auto *self = static_cast<GUPnPService *>(wrapper);
        const String name(gupnp_service_action_get_name(action));
        // The handler is copied so it stays valid even if it re-registers its own name while
        // running.
        ActionHandler handler;
        auto it = self->m_actionHandlers.find(name);
        if (it != self->m_actionHandlers.end()) {
            handler = it->second;
        }
        if (!handler) {
            trace(Tracer::Warning, "GUPnPService: No handler registered for upnp method", name);
            // Unanswered, the request would stay open until the client gives up.
            gupnp_service_action_return_error(action, 401, "Invalid Action");
            return;
        }
        updateLanguages(action);
        handler(action);
    });
}

void GUPnPService::onQueryVariable(::GUPnPService *, const char *variable, GValue *value, gpointer wrapper)
{
    Tools::invokeCatching("GUPnPService", [&] {
        auto *self = static_cast<GUPnPService *>(wrapper);
        const String name(variable);
        QueryHandler handler;
        auto it = self->m_queryHandlers.find(name);
        if (it != self->m_queryHandlers.end()) {
            handler = it->second;
        }
        if (!handler) {
            trace(Tracer::Warning, "GUPnPService: Unregistered query variable", name);
            // The value is left untouched.
            return;
        }
        handler(value);
    });
}

void GUPnPService::handleServiceError(GUPnPServiceAction *action, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The message is formatted once and used for both the UPnP error with code 500 and the log.
    gchar *message = g_strdup_vprintf(format, arguments);
    va_end(arguments);
    gupnp_service_action_return_error(action, 500, message);
    trace(Tracer::Warning, "GUPnPService: ServiceError:", message);
    g_free(message);
}

void GUPnPService::updateLanguages(GUPnPServiceAction *action)
{
    SoupServerMessage *message = gupnp_service_action_get_message(action);
    if (!message) {
        return;
    }
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    const char *header = soup_message_headers_get_list(headers, "Accept-Language");
    // Reparses only when the header changed; a request without the header always reparses.
    if (!header || m_strAcceptedLanguages != header) {
        m_strAcceptedLanguages = String(header);
        m_acceptedLanguages = Tools::Http::parseAcceptedLanguages(headers);
    }
    // gupnp_service_action_get_message returns a new reference, released here.
    g_object_unref(message);
}

void GUPnPService::freezeEventing()
{
    // A service without event namespace has no log to freeze.
    if (DlnaChangeLog *log = m_changeLog) {
        dlna_evented_variable_freeze(DLNA_EVENTED_VARIABLE(log));
    }
}

void GUPnPService::thawEventing()
{
    if (DlnaChangeLog *log = m_changeLog) {
        dlna_evented_variable_thaw(DLNA_EVENTED_VARIABLE(log));
    }
}

} // namespace Upnp
} // namespace Morvex
