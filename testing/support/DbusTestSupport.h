#pragma once

// Helpers of the D-Bus tests: they run on the private system bus that the test launcher starts
// (DBUS_SYSTEM_BUS_ADDRESS), with the service and the client in one process on one main loop.

#include <sonaveracpp/CPointer.h>

#include "MainLoopTestSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace DbusTestSupport
{

using Morvex::Tools::CPointer;

using MainLoopTestSupport::drain;
using MainLoopTestSupport::runUntil;

// A connection of its own to the system bus, as an outside peer would have.
inline CPointer<GDBusConnection> newPeerConnection()
{
    const char *address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    CPointer<GError> error;
    CPointer<GDBusConnection> connection(
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.assign()));
    EXPECT_TRUE(connection) << (error ? error->message : "");
    return connection;
}

// The outcome of one asynchronous call made through a peer connection.
struct CallResult {
    bool done = false;
    CPointer<GVariant> reply;
    CPointer<GError> error;

    std::string remoteErrorName() const
    {
        if (!error) {
            return "";
        }
        CPointer<char> name(g_dbus_error_get_remote_error(error.get()));
        return name ? name.get() : "";
    }
    std::string errorMessage() const
    {
        if (!error) {
            return "";
        }
        CPointer<GError> copy(g_error_copy(error.get()));
        g_dbus_error_strip_remote_error(copy.get());
        return copy->message;
    }
};

// Calls a method and runs the main loop until the reply is there (the service may live in this
// process, so a blocking call would never be answered).
inline CallResult call(GDBusConnection *connection, const char *busName, const char *path, const char *interface,
                       const char *method, GVariant *parameters)
{
    CallResult result;
    g_dbus_connection_call(
        connection, busName, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
        [](GObject *source, GAsyncResult *res, gpointer data) {
            auto *r = static_cast<CallResult *>(data);
            r->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, r->error.assign()));
            r->done = true;
        },
        &result);
    EXPECT_TRUE(runUntil([&] { return result.done; }));
    return result;
}

// Records the PropertiesChanged signals sent from one object path.
class PropertiesChangedRecorder
{
public:
    PropertiesChangedRecorder(GDBusConnection *connection, const char *path) : m_connection(connection)
    {
        m_id = g_dbus_connection_signal_subscribe(
            connection, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *parameters,
               gpointer data) {
                static_cast<PropertiesChangedRecorder *>(data)->m_signals.emplace_back(
                    CPointer<GVariant>::fromBorrowed(parameters));
            },
            this, nullptr);
    }
    ~PropertiesChangedRecorder() { g_dbus_connection_signal_unsubscribe(m_connection, m_id); }

    const std::vector<CPointer<GVariant>> &signals() const { return m_signals; }
    // The changed dictionary of one signal, printed, e.g. "{'Volume': <7>}".
    std::string changed(size_t index) const
    {
        CPointer<GVariant> dictionary(g_variant_get_child_value(m_signals.at(index).get(), 1));
        CPointer<char> text(g_variant_print(dictionary.get(), FALSE));
        return text.get();
    }

private:
    GDBusConnection *m_connection;
    guint m_id = 0;
    std::vector<CPointer<GVariant>> m_signals;
};

// Makes sure that every signal the service sent before now has arrived: a method call that the
// service answers from the main loop comes back only after everything it sent earlier.
inline void roundTrip(GDBusConnection *connection, const char *busName, const char *path, const char *interface)
{
    CallResult result =
        call(connection, busName, path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface));
    EXPECT_FALSE(result.error) << result.errorMessage();
}

} // namespace DbusTestSupport
