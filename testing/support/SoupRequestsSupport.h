#pragma once

// Following the HTTP requests libsoup sessions send on their own account, so that a test can wait
// until they ran their course before it takes away what answers them. GUPnP sends some with no
// handle to stop them: a GUPnPService fetches its description (SCPD) from its device as soon as it
// is made, a control point fetches the description of each device it hears of, a service proxy
// that goes sends its UNSUBSCRIBE, a hosted service notifies its subscribers through a session of
// its own. Code of ours lets some finish into nothing. A request still under way when its server
// or its session goes ends in a library warning (GUPnP's "Failed to get SCPD") or completes in a
// later case.
//
// A watch sees the requests queued while it lives, so it is made before the code that sends them
// runs. A request has run its course when its message is finalised: libsoup holds the message until
// it took it off its queue and the completion callback of the caller's send returned (the
// operation's result keeps it), and the code that sent it may hold it longer. A GTask the caller
// completes from there may still run its own callback from an idle source of default priority
// (GLib defers some completions to the next iteration); waitUntilEnded() then runs the default
// main context until an idle source of low priority got its turn, which it gets only once no such
// source is left.
//
// Requests are seen on any thread; waiting runs the default main context only.

#include "MainLoopTestSupport.h"

#include <glib-object.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SoupRequestsSupport
{

class RequestWatch
{
public:
    // The requests of one session.
    explicit RequestWatch(SoupSession *session) : m_session(session) { hook(); }
    // The requests of every session of the process whose URI begins with the prefix (a hosted
    // GUPnP service notifies its subscribers through a session nobody else can reach).
    explicit RequestWatch(std::string uriPrefix) : m_uriPrefix(std::move(uriPrefix)) { hook(); }
    ~RequestWatch()
    {
        g_signal_remove_emission_hook(g_signal_lookup("request-queued", SOUP_TYPE_SESSION), m_queuedHook);
        g_signal_remove_emission_hook(g_signal_lookup("request-unqueued", SOUP_TYPE_SESSION), m_unqueuedHook);
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto &request : m_requests) {
            if (request->message) {
                g_object_weak_unref(G_OBJECT(request->message), &RequestWatch::onFinalised, request.get());
            }
        }
    }
    RequestWatch(const RequestWatch &) = delete;
    RequestWatch &operator=(const RequestWatch &) = delete;

    // Requests seen so far.
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests.size();
    }

    // Whether every request seen so far has run its course.
    bool ended() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto &request : m_requests) {
            if (request->message) {
                return false;
            }
        }
        return true;
    }

    // Runs the default main context until every request seen so far has run its course and what
    // their callers deferred to idle callbacks ran, those callbacks' own requests included; false
    // when the guard passed first.
    bool waitUntilEnded(unsigned guardMs = MainLoopTestSupport::c_defaultGuardMs)
    {
        const gint64 end = g_get_monotonic_time() + gint64(guardMs) * 1000;
        const auto left = [end] { return unsigned(std::max<gint64>(0, end - g_get_monotonic_time()) / 1000); };
        for (;;) {
            if (!MainLoopTestSupport::runUntil([this] { return ended(); }, left())) {
                return false;
            }
            const size_t seen = count();
            bool ran = false;
            const guint idle = g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer data) -> gboolean {
                    *static_cast<bool *>(data) = true;
                    return G_SOURCE_REMOVE;
                },
                &ran, nullptr);
            if (!MainLoopTestSupport::runUntil([&ran] { return ran; }, left())) {
                g_source_remove(idle);
                return false;
            }
            if (count() == seen && ended()) {
                return true;
            }
        }
    }

    // The requests that ended without a successful status, as "METHOD URI STATUS" (0: no answer).
    std::vector<std::string> unsuccessful() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> found;
        for (const auto &request : m_requests) {
            if (request->unqueued && !SOUP_STATUS_IS_SUCCESSFUL(request->status)) {
                found.push_back(request->what + " " + std::to_string(request->status));
            }
        }
        return found;
    }

private:
    struct Request {
        RequestWatch *watch = nullptr;
        SoupMessage *message = nullptr;
        std::string what;
        bool unqueued = false;
        guint status = 0;
    };

    void hook()
    {
        // The signals exist once the class does.
        g_type_class_unref(g_type_class_ref(SOUP_TYPE_SESSION));
        m_queuedHook = g_signal_add_emission_hook(g_signal_lookup("request-queued", SOUP_TYPE_SESSION), 0,
                                                  &RequestWatch::onQueued, this, nullptr);
        m_unqueuedHook = g_signal_add_emission_hook(g_signal_lookup("request-unqueued", SOUP_TYPE_SESSION), 0,
                                                    &RequestWatch::onUnqueued, this, nullptr);
    }

    bool follows(SoupSession *session, const std::string &uri) const
    {
        return m_session ? session == m_session : uri.compare(0, m_uriPrefix.size(), m_uriPrefix) == 0;
    }

    static std::string uriOf(SoupMessage *message)
    {
        gchar *uri = g_uri_to_string(soup_message_get_uri(message));
        std::string text = uri ? uri : "";
        g_free(uri);
        return text;
    }

    // The emission hooks: the session and the message are the signal's instance and argument.
    static gboolean onQueued(GSignalInvocationHint *, guint count, const GValue *values, gpointer data)
    {
        auto *self = static_cast<RequestWatch *>(data);
        auto *session = static_cast<SoupSession *>(g_value_get_object(&values[0]));
        auto *message = count > 1 ? static_cast<SoupMessage *>(g_value_get_object(&values[1])) : nullptr;
        if (!message) {
            return TRUE;
        }
        const std::string uri = uriOf(message);
        if (!self->follows(session, uri)) {
            return TRUE;
        }
        auto request = std::make_unique<Request>();
        request->watch = self;
        request->message = message;
        request->what = std::string(soup_message_get_method(message)) + " " + uri;
        std::lock_guard<std::mutex> lock(self->m_lock);
        g_object_weak_ref(G_OBJECT(message), &RequestWatch::onFinalised, request.get());
        self->m_requests.push_back(std::move(request));
        return TRUE;
    }

    static gboolean onUnqueued(GSignalInvocationHint *, guint count, const GValue *values, gpointer data)
    {
        auto *self = static_cast<RequestWatch *>(data);
        auto *message = count > 1 ? static_cast<SoupMessage *>(g_value_get_object(&values[1])) : nullptr;
        std::lock_guard<std::mutex> lock(self->m_lock);
        for (const auto &request : self->m_requests) {
            if (message && request->message == message && !request->unqueued) {
                request->unqueued = true;
                request->status = soup_message_get_status(message);
            }
        }
        return TRUE;
    }

    static void onFinalised(gpointer data, GObject *)
    {
        auto *request = static_cast<Request *>(data);
        std::lock_guard<std::mutex> lock(request->watch->m_lock);
        request->message = nullptr;
    }

    SoupSession *m_session = nullptr;
    std::string m_uriPrefix;
    gulong m_queuedHook = 0;
    gulong m_unqueuedHook = 0;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<Request>> m_requests;
};

} // namespace SoupRequestsSupport
