#pragma once

#include <sonaveracpp/DbusMethodInvoker.h>
#include <sonaveracpp/DbusProxyAsync.h>
#include <sonaveracpp/DbusServiceWatcher.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/dbus/google-cast/GoogleCastDaemonDbus.h>

#include <gio/gio.h>

#include <vector>

namespace Morvex
{

SONAVERACPP_DBUS_PROXY_CONFIG(GoogleCastDaemonProxyConfig, google_cast_daemon_dbus);

namespace Tools
{

// The base of a client of the cast daemon, a program of its own on the system bus. It follows
// the daemon's name and asks for the cast status each time the daemon's proxy has been created,
// and again one second after every failed request, so that the daemon always reports its state
// through CastStatusChanged. Subclasses connect to the daemon's signals on the proxy. Main loop
// only.
class GoogleCastDaemonProxyBase : public DbusServiceWatcher<GoogleCastDaemonProxyConfig, _GoogleCastDaemonDbus>
{
public:
    SONAVERACPP_DBUS_METHOD(RequestCastStatus, google_cast_daemon_dbus, request_cast_status);

    static constexpr const char *c_busName = "com.streamunlimited.StreamCastDaemon1";
    static constexpr const char *c_objectPath = "/com/streamunlimited/StreamCastDaemon1";

    // The daemon's cast state, the first argument of CastStatusChanged.
    enum CastStatus {
        Unknown = 0,
        Starting = 1,
        NotSetUp = 2,
        Offline = 3,
        ForcedUpdate = 4,
        Suspended = 5,
        Ready = 6,
    };

    // One of the daemon's active applications, with the daemon's texts as they came.
    struct Application {
        String displayName;
        String appId;
        String sessionId;
        String isIdleScreen;
    };

    GoogleCastDaemonProxyBase();
    ~GoogleCastDaemonProxyBase() override;

    void sendRequestCastStatus();

    // "unknown", "starting", ...; empty text (and a warning) for numbers without a name.
    static String toString(CastStatus status);

    // The applications of an ActiveApplicationsChanged argument ("aa{ss}"), in order.
    std::vector<Application> parseActiveApplicationsVariant(GVariant *applications) const;

protected:
    void afterProxyHasBeenCreated() override;
    void beforeProxyIsDestroyed() override;

private:
    void onError();

    Expiration m_requestTimer;
};

} // namespace Tools
} // namespace Morvex
