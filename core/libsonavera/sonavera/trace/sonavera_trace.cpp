// Sets up per-process logging and crash handling. sonavera_trace_init reads the environment once
// to choose a log target, a minimum level and whether timestamps show, and stores them in atomics
// that the GLib default handler reads on every message. Each message goes through
// sonavera_trace_log_handler to the stored write function, which writes to standard error or
// syslog; a fatal message first writes an error report with a backtrace and then aborts. On
// SIGSEGV, SIGFPE or SIGILL, one thread writes the signal and backtrace to standard error through
// raw writes, then writes a crash report, all under an alarm that ends a hung report.
#define G_LOG_DOMAIN "Sonavera:Trace"

#include "trace/sonavera_trace.h"
#include "tools/tools_io_private.h"
#include "trace/sonavera_report_private.h"
#include "trace/sonavera_trace_private.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

namespace
{

// Executables under this directory count as running in the cast context, unless
// _sonavera_trace_set_cast_runtime_directory names another.
constexpr const char *c_castRuntimeDirectory = "/system/chrome";
constexpr const char *c_executableLink = "/proc/self/exe";
constexpr const char *c_terminal = "/dev/tty";
constexpr size_t c_crashDemangleSize = 1024;

using WriteFunction = void (*)(GLogLevelFlags level, const char *message);

void write_to_stderr(GLogLevelFlags level, const char *message);

// These defaults hold until sonavera_trace_init: standard error, INFO and above, timestamps on.
std::atomic<int> s_target{SONAVERA_TRACE_TARGET_STDERR};
std::atomic<int> s_minLevel{G_LOG_LEVEL_INFO};
std::atomic<bool> s_timestampsActive{true};
std::atomic<WriteFunction> s_writeFunction{write_to_stderr};
// Stays 0 until a thread claims the crash path. s_crashThread then holds that thread's id, so a
// second fault in the same thread can be told apart from a fault in another thread.
std::atomic<int> s_crashRunning{0};
std::atomic<long> s_crashThread{0};
// 0 means the report module's own crash time limit applies.
std::atomic<unsigned> s_crashTimeLimitSeconds{0};
// Only one crash is ever handled, so one static text suffices and keeps the stack small. Its
// demangling buffer is allocated with the handlers: the crash may have happened in the allocator.
SonaveraBacktraceText s_crashText;
char *s_castRuntimeOverride = nullptr;

// The word in the level column. CRITICAL prints as "alarm", and DEBUG or any unknown value prints
// as "debug".
const char *levelWord(GLogLevelFlags level)
{
    switch (level) {
    case G_LOG_LEVEL_ERROR:
        return "error";
    case G_LOG_LEVEL_CRITICAL:
        return "alarm";
    case G_LOG_LEVEL_WARNING:
        return "warning";
    case G_LOG_LEVEL_MESSAGE:
        return "notice";
    case G_LOG_LEVEL_INFO:
        return "info";
    default:
        return "debug";
    }
}

// The top two levels map one step higher: ERROR becomes LOG_CRIT and CRITICAL becomes LOG_ERR.
int syslogPriority(GLogLevelFlags level)
{
    switch (level) {
    case G_LOG_LEVEL_ERROR:
        return LOG_CRIT;
    case G_LOG_LEVEL_CRITICAL:
        return LOG_ERR;
    case G_LOG_LEVEL_WARNING:
        return LOG_WARNING;
    case G_LOG_LEVEL_MESSAGE:
        return LOG_NOTICE;
    case G_LOG_LEVEL_INFO:
        return LOG_INFO;
    default:
        return LOG_DEBUG;
    }
}

void write_to_stderr(GLogLevelFlags level, const char *message)
{
    const char *program = g_get_prgname();
    if (!program)
        program = "(null)";
    if (s_timestampsActive.load()) {
        char timestamp[SONAVERA_TRACE_TIMESTAMP_SIZE];
        sonavera_trace_format_timestamp(static_cast<guint64>(g_get_real_time()), timestamp, sizeof timestamp);
        // The level is padded to seven columns, so "info" prints as "info   ". The flush that
        // follows puts each line out before any abort.
        fprintf(stderr, "%s | %-7s | %s: %s\n", timestamp, levelWord(level), program, message);
    } else {
        fprintf(stderr, "%-7s | %s: %s\n", levelWord(level), program, message);
    }
    fflush(stderr);
}

void write_to_syslog(GLogLevelFlags level, const char *message)
{
    syslog(LOG_USER | syslogPriority(level), "%s", message);
}

// The most severe level bit of a GLib level mask, 0 when there is none.
GLogLevelFlags mostSevereLevel(GLogLevelFlags flags)
{
    // Checked from most to least severe, so a mask holding both WARNING and INFO yields WARNING.
    static const GLogLevelFlags order[] = {G_LOG_LEVEL_ERROR,   G_LOG_LEVEL_CRITICAL, G_LOG_LEVEL_WARNING,
                                           G_LOG_LEVEL_MESSAGE, G_LOG_LEVEL_INFO,     G_LOG_LEVEL_DEBUG};
    for (GLogLevelFlags level : order) {
        if (flags & level)
            return level;
    }
    return static_cast<GLogLevelFlags>(0);
}

int targetFromEnvironment()
{
    // Cast-context processes always log to standard error, whatever the environment says.
    if (sonavera_is_running_in_chrome_cast_context())
        return SONAVERA_TRACE_TARGET_STDERR;
    const char *value = g_getenv("SONAVERA_LOG_TARGET");
    if (value) {
        if (strcmp(value, "stderr") == 0)
            return SONAVERA_TRACE_TARGET_STDERR;
        if (strcmp(value, "buffers") == 0)
            return SONAVERA_TRACE_TARGET_BUFFERS;
        if (strcmp(value, "syslog") == 0)
            return SONAVERA_TRACE_TARGET_SYSLOG;
    }
    // When SONAVERA_LOG_TARGET is missing or unknown, a controlling terminal selects standard
    // error and its absence selects the log ring files.
    return sonavera_has_controlling_terminal() ? SONAVERA_TRACE_TARGET_STDERR : SONAVERA_TRACE_TARGET_BUFFERS;
}

int levelFromEnvironment()
{
    static const struct {
        const char *word;
        int level;
    } levels[] = {
        {"debug", G_LOG_LEVEL_DEBUG},    {"trace", G_LOG_LEVEL_DEBUG},     {"info", G_LOG_LEVEL_INFO},
        {"notice", G_LOG_LEVEL_MESSAGE}, {"warning", G_LOG_LEVEL_WARNING}, {"error", G_LOG_LEVEL_CRITICAL},
        {"fatal", G_LOG_LEVEL_ERROR},
    };
    const char *value = g_getenv("SONAVERA_LOG_LEVEL");
    if (value) {
        for (const auto &entry : levels) {
            if (strcmp(value, entry.word) == 0)
                return entry.level;
        }
    }
    return G_LOG_LEVEL_INFO;
}

// Writes without the allocator or stdio: the crash path must reach standard error first.
void writeRaw(const char *text, size_t length)
{
    _tools_write_all(STDERR_FILENO, text, length, -1);
}

void writeRaw(const char *text)
{
    writeRaw(text, strlen(text));
}

void writeSignalLine(int signal)
{
    // Digits are built by hand, least significant first, and then copied back in reverse. Signal
    // 11 gives "Process received signal 11\n"; a negative signal prints as 0.
    char digits[16];
    size_t count = 0;
    unsigned value = signal < 0 ? 0u : static_cast<unsigned>(signal);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < sizeof digits);
    // The 64 bytes hold the 24-character prefix, at most 16 digits and the newline.
    char line[64] = "Process received signal ";
    size_t length = strlen(line);
    while (count > 0)
        line[length++] = digits[--count];
    line[length++] = '\n';
    writeRaw(line, length);
}

