#pragma once

// The logging facade of the class-based programs: filters by a process-wide minimum level, builds
// one LogBufferEntry on the caller's stack and hands it to the sink the trace set-up chose
// (standard error, the log ring files or syslog).

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/LogBufferEntry.h>
#include <sonaveracpp/String.h>

#include <sonavera/trace/sonavera_trace.h>

#include <glib.h>
#include <nlohmann/json_fwd.hpp>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace Morvex
{
namespace Tools
{

// Argument tokens of Tracer::writeEntry: after NoSpace the following arguments are joined
// without blanks, until Space.
enum Space_t { Space = 0, NoSpace = 1 };

class Tracer
{
public:
    enum Level : int { Trace = 0, Debug = 1, Info = 2, Notice = 3, Warning = 4, Error = 5, Fatal = 6, None = 7 };

    using EntryHandler = void (*)(Level, const LogBufferEntry &);
    using ExternalEntryHandler = std::function<void(Level, const LogBufferEntry &)>;

    static Level s_minLevel;
    static String s_processName;
    static EntryHandler s_entryHandler;
    static ExternalEntryHandler s_externalEntryHandler;

    // Once per process: the platform library's trace set-up, the sink and the GLib bridge.
    static void init(SonaveraTraceFeatures features);

    template <typename... Args> static void writeEntry(Level level, const String &name, bool fatal, const Args &...args)
    {
        if (level < s_minLevel) {
            return;
        }
        LogBufferEntry entry(name);
        // Logging never throws into its caller: an argument that cannot be formatted is left out.
        try {
            Joiner joiner;
            (joiner.append(entry, args), ...);
        } catch (...) {
        }
        handleLogEntry(level, entry, fatal);
    }

    // Never throws: a sink that fails hands the entry to standard error.
    static void handleLogEntry(Level level, const LogBufferEntry &entry, bool fatal);

    static void writeEntryToStderr(Level level, const LogBufferEntry &entry);
    static void writeEntryToSyslog(Level level, const LogBufferEntry &entry);
    static void writeEntryToLogBuffer(Level level, const LogBufferEntry &entry);
    static void initializeEntryHandler();

    static String getLogFilePathFor(Level level);
    static const String &logLevelAsString(Level level);
    static int logLevelFromString(const String &text);
    static const String &getProcessName() { return s_processName; }

    static void traceExternalMessage(Level level, const String &name, const String &message);
    static void setExternalEntryHandler(const ExternalEntryHandler &handler);
    static void clearExternalEntryHandler();

    static void handleGlibLogMessage(const char *domain, GLogLevelFlags flags, const char *message, void *data);
    static void backtrace(Level level, bool demangle);
    static void printError(const char *context, const GError *error);
    static bool handleError(const char *context, GError *&error);

    // Soft assertion: logs "ASSERTION " and the message at error level when the condition fails.
    // "%0", "%1", ... in the message stand for the further arguments, "%%" for "%".
    template <typename T, typename... Args>
    static void require(const T &condition, const char *message, const Args &...args)
    {
        if (s_minLevel > Error || condition) {
            return;
        }
        std::vector<String> texts{buildString(args)...};
        reportFailedRequirement(message, texts);
    }

private:
    static void reportFailedRequirement(const char *message, const std::vector<String> &arguments);
    static void appendJson(LogBufferEntry &entry, const nlohmann::json &value);

    template <typename F> static void printInto(LogBufferEntry &entry, F print)
    {
        const unsigned room = entry.getRoom();
        if (room == 0) {
            return;
        }
        const int n = print(entry.getEnd(), room + 1);
        if (n > 0) {
            entry.commit(static_cast<unsigned>(n));
        }
    }

    class Joiner
    {
    public:
        void append(LogBufferEntry &, Space_t token) { m_spacing = token == Space; }
        template <typename T> void append(LogBufferEntry &entry, const T &value)
        {
            if (m_spacing && m_started) {
                entry.add(" ", 1);
            }
            m_started = true;
            appendValue(entry, value);
        }

    private:
        bool m_spacing = true;
        bool m_started = false;
    };

    template <typename T> static void appendValue(LogBufferEntry &entry, const T &value)
    {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, const char *> || std::is_same_v<D, char *>) {
            entry.add(static_cast<const char *>(value));
        } else if constexpr (std::is_base_of_v<std::string, D>) {
            entry.add(static_cast<const std::string &>(value));
        } else if constexpr (std::is_same_v<D, bool>) {
            entry.add(value ? "1" : "0", 1);
        } else if constexpr (std::is_same_v<D, int>) {
            printInto(entry, [&](char *to, size_t size) { return std::snprintf(to, size, "%d", value); });
        } else if constexpr (std::is_same_v<D, unsigned>) {
            printInto(entry, [&](char *to, size_t size) { return std::snprintf(to, size, "%u", value); });
        } else if constexpr (std::is_same_v<D, long>) {
            printInto(entry, [&](char *to, size_t size) { return std::snprintf(to, size, "%ld", value); });
        } else if constexpr (std::is_same_v<D, unsigned long>) {
            printInto(entry, [&](char *to, size_t size) { return std::snprintf(to, size, "%lu", value); });
        } else if constexpr (std::is_same_v<D, long long>) {
            printInto(entry, [&](char *to, size_t size) { return std::snprintf(to, size, "%lld", value); });
        } else if constexpr (std::is_same_v<D, unsigned long long>) {
            printInto(entry, [&](char *to, size_t size) { return std::snprintf(to, size, "%llu", value); });
        } else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
            printInto(entry,
                      [&](char *to, size_t size) { return std::snprintf(to, size, "%g", static_cast<double>(value)); });
        } else if constexpr (std::is_same_v<D, nlohmann::json>) {
            appendJson(entry, value);
        } else if constexpr (std::is_enum_v<D>) {
            appendValue(entry, +static_cast<std::underlying_type_t<D>>(value));
        } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
            // a null text adds nothing
        } else {
            std::ostringstream stream;
            stream << value;
            entry.add(stream.str());
        }
    }

    template <typename Traits, typename Ownership>
    static void appendValue(LogBufferEntry &entry, const CPointer<char, Traits, Ownership> &value)
    {
        entry.add(value.get());
    }
};

// A non-fatal entry under the process name: what class-based code writes for its own log lines.
template <typename... Pieces> void trace(Tracer::Level level, const Pieces &...pieces)
{
    Tracer::writeEntry(level, Tracer::s_processName, false, pieces...);
}

} // namespace Tools
} // namespace Morvex
