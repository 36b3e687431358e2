#define G_LOG_DOMAIN "Sonaveracpp"

#include <sonaveracpp/Tracer.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/LogBufferWriter.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <syslog.h>
#include <unistd.h>

namespace Morvex
{
namespace Tools
{

namespace
{

const char *const c_logFilePathPrefix = "/tmp/sonavera-log-level-";
const char *const c_castProcessName = "sonavera";
const int c_levelCount = 8;
const int c_ringFileLevels = 7;

// Data-area sizes of the ring files in KiB, by level; levels 0 and 1 have no file.
const unsigned c_pxa300RingSizes[c_ringFileLevels] = {256, 256, 256, 256, 64, 8, 4};
const unsigned c_ringSizes[c_ringFileLevels] = {512, 512, 512, 512, 256, 32, 32};

Tracer::Level determineMinLevel()
{
    const char *value = std::getenv("SONAVERA_LOG_LEVEL");
    int level = Tracer::logLevelFromString(value ? value : "");
    return level < 0 ? Tracer::Info : static_cast<Tracer::Level>(level);
}

String determineProcessName()
{
    String name;
    if (sonavera_is_running_in_chrome_cast_context()) {
        name = c_castProcessName;
    } else {
        char target[PATH_MAX];
        ssize_t length = ::readlink("/proc/self/exe", target, sizeof(target) - 1);
        if (length < 0) {
            name = buildString("unknown[", ::getpid(), "]");
        } else {
            String path(target, static_cast<size_t>(length));
            size_t slash = path.rfind('/');
            name = slash == String::npos ? path : String(path.substr(slash + 1));
        }
    }
    g_set_prgname(name.c_str());
    return name;
}

const String *getLogLevels()
{
    static const String levels[c_levelCount] = {"trace",   "debug", "info",  "notice",
                                                "warning", "error", "fatal", "none"};
    return levels;
}

// The ring-file writers, index = level; built together at the first entry that reaches the sink.
// They stay for the life of the process (entries may still come from other static destructors).
struct LogBufferWriters {
    LogBufferWriters()
    {
        std::unique_ptr<LogBufferWriter> built[c_ringFileLevels];
        const unsigned *sizes = Hardware::isPxa300() ? c_pxa300RingSizes : c_ringSizes;
        for (int level = Tracer::Info; level < c_ringFileLevels; ++level) {
            built[level] = std::make_unique<LogBufferWriter>(
                Tracer::getLogFilePathFor(static_cast<Tracer::Level>(level)), sizes[level] * 1024);
        }
        for (int level = 0; level < c_ringFileLevels; ++level) {
            writers[level] = built[level].release();
        }
    }
    LogBufferWriter *writers[c_ringFileLevels] = {};
};

LogBufferWriter *getLogBufferWriterForLevel(Tracer::Level level)
{
    static LogBufferWriters s_logBuffers;
    return level >= 0 && level < c_ringFileLevels ? s_logBuffers.writers[level] : nullptr;
}

// A sink failed: say why once per process, the entries themselves go to standard error.
void reportSinkFailure(const char *reason)
{
    static std::atomic<bool> s_reported{false};
    if (!s_reported.exchange(true)) {
        std::fprintf(stderr, "Tracer: log sink failed (%s) - writing to standard error instead\n", reason);
        std::fflush(stderr);
    }
}

int syslogPriority(Tracer::Level level)
{
    switch (level) {
    case Tracer::Trace:
    case Tracer::Debug:
        return LOG_USER | LOG_DEBUG;
    case Tracer::Info:
        return LOG_USER | LOG_INFO;
    case Tracer::Notice:
        return LOG_USER | LOG_NOTICE;
    case Tracer::Warning:
        return LOG_USER | LOG_WARNING;
    case Tracer::Error:
        return LOG_USER | LOG_ERR;
    case Tracer::Fatal:
        return LOG_USER | LOG_CRIT;
    default:
        return LOG_USER | LOG_EMERG;
    }
}

struct BacktraceText {
    String text;
    bool demangle;
};

int appendBacktraceFrame(const char *name, guint64 offset, const char *module, int, gpointer data)
{
    auto *backtrace = static_cast<BacktraceText *>(data);
    String &text = backtrace->text;
    text += "  ";
    if (name) {
        text += backtrace->demangle ? String::demangle(name) : String(name);
        text += "()+";
    } else {
        text += "??@";
    }
    text += String::printString("%lli", static_cast<long long>(offset));
    text += " from ";
    text += module ? module : "??";
    text += "\n";
    return 1;
}

} // namespace

// Set up before the library's other static objects, which may log from their constructors.
Tracer::Level Tracer::s_minLevel = Tracer::Info;
String Tracer::s_processName __attribute__((init_priority(101)));
Tracer::EntryHandler Tracer::s_entryHandler = &Tracer::writeEntryToStderr;
Tracer::ExternalEntryHandler Tracer::s_externalEntryHandler __attribute__((init_priority(101)));

namespace
{

struct LoadTimeSetup {
    LoadTimeSetup()
    {
        Tracer::s_minLevel = determineMinLevel();
        Tracer::s_processName = determineProcessName();
    }
};
const LoadTimeSetup s_loadTimeSetup __attribute__((init_priority(102)));

} // namespace

void Tracer::init(SonaveraTraceFeatures features)
{
    static std::atomic<char> initialized{0};
    if (initialized.exchange(1) != 0) {
        return;
    }
    sonavera_trace_init(features);
    s_minLevel = determineMinLevel();
    initializeEntryHandler();
    if (features & SONAVERA_TRACE_LOG_HANDLER) {
        g_log_set_default_handler(&Tracer::handleGlibLogMessage, nullptr);
    }
}

void Tracer::initializeEntryHandler()
{
    switch (sonavera_get_trace_target()) {
    case SONAVERA_TRACE_TARGET_STDERR:
        s_entryHandler = &Tracer::writeEntryToStderr;
        break;
    case SONAVERA_TRACE_TARGET_BUFFERS:
        s_entryHandler = &Tracer::writeEntryToLogBuffer;
        break;
    case SONAVERA_TRACE_TARGET_SYSLOG:
        s_entryHandler = &Tracer::writeEntryToSyslog;
        break;
    default:
        break;
    }
}

void Tracer::handleLogEntry(Level level, const LogBufferEntry &entry, bool fatal)
{
    // Logging must never throw into its caller: whatever goes wrong in a sink, the entry still
    // reaches standard error. An external handler replaces the sink.
    const bool external = static_cast<bool>(s_externalEntryHandler);
    try {
        if (external) {
            s_externalEntryHandler(level, entry);
        } else {
            s_entryHandler(level, entry);
        }
    } catch (const std::exception &e) {
        reportSinkFailure(e.what());
        writeEntryToStderr(level, entry);
    } catch (...) {
        reportSinkFailure("unknown exception");
        writeEntryToStderr(level, entry);
    }
    if (external) {
        return;
    }
    if (fatal) {
        sonavera_report_error(entry.getMessage());
        std::abort();
    }
}

void Tracer::writeEntryToStderr(Level level, const LogBufferEntry &entry)
{
    const char *word = logLevelAsString(level).c_str();
    if (sonavera_are_trace_timestamps_active()) {
        char timestamp[SONAVERA_TRACE_TIMESTAMP_SIZE];
        sonavera_trace_format_timestamp(static_cast<guint64>(entry.getTime()), timestamp, sizeof(timestamp));
        std::fprintf(stderr, "%s | %-7s | %s: %s\n", timestamp, word, entry.getName(), entry.getMessage());
    } else {
        std::fprintf(stderr, "%-7s | %s: %s\n", word, entry.getName(), entry.getMessage());
    }
    std::fflush(stderr);
}

void Tracer::writeEntryToSyslog(Level level, const LogBufferEntry &entry)
{
    if (level == None || level == -1) {
        return;
    }
    syslog(syslogPriority(level), "%s", entry.getMessage());
}

void Tracer::writeEntryToLogBuffer(Level level, const LogBufferEntry &entry)
{
    LogBufferWriter *writer = getLogBufferWriterForLevel(level);
    if (!writer) {
        return;
    }
    if (!writer->writeEntries(&entry, 1)) {
        reportSinkFailure(("cannot write to " + getLogFilePathFor(level)).c_str());
        writeEntryToStderr(level, entry);
    }
}

String Tracer::getLogFilePathFor(Level level)
{
    if (level < 0 || level >= c_ringFileLevels) {
        return String();
    }
    return buildString(c_logFilePathPrefix, static_cast<int>(level));
}

const String &Tracer::logLevelAsString(Level level)
{
    static const String c_invalidLevel("<invalid>");
    if (static_cast<unsigned>(level) >= static_cast<unsigned>(c_levelCount)) {
        return c_invalidLevel;
    }
    return getLogLevels()[level];
}

int Tracer::logLevelFromString(const String &text)
{
    const String *levels = getLogLevels();
    for (int level = 0; level < c_levelCount; ++level) {
        if (levels[level].equals(text)) {
            return level;
        }
    }
    return -1;
}

void Tracer::traceExternalMessage(Level level, const String &name, const String &message)
{
    if (name.size() <= LogBufferEntry::c_maxNameLength) {
        writeEntry(level, name, false, message);
        return;
    }
    // Names are cut to what a record holds, on a character boundary.
    size_t cut = LogBufferEntry::c_maxNameLength;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    writeEntry(level, String(name.substr(0, cut)), false, message);
}

void Tracer::setExternalEntryHandler(const ExternalEntryHandler &handler)
{
    s_externalEntryHandler = handler;
}

void Tracer::clearExternalEntryHandler()
{
    s_externalEntryHandler = nullptr;
}

void Tracer::handleGlibLogMessage(const char *, GLogLevelFlags flags, const char *message, void *)
{
    // Called from GLib: nothing may unwind out of here.
    try {
        Level level;
        if (flags & G_LOG_LEVEL_ERROR) {
            level = Fatal;
        } else if (flags & G_LOG_LEVEL_CRITICAL) {
            level = Error;
        } else if (flags & G_LOG_LEVEL_WARNING) {
            level = Warning;
        } else if (flags & G_LOG_LEVEL_MESSAGE) {
            level = Notice;
        } else if (flags & G_LOG_LEVEL_INFO) {
            level = Info;
        } else {
            return;
        }
        writeEntry(level, s_processName, (flags & G_LOG_FLAG_FATAL) != 0, message);
    } catch (...) {
        std::fprintf(stderr, "Tracer: unable to log a GLib message\n");
    }
}

void Tracer::backtrace(Level level, bool demangle)
{
    if (level < s_minLevel) {
        return;
    }
    BacktraceText backtrace{String(), demangle};
    backtrace.text.reserve(1024);
    backtrace.text += "[Begin backtrace]\n";
    sonavera_backtrace(50, nullptr, 0, &appendBacktraceFrame, &backtrace);
    backtrace.text += "[End backtrace]";
    LogBufferEntry entry(getProcessName());
    entry.add(backtrace.text);
    handleLogEntry(level, entry, false);
}

void Tracer::printError(const char *context, const GError *error)
{
    if (s_minLevel > Warning || !error) {
        return;
    }
    LogBufferEntry entry(s_processName);
    entry.add("GError");
    if (context) {
        entry.add(" ");
        entry.add(context);
    }
    entry.add(": ");
    entry.add(error->message);
    handleLogEntry(Warning, entry, false);
}

bool Tracer::handleError(const char *context, GError *&error)
{
    if (!error) {
        return true;
    }
    printError(context, error);
    g_error_free(error);
    error = nullptr;
    return false;
}

void Tracer::reportFailedRequirement(const char *message, const std::vector<String> &arguments)
{
    const String original(message);
    String text;
    for (size_t i = 0; i < original.size(); ++i) {
        const char c = original[i];
        if (c != '%') {
            text += c;
            continue;
        }
        if (i + 1 == original.size()) {
            text = "last character is a single % -> probably you meant %%? ->" + original;
            g_log(G_LOG_DOMAIN, G_LOG_LEVEL_MESSAGE, "%s", text.c_str());
            break;
        }
        const char next = original[i + 1];
        if (next == '%') {
            text += '%';
            ++i;
        } else if (g_ascii_isdigit(next)) {
            size_t index = 0;
            while (i + 1 < original.size() && g_ascii_isdigit(original[i + 1])) {
                index = index < 1000000 ? index * 10 + static_cast<size_t>(original[i + 1] - '0') : index;
                ++i;
            }
            if (index < arguments.size()) {
                text += arguments[index];
            }
        } else {
            text = "do not use printf like patterns, instead use %0, %1, %2... and %% for the % itself -> " + original;
            g_log(G_LOG_DOMAIN, G_LOG_LEVEL_MESSAGE, "%s", text.c_str());
            break;
        }
    }
    LogBufferEntry entry(s_processName);
    entry.add("ASSERTION ");
    entry.add(text);
    handleLogEntry(Error, entry, false);
}

void Tracer::appendJson(LogBufferEntry &entry, const nlohmann::json &value)
{
    std::ostringstream stream;
    stream << value;
    entry.add(stream.str());
}

} // namespace Tools
} // namespace Morvex
