#pragma once

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <glib-object.h>

#include <functional>
#include <type_traits>
#include <utility>

namespace Morvex
{
namespace Tools
{

template <typename Sig> class GObjectSignalConnection;

// A std::function handler connected to one named signal of a GObject. It holds a reference to the
// object while connected; connecting again or destroying it disconnects the handler and drops the
// reference. Its own address is the handler's data, so it neither moves nor copies: owners that
// must replace it hold it through a pointer.
//
// Sig is the signal's signature without the emitting object, e.g. void() for "notify::volume",
// void(guint, guint) for a D-Bus signal of two "u" arguments, or
// gboolean(GDBusMethodInvocation*, const gchar*) for a skeleton's "handle-" signal.
template <typename R, typename... Args> class GObjectSignalConnection<R(Args...)>
{
public:
    using Handler = std::function<R(Args...)>;

    GObjectSignalConnection() = default;
    GObjectSignalConnection(const GObjectSignalConnection &) = delete;
    GObjectSignalConnection &operator=(const GObjectSignalConnection &) = delete;
    ~GObjectSignalConnection() { disconnect(); }

    // object is an owning pointer (CPointer and the like) whose get() yields a GObject instance.
    template <typename Ptr> void connect(const Ptr &object, const char *signalName, Handler handler)
    {
        connectInstance(object.get(), signalName, std::move(handler));
    }

    // The same for a plain instance pointer; the connection takes its own reference.
    template <typename T> void connect(T *object, const char *signalName, Handler handler)
    {
        connectInstance(object, signalName, std::move(handler));
    }

    void disconnect()
    {
        if (m_object) {
            if (m_handlerId != 0) {
                g_signal_handler_disconnect(m_object, m_handlerId);
            }
            g_object_unref(m_object);
        }
        m_handlerId = 0;
        m_object = nullptr;
        m_handler = nullptr;
    }

    bool isConnected() const { return m_handlerId != 0; }

private:
    void connectInstance(gpointer instance, const char *signalName, Handler handler)
    {
        GObject *object = instance ? G_OBJECT(instance) : nullptr;
        disconnect();
        if (!object || !handler) {
            return;
        }
        m_handler = std::move(handler);
        m_object = G_OBJECT(g_object_ref(object));
        m_handlerId =
            g_signal_connect_data(m_object, signalName, G_CALLBACK(&handlerThunk), this, nullptr, G_CONNECT_SWAPPED);
        if (m_handlerId == 0) {
            // GLib has already warned about the unknown signal; stay disconnected.
            disconnect();
        }
    }

    // Connected swapped: the connection comes first, the signal's own arguments follow and the
    // emitting object, last, is not passed on. The handler is copied before the call so that it
    // may destroy this connection (or its owner) while it runs.
    static R handlerThunk(GObjectSignalConnection *self, Args... args)
    {
        Handler handler = self->m_handler;
        if constexpr (std::is_void_v<R>) {
            invokeCatching("GObjectSignalConnection", [&] { handler(args...); });
        } else {
            R result{};
            invokeCatching("GObjectSignalConnection", [&] { result = handler(args...); });
            return result;
        }
    }

    Handler m_handler;
    GObject *m_object = nullptr;
    gulong m_handlerId = 0;
};

} // namespace Tools
} // namespace Morvex
