// Holds the process-wide logging state and sends each finished LogBufferEntry to one sink:
// standard error, per-level ring files in /tmp, syslog, or a handler installed from outside that
// replaces them. The minimum level and process name are set while the library loads. init rereads
// the level, picks the sink from the trace target and can route GLib's own log messages here.
// Exceptions from a sink and unusable ring files fall back to standard error, with one explanation
// per process. Fatal entries abort the process unless an external handler took them.
#define G_LOG_DOMAIN "Sonaveracpp"

#include <sonaveracpp/Tracer.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/LogBufferWriter.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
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
    // An unset variable, or a name logLevelFromString does not know, gives Info; "warning", for
    // example, gives level 4.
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
        // readlink adds no terminating NUL, so the length it returns bounds the copy, and one byte
        // is kept spare. Example: /usr/bin/player becomes "player".
        ssize_t length = ::readlink("/proc/self/exe", target, sizeof(target) - 1);
        if (length < 0) {
            name = buildString("unknown[", ::getpid(), "]");
        } else {
            String path(target, static_cast<size_t>(length));
            size_t slash = path.rfind('/');
            name = slash == String::npos ? path : String(path.substr(slash + 1));
        }
    }
    // GLib is given the same program name.
    g_set_prgname(name.c_str());
    return name;
}

const String *getLogLevels()
{
    // The index equals the Level value, from trace at 0 to none at 7.
    static const String levels[c_levelCount] = {"trace",   "debug", "info",  "notice",
                                                "warning", "error", "fatal", "none"};
    return levels;
}

// The ring-file writers, index = level. Each level's file is opened on its own at the first entry
// of that level: a level whose file cannot be made stays off (its entries go to standard error)
// and is tried again after c_ringFileRetryDelayUs, so a broken file neither takes the other levels
// down nor costs a new file for every entry. Writers stay for the life of the process (entries
// may still come from other static destructors).
constexpr gint64 c_ringFileRetryDelayUs = 60 * G_USEC_PER_SEC;

class LogBufferWriters
{
public:
    // The writer of the level; null for levels without a file and while a level is off.
    LogBufferWriter *get(Tracer::Level level)
    {
        if (level < Tracer::Info || level >= c_ringFileLevels) {
            return nullptr;
        }
        Slot &slot = m_slots[level];
        // Fast path without the lock: the acquire load pairs with the release store below, so a
        // writer seen here is fully built.
        if (LogBufferWriter *writer = slot.writer.load(std::memory_order_acquire)) {
            return writer;
        }
        std::lock_guard<std::mutex> lock(slot.mutex);
        // Checked again under the mutex, because another thread may have created the writer while
        // this one waited.
        if (LogBufferWriter *writer = slot.writer.load(std::memory_order_relaxed)) {
            return writer;
        }
        const gint64 now = g_get_monotonic_time();
        // While a failed level waits out its retry delay, every entry gets null at once. A file
        // that failed at time t is next tried at t + 60 s.
        if (slot.failed && now < slot.retryAt) {
            return nullptr;
        }
        const String path = Tracer::getLogFilePathFor(level);
        try {
            // Sizes are in KiB, so where isPxa300 is false the info file gets 512 * 1024 = 524288
            // bytes. The writer is never deleted.
            slot.writer.store(new LogBufferWriter(path, sizes()[level] * 1024), std::memory_order_release);
            slot.failed = false;
        } catch (const std::exception &e) {
            slot.failed = true;
            slot.retryAt = now + c_ringFileRetryDelayUs;
            std::fprintf(stderr, "Tracer: log ring file %s is unavailable (%s) - its entries go to standard error\n",
                         path.c_str(), e.what());
            std::fflush(stderr);
        }
        return slot.writer.load(std::memory_order_relaxed);
    }

private:
    struct Slot {
        std::mutex mutex;
        std::atomic<LogBufferWriter *> writer{nullptr};
        bool failed = false;
        gint64 retryAt = 0;
    };

    // The platform is asked once.
    static const unsigned *sizes()
    {
        static const unsigned *s_sizes = Hardware::isPxa300() ? c_pxa300RingSizes : c_ringSizes;
        return s_sizes;
    }

    Slot m_slots[c_ringFileLevels];
};

LogBufferWriters &getLogBufferWriters()
{
    // Allocated and never freed, so static destructors that still log find it alive.
    static LogBufferWriters *s_logBuffers = new LogBufferWriters;
    return *s_logBuffers;
}

