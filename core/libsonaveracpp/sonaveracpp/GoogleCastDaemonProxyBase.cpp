/*
 * Keeps the cast daemon reporting its state by asking for the cast status whenever its proxy has
 * been created, and asking again one second after each failed request through a one-shot timer. It
 * also names the daemon's cast states and turns the active applications variant into a list of
 * Application records.
 */
#include <sonaveracpp/GoogleCastDaemonProxyBase.h>

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Tools
{

GoogleCastDaemonProxyBase::GoogleCastDaemonProxyBase()
    : DbusServiceWatcher(c_busName, c_objectPath),
      m_requestTimer([this] { sendRequestCastStatus(); }, Expiration::OneShot)
{
    // Begins following the daemon's name; once its proxy exists, afterProxyHasBeenCreated sends
    // the first request.
    startWatching();
}

// The timer goes first (it is a member), then the watcher cancels the calls still in flight.
GoogleCastDaemonProxyBase::~GoogleCastDaemonProxyBase() = default;

void GoogleCastDaemonProxyBase::afterProxyHasBeenCreated()
{
    sendRequestCastStatus();
}

void GoogleCastDaemonProxyBase::beforeProxyIsDestroyed() {}

void GoogleCastDaemonProxyBase::sendRequestCastStatus()
{
    trace(Tracer::Info, "GoogleCastDaemonProxyBase: Requesting google cast status");
    // Success needs no handling, because the daemon answers through CastStatusChanged; only an
    // error leads to a retry.
    invokeMethod<RequestCastStatus>([] {},
                                    [this](const GError &error) {
                                        trace(Tracer::Warning, "GoogleCastDaemonProxyBase: could not request status:",
                                              error.message ? error.message : "");
                                        onError();
                                    });
}

void GoogleCastDaemonProxyBase::onError()
{
    trace(Tracer::Warning, "GoogleCastDaemonProxyBase: An error has occured, requesting status in one sec");
    // Arms the one-shot timer for one second, and when it fires it sends the request again, so a
    // daemon that keeps failing is asked about once a second.
    m_requestTimer.refresh(1, 0, G_PRIORITY_DEFAULT);
}

String GoogleCastDaemonProxyBase::toString(CastStatus status)
{
    switch (status) {
    case Unknown:
        return "unknown";
    case Starting:
        return "starting";
    case NotSetUp:
        return "not-set-up";
    case Offline:
        return "offline";
    case ForcedUpdate:
        return "forced-update";
    case Suspended:
        return "suspended";
    case Ready:
        return "ready";
    }
    // Every named state returns above, so only a number cast to CastStatus from outside the
    // enumeration reaches this point.
    trace(Tracer::Warning, "GoogleCasetDaemonProxyBase: unknown cast-status", static_cast<int>(status), "encountered");
    return String();
}

std::vector<GoogleCastDaemonProxyBase::Application>
GoogleCastDaemonProxyBase::parseActiveApplicationsVariant(GVariant *applications) const
{
    std::vector<Application> result;
    // The proxy only passes on what matches the interface, but a caller may hand over anything.
    if (applications == nullptr || !g_variant_is_of_type(applications, G_VARIANT_TYPE("aa{ss}"))) {
        trace(Tracer::Warning, "GoogleCastDaemonProxyBase: active applications are no 'aa{ss}':",
              applications ? g_variant_get_type_string(applications) : "(none)");
        return result;
    }
    GVariantIter outer;
    g_variant_iter_init(&outer, applications);
    while (GVariant *dictionary = g_variant_iter_next_value(&outer)) {
        // g_variant_iter_next_value returns a new reference, which owned takes for this pass.
        CPointer<GVariant> owned(dictionary);
        Application application;
        GVariantIter entries;
        g_variant_iter_init(&entries, dictionary);
        const char *key = nullptr;
        const char *value = nullptr;
        // "&s" borrows the strings from the dictionary, so they are copied into the Application's
        // String fields while owned still holds it. A repeated key overwrites the earlier value,
        // and a missing key leaves its field empty.
        while (g_variant_iter_next(&entries, "{&s&s}", &key, &value)) {
            const String name(key);
            if (name == "display_name") {
                application.displayName = value;
            } else if (name == "app_id") {
                application.appId = value;
            } else if (name == "session_id") {
                application.sessionId = value;
            } else if (name == "is_idle_screen") {
                application.isIdleScreen = value;
            } else {
                trace(Tracer::Warning, "GoogleCastDaemonProxyBase: unknown key", name, ":", value);
            }
        }
        // Each dictionary yields one Application, even when none of its keys is known.
        result.push_back(application);
    }
    return result;
}

} // namespace Tools
} // namespace Morvex