// The crash path allocates, spawns the report commands and waits for them. Should it hang (a
// crash inside the allocator, a helper that never lets go), SIGALRM at its default action ends
// the process all the same, so that it is restarted instead of stuck for ever.
void armCrashAlarm()
{
    // SIGALRM is reset to its default action and unblocked in this thread, because an alarm that
    // is handled or blocked would not end the process.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    const unsigned limit = s_crashTimeLimitSeconds.load();
    // A limit set through _sonavera_trace_set_crash_time_limit wins; 0 falls back to
    // sonavera_report_get_crash_time_limit.
    alarm(limit ? limit : sonavera_report_get_crash_time_limit());
}

void logCrash(int signal, siginfo_t *, void *)
{
    const long self = syscall(SYS_gettid);
    int expected = 0;
    // Only the first faulting thread wins the exchange and writes the report.
    if (!s_crashRunning.compare_exchange_strong(expected, 1)) {
        if (s_crashThread.load() == self) {
            // The report itself crashed: let the signal's default action end the process.
            struct sigaction action = {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
            raise(signal);
            return;
        }
        // Another thread is writing the crash report and then ends the process. Returning
        // would fault again at once, so wait for that end here.
        for (;;)
            pause();
    }
    // The thread id is stored before the alarm is armed and any report step runs, so a fault in
    // any later step is seen as the report itself crashing.
    s_crashThread.store(self);
    armCrashAlarm();

    writeSignalLine(signal);

    // sonavera_backtrace_text_init resets the whole text, so the demangling buffer allocated at
    // install time is saved and put back around the call.
    char *demangleBuffer = s_crashText.demangle_buffer;
    const size_t demangleLength = s_crashText.demangle_length;
    sonavera_backtrace_text_init(&s_crashText);
    s_crashText.demangle_buffer = demangleBuffer;
    s_crashText.demangle_length = demangleLength;
    sonavera_backtrace_text_collect(&s_crashText);

    // The backtrace reaches standard error before the report is tried, so it stays visible even if
    // the report hangs or crashes.
    writeRaw("*** CRASHTRACE:\n");
    writeRaw(s_crashText.text);

    sonavera_report_write_crash(s_crashText.text);
    // Aborting ends the process instead of returning into the faulting instruction.
    abort();
}

void installCrashHandlers()
{
    // Allocated at most once, outside any crash. If allocation fails the length stays 0.
    if (!s_crashText.demangle_buffer) {
        s_crashText.demangle_buffer = static_cast<char *>(malloc(c_crashDemangleSize));
        s_crashText.demangle_length = s_crashText.demangle_buffer ? c_crashDemangleSize : 0;
    }
    struct sigaction action = {};
    action.sa_sigaction = logCrash;
    // SA_SIGINFO selects the three-argument form that logCrash has.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGFPE, SIGILL})
        sigaction(signal, &action, nullptr);
}

} // namespace

