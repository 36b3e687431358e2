#pragma once

// The one catcher of GLib log messages for tests: while it lives, the messages of one log domain
// ("Sonavera:Tools", the tools library's "Sonaveracpp", ...; null for code built without a domain)
// at the levels asked for, as the bare message texts. The tracer's entries of programs on the
// tools library are caught by LogLinesCapture.h.

#include <glib.h>

#include <string>
#include <vector>

namespace LogLinesTesting
{

class LogCatcher
{
public:
    explicit LogCatcher(const char *domain, GLogLevelFlags levels = G_LOG_LEVEL_MASK)
        : m_domain(domain ? domain : ""), m_hasDomain(domain != nullptr)
    {
        m_handler = g_log_set_handler(domain, levels, &LogCatcher::handle, this);
    }
    ~LogCatcher() { g_log_remove_handler(m_hasDomain ? m_domain.c_str() : nullptr, m_handler); }
    LogCatcher(const LogCatcher &) = delete;
    LogCatcher &operator=(const LogCatcher &) = delete;

    const std::vector<std::string> &messages() const { return m_messages; }
    // Whether any message holds part, and how many do.
    bool saw(const std::string &part) const { return count(part) > 0; }
    int count(const std::string &part) const
    {
        int n = 0;
        for (const auto &message : m_messages) {
            n += message.find(part) != std::string::npos;
        }
        return n;
    }
    // All messages, one per line: for the message of a failed expectation.
    std::string text() const
    {
        std::string result;
        for (const auto &message : m_messages) {
            result += message + "\n";
        }
        return result;
    }

private:
    static void handle(const gchar *, GLogLevelFlags, const gchar *message, gpointer self)
    {
        static_cast<LogCatcher *>(self)->m_messages.push_back(message ? message : "");
    }

    std::string m_domain;
    bool m_hasDomain;
    guint m_handler;
    std::vector<std::string> m_messages;
};

} // namespace LogLinesTesting
