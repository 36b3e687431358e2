#pragma once

// One service of a hosted root device (GUPnPDevice, which owns it): programs register a handler
// per action name and per state-variable name, and the wrapper dispatches GUPnP's invocations and
// queries to them. Only registered names are connected, so GUPnP itself refuses other actions. A
// handler answers its action itself, with GUPnP's return functions or handleServiceError (UPnP
// error 500). The languages of the latest dispatched control request are kept for every service of
// the process; a service made with an event namespace also owns a LastChange log whose eventing
// can be frozen and thawed.
//
// Main-loop thread only: GUPnP emits the action and query signals on its context's main loop and
// the handlers run there synchronously.

#include <sonaveracpp/BufferedChangeLog.h>
#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/String.h>

#include <libgupnp/gupnp.h>

#include <functional>
#include <list>
#include <map>

namespace Morvex
{
namespace Upnp
{

class GUPnPDevice;

class GUPnPService
{
public:
    using ActionHandler = std::function<void(GUPnPServiceAction *)>;
    using QueryHandler = std::function<void(GValue *)>;

    // The device's service of that type; none (every operation then does nothing) when the
    // device has no root device or no such service.
    GUPnPService(GUPnPDevice &device, const Tools::String &serviceType);
    // The same, with a LastChange log in that event namespace.
    GUPnPService(GUPnPDevice &device, const Tools::String &serviceType, const Tools::String &eventNamespace);
    GUPnPService(const GUPnPService &) = delete;
    GUPnPService &operator=(const GUPnPService &) = delete;
    // Disconnects every handler from the GUPnP service.
    virtual ~GUPnPService();

    // A later registration under the same name replaces the handler. An action registered with
    // an empty handler is answered with UPnP error 401; a query leaves the value as it is.
    void registerActionInvokedHandler(const char *name, ActionHandler handler);
    void registerQueryValueHandler(const char *name, QueryHandler handler);

    // Answers the action with UPnP error 500 and the formatted description, and logs it. Text from
    // the network belongs in the arguments, never in the format.
    static void handleServiceError(GUPnPServiceAction *action, const char *format, ...) G_GNUC_PRINTF(2, 3);
    // Takes the languages of the action's "Accept-Language" header, parsing them only when the
    // header differs from the last one (a missing header always counts as different).
    static void updateLanguages(GUPnPServiceAction *action);
    static const std::list<Tools::String> &getAcceptedLanguages() { return m_acceptedLanguages; }

    void freezeEventing();
    void thawEventing();

    ::GUPnPService *getService() const { return m_service.get(); }
    Tools::BufferedChangeLog &getChangeLog() { return m_changeLog; }

    static void onActionInvoked(::GUPnPService *service, GUPnPServiceAction *action, gpointer wrapper);
    static void onQueryVariable(::GUPnPService *service, const char *variable, GValue *value, gpointer wrapper);

private:
    Tools::CPointer<::GUPnPService> m_service;
    Tools::BufferedChangeLog m_changeLog;
    std::map<Tools::String, ActionHandler> m_actionHandlers;
    std::map<Tools::String, QueryHandler> m_queryHandlers;
    std::list<gulong> m_signalHandlerIds;

    static std::list<Tools::String> m_acceptedLanguages;
    static Tools::String m_strAcceptedLanguages;
};

} // namespace Upnp
} // namespace Morvex