void sonavera_trace_init(SonaveraTraceFeatures features)
{
    static gsize s_initialised = 0;
    // Concurrent callers wait here for the first one. Later calls return at once, so only the
    // first call's features ever take effect.
    if (!g_once_init_enter(&s_initialised))
        return;

    if (features & SONAVERA_TRACE_CRASH_HANDLER)
        installCrashHandlers();

    const int target = targetFromEnvironment();
    s_target.store(target);
    s_minLevel.store(levelFromEnvironment());

    if (features & SONAVERA_TRACE_LOG_HANDLER) {
        // The log ring files belong to the tools library; GLib's own messages go to syslog then.
        s_writeFunction.store(target != SONAVERA_TRACE_TARGET_STDERR ? write_to_syslog : write_to_stderr);
        g_log_set_default_handler(sonavera_trace_log_handler, nullptr);
    }

    if (features & SONAVERA_TRACE_TIMESTAMPS) {
        const char *value = g_getenv("SONAVERA_LOG_TIMESTAMPS");
        // Only "no", "0" or "false" turn timestamps off. Any other value turns them on, and an
        // unset variable keeps them on.
        if (value)
            s_timestampsActive.store(
                !(strcmp(value, "no") == 0 || strcmp(value, "0") == 0 || strcmp(value, "false") == 0));
    }

    g_once_init_leave(&s_initialised, 1);
}

int sonavera_get_trace_target(void)
{
    return s_target.load();
}

gboolean sonavera_are_trace_timestamps_active(void)
{
    return s_timestampsActive.load() ? TRUE : FALSE;
}

GLogLevelFlags _sonavera_trace_get_minimum_level(void)
{
    return static_cast<GLogLevelFlags>(s_minLevel.load());
}

