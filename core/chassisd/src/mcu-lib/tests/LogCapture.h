/*
 * Installs itself as GLib's default log handler for its lifetime and puts the previous handler
 * back when destroyed. Every message that reaches the default handler is recorded in order,
 * whatever its level or domain, and is not passed on. contains() searches all recorded messages
 * for a substring.
 */
#pragma once

// Collects GLib critical warnings raised by the code under test, so that tests can check them.

#include <glib.h>

#include <string>
#include <vector>

class GlibCriticalCapture
{
public:
    GlibCriticalCapture() { m_previous = g_log_set_default_handler(&GlibCriticalCapture::handle, this); }
    ~GlibCriticalCapture() { g_log_set_default_handler(m_previous, nullptr); }

    const std::vector<std::string> &messages() const { return m_messages; }

    bool contains(const std::string &text) const
    {
        for (const auto &message : m_messages) {
            if (message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static void handle(const gchar *, GLogLevelFlags, const gchar *message, gpointer self)
    {
        // A null message is stored as an empty string, so each call adds exactly one entry.
        static_cast<GlibCriticalCapture *>(self)->m_messages.emplace_back(message ? message : "");
    }

    GLogFunc m_previous = nullptr;
    std::vector<std::string> m_messages;
};