// A sink failed: say why once per process, the entries themselves go to standard error.
void reportSinkFailure(const char *reason)
{
    static std::atomic<bool> s_reported{false};
    // exchange lets exactly one caller print the reason, even among threads that race here; later
    // reasons are not shown.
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
        // Trace and Debug share LOG_DEBUG. Fatal maps to LOG_CRIT, and any other value, such as
        // None, maps to LOG_EMERG.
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
// Priority 101 constructs these before s_loadTimeSetup, at 102, writes s_processName; a string
// constructed later would wipe the name. s_minLevel and s_entryHandler need no constructor and
// hold their initial values before any constructor runs.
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
    // Only the first call does anything. Later calls, even with other features, return at once.
    if (initialized.exchange(1) != 0) {
        return;
    }
    sonavera_trace_init(features);
    // The level is read again after sonavera_trace_init, and gives the same result unless the
    // environment changed since load.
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
    // Any other target keeps the handler already set.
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
        // A fatal entry is reported and then aborts the process, after the sink has written it.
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
        // %-7s pads the level word to the width of "warning", the longest level name, so the
        // columns line up.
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
    // Only Info through Fatal have ring files. This sink drops Trace, Debug and None entries.
    if (level < Info || level >= c_ringFileLevels) {
        return;
    }
    LogBufferWriter *writer = getLogBufferWriters().get(level);
    if (!writer) {
        reportSinkFailure(("cannot open " + getLogFilePathFor(level)).c_str());
        writeEntryToStderr(level, entry);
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
    // Example: level 4 gives /tmp/sonavera-log-level-4.
    return buildString(c_logFilePathPrefix, static_cast<int>(level));
}

const String &Tracer::logLevelAsString(Level level)
{
    static const String c_invalidLevel("<invalid>");
    // The unsigned cast folds negatives into the range check: -1 becomes a huge value and reads
    // <invalid>.
    if (static_cast<unsigned>(level) >= static_cast<unsigned>(c_levelCount)) {
        return c_invalidLevel;
    }
    return getLogLevels()[level];
}

int Tracer::logLevelFromString(const String &text)
{
    const String *levels = getLogLevels();
    for (int level = 0; level < c_levelCount; ++level) {
        // Matched against the level names with String::equals; no match gives -1.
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
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back over them puts cut on
    // the character's first byte, which substr then leaves out. Example: if a three-byte character
    // starts at cut - 2, cut moves back by 2 and the whole character is dropped.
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
        // The most severe flag wins. Debug and any other level leave the message unlogged.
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
        // GLib's log domain is not kept: the entry is named after this process.
        writeEntry(level, s_processName, (flags & G_LOG_FLAG_FATAL) != 0, message);
    } catch (...) {
        std::fprintf(stderr, "Tracer: unable to log a GLib message\n");
    }
}

void Tracer::backtrace(Level level, bool demangle)
{
    // handleLogEntry does not filter by level, so the minimum level is applied here, before any
    // frames are collected.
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
    // Skips when warnings are below the minimum level or when there is no error.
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
    // Frees the error and nulls the caller's pointer, so the pointer can be passed to the next
    // GLib call. True means there was no error.
    printError(context, error);
    g_error_free(error);
    error = nullptr;
    return false;
}

void Tracer::reportFailedRequirement(const char *message, const std::vector<String> &arguments)
{
    const String original(message);
    String text;
    // Substitutes %N with arguments[N] and %% with %. Example: "%1 is not %0" with {"a", "b"}
    // gives "b is not a". An index past the end inserts nothing.
    for (size_t i = 0; i < original.size(); ++i) {
        const char c = original[i];
        if (c != '%') {
            text += c;
            continue;
        }
        if (i + 1 == original.size()) {
            // A malformed pattern replaces the whole text with a hint plus the original message,
            // logs that hint through GLib as well, and ends the scan. The ASSERTION entry then
            // carries the hint.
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
                // The index stops growing once it reaches 1000000, so a long run of digits cannot
                // overflow it.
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
    // The strict serialisation throws for texts that are not valid UTF-8; a log line takes them
    // with the bad bytes replaced.
    try {
        // Indent -1 keeps the value on one line, and ensure_ascii is off, so non-ASCII text stays
        // as it is.
        entry.add(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
        entry.add("<unprintable JSON value>");
    }
}

} // namespace Tools
} // namespace Morvex