void sonavera_trace_format_timestamp(guint64 time_us, char *buffer, gsize bufferSize)
{
    g_return_if_fail(buffer != NULL);
    g_assert(bufferSize >= 24);

    buffer[0] = '\0';
    const time_t seconds = static_cast<time_t>(time_us / 1000000);
    struct tm broken;
    if (!gmtime_r(&seconds, &broken))
        return;
    // strftime gets four bytes less so that ".mmm" still fits. For time_us 1500000, seconds is 1
    // and the suffix is ".500". A length of 0 means the text did not fit, and the buffer is left
    // empty.
    const size_t length = strftime(buffer, bufferSize - 4, "%F %T", &broken);
    if (length == 0) {
        buffer[0] = '\0';
        return;
    }
    snprintf(buffer + length, bufferSize - length, ".%03u", static_cast<unsigned>((time_us / 1000) % 1000));
}

void sonavera_trace_log_handler(const gchar *, GLogLevelFlags log_level, const gchar *message, gpointer)
{
    const GLogLevelFlags level = mostSevereLevel(log_level);
    // A higher GLib level bit is less severe, so with a minimum of INFO, DEBUG is dropped. A mask
    // with no level bit is dropped as well.
    if (level == 0 || level > s_minLevel.load())
        return;
    if (!message)
        message = "";
    s_writeFunction.load()(level, message);
    // The fatal flag is tested on the original mask, and the error report is written before
    // aborting.
    if (log_level & G_LOG_FLAG_FATAL) {
        sonavera_report_error(message);
        abort();
    }
}

void sonavera_report_error(const char *message)
{
    // The backtrace text lives on the heap and is cleared and freed once the report is written.
    auto *text = g_new(SonaveraBacktraceText, 1);
    sonavera_backtrace_text_init(text);
    sonavera_backtrace_text_collect(text);
    sonavera_report_write_error(message, text->text);
    sonavera_backtrace_text_clear(text);
    g_free(text);
}

void sonavera_trace_callers(void)
{
    auto *text = g_new(SonaveraBacktraceText, 1);
    sonavera_backtrace_text_init(text);
    sonavera_backtrace_text_collect(text);
    g_message("*** BACKTRACE:\n%s", text->text);
    sonavera_backtrace_text_clear(text);
    g_free(text);
}

gboolean sonavera_is_running_in_chrome_cast_context(void)
{
    gchar *executable = g_file_read_link(c_executableLink, nullptr);
    // An unreadable executable link counts as outside the cast context.
    if (!executable)
        return FALSE;
    const char *directory = s_castRuntimeOverride ? s_castRuntimeOverride : c_castRuntimeDirectory;
    const size_t length = strlen(directory);
    // A '/' is required right after the prefix, so "/system/chromeX/app" does not match
    // "/system/chrome".
    const gboolean inside = strncmp(executable, directory, length) == 0 && executable[length] == '/';
    g_free(executable);
    return inside;
}

void _sonavera_trace_set_crash_time_limit(guint seconds)
{
    s_crashTimeLimitSeconds.store(seconds);
}

void _sonavera_trace_set_cast_runtime_directory(const char *directory)
{
    g_free(s_castRuntimeOverride);
    // This replaces any earlier override. A NULL directory restores the default, because
    // g_strdup(NULL) returns NULL.
    s_castRuntimeOverride = g_strdup(directory);
}

gboolean sonavera_has_controlling_terminal(void)
{
    // The open succeeds only when the process has a controlling terminal. O_NOCTTY stops the open
    // from acquiring one.
    const int fd = open(c_terminal, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FALSE;
    close(fd);
    return TRUE;
}

void logLiteral(GString *output, const char *text)
{
    // A NULL text adds nothing, and a newline is appended in every case.
    if (text)
        g_string_append(output, text);
    g_string_append_c(output, '\n');
}

void sonavera_profiling_enable(void) {}

void sonavera_profiling_dump(void)
{
    GString *output = g_string_new(nullptr);
    // The dump logs one message saying profiling is off.
    logLiteral(output, "\nProfiling is not enabled at compile-time\n");
    g_message("%s", output->str);
    g_string_free(output, TRUE);
}
