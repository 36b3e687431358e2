#pragma once

// One action of a remote UPnP service, called asynchronously with named arguments and read back
// by name. The caller adds the input arguments in any order; send() first reads the service's
// introspection (its SCPD), sends the arguments the action declares in the declared order (others
// are not sent; a declared one without a value fails the call before anything goes out), prepares
// a typed slot for every output argument, and only then calls the action through GUPnP.
//
// A shared object: send() keeps it alive (a weak reference) until the call has completed, so the
// caller may drop its reference at any time. When the last strong reference goes, the completion
// callback is dropped: a call in flight then completes without calling back. One call at a time;
// the object may be sent again after completion.
//
// Main-loop thread only: the introspection and the GUPnP call complete there, and so does the
// callback, exactly once per send().

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/SharedObject.h>
#include <sonaveracpp/String.h>

#include <sonavera/dlna/dlna_service_proxy.h>

#include <libgupnp/gupnp.h>

#include <functional>

namespace Morvex
{
namespace Upnp
{

class ServiceProxyAction : public Tools::Shared<ServiceProxyAction>
{
public:
    using tCallback = std::function<void(ServiceProxyAction *)>;

    ServiceProxyAction(Tools::CPointer<DlnaServiceProxy> service, const Tools::String &actionName);
    ~ServiceProxyAction() override;

    // A later value under the same name replaces an earlier one. Names are copied.
    void addParameter(const char *name, const char *value);
    void addParameter(const char *name, const Tools::String &value);
    void addParameter(const char *name, int value);
    void addParameter(const char *name, unsigned int value);
    void addParameter(const char *name, bool value);

    // Stores the callback (replacing an earlier one) and starts the call. Sending while this
    // action's UPnP call is in flight is a programming error (an assertion).
    void send(tCallback callback);

    bool isPending() const { return m_pending; }
    // The outcome of the last call; with what, also logged as "<what> was successful" or "failed".
    bool wasSuccessful(const char *what = nullptr) const;

    // The output value of that name (owned by the action), none when the action has none.
    GValue *getValue(const Tools::String &name) const;
    // The output read with the matching getter: the empty text or 0 when there is no such value
    // or it holds another type.
    Tools::String getString(const Tools::String &name) const;
    int getInt(const Tools::String &name) const;
    unsigned int getUInt(const Tools::String &name) const;

    const Tools::String &getActionName() const { return m_actionName; }
    Tools::String getDeviceName() const;
    // The error of the last call, none without error.
    const GError *getError() const { return m_error; }
    Tools::CPointer<DlnaServiceProxy> getService() const { return m_service; }

    static void onGotIntrospectionCB(DlnaServiceProxy *service, GUPnPServiceIntrospection *introspection,
                                     const GError *error, gpointer action);
    static void onCallback(GObject *proxy, GAsyncResult *result, gpointer call);

protected:
    void deInit() override;

private:
    struct CallInFlight;

    void addValue(const char *name, GValue *value);
    void gotIntrospection(GUPnPServiceIntrospection *introspection, const GError *error);
    void callReturned(GUPnPServiceProxy *proxy, GAsyncResult *result);
    void complete(bool success);
    void errorHandler();

    Tools::CPointer<DlnaServiceProxy> m_service;
    Tools::String m_actionName;
    // Argument name to GValue, both owned by the tables.
    GHashTable *m_inValues;
    GHashTable *m_outValues;
    // The GUPnP call in flight and what its completion reaches this object through.
    GUPnPServiceProxyAction *m_pendingAction = nullptr;
    CallInFlight *m_callInFlight = nullptr;
    GCancellable *m_cancellable = nullptr;
    bool m_introspecting = false;
    tCallback m_callback;
    GError *m_error = nullptr;
    bool m_pending = false;
    bool m_success = false;
};

} // namespace Upnp
} // namespace Morvex
