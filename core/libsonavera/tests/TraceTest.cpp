// ctest: sandbox
// Trace set-up, log handler, stack walks and the crash handler. The set-up runs once per
// process, so every case that needs it runs in a forked child; crash and error reports land in
// the sandbox's own /tmp/reports.
#include "trace/sonavera_report_private.h"
#include "trace/sonavera_trace.h"
#include "trace/sonavera_trace_private.h"

#include "LogCatcher.h"
#include "TraceTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace TraceTesting;
using LogLinesTesting::LogCatcher;

namespace
{

// Folder in which finished crash and error reports are found once the child has died. Tests count
// its entries.
const std::string c_unfinished = "/tmp/reports/unfinished";
// The walks are slow and the formatting is cheap, so each thread walks 10 times but formats the
// recorded frames 1000 times.
constexpr int c_backtracesPerThread = 1000;
constexpr int c_walksPerThread = 10;

// Written after the calls of the walking helpers, so optimised builds keep their frames (no tail calls).
volatile int s_keepFrame = 0;

// What a child saw of the set-up: "target level timestamps".
std::string setupSeen()
{
    // Target number, minimum GLib log-level flag and time-stamp state, joined so that one string
    // comparison checks all three.
    return std::to_string(sonavera_get_trace_target()) + " " + std::to_string(_sonavera_trace_get_minimum_level()) +
           " " + (sonavera_are_trace_timestamps_active() ? "on" : "off");
}

// features is the bit set passed to sonavera_trace_init. 7 sets the three low bits, and 3 clears
// the 4 bit, which the table marks as the time-stamp feature.
struct SetupCase {
    const char *target;     // SONAVERA_LOG_TARGET, nullptr for unset
    const char *level;      // SONAVERA_LOG_LEVEL
    const char *timestamps; // SONAVERA_LOG_TIMESTAMPS
    SonaveraTraceFeatures features;
    bool castRuntime; // the executable counts as part of the cast runtime
    const char *expected;
};

// NULL removes the variable, so the child does not inherit whatever value the test runner's
// environment holds.
void setOrUnset(const char *name, const char *value)
{
    if (value)
        g_setenv(name, value, TRUE);
    else
        g_unsetenv(name);
}

// The child has no controlling terminal, as a daemon has none.
ChildResult initInChild(const SetupCase &c, const std::function<void()> &after = {})
{
    // The set-up runs in a forked child, since it happens once per process and must not touch the
    // parent's state.
    return runInChild([&] {
        // Dropping the controlling terminal changes the default target: with no terminal and no
        // SONAVERA_LOG_TARGET, the target becomes 1.
        setsid();
        setOrUnset("SONAVERA_LOG_TARGET", c.target);
        setOrUnset("SONAVERA_LOG_LEVEL", c.level);
        setOrUnset("SONAVERA_LOG_TIMESTAMPS", c.timestamps);
        // Points the cast-runtime directory at the test executable's own folder, so the process
        // counts as part of it.
        if (c.castRuntime) {
            gchar *exe = g_file_read_link("/proc/self/exe", nullptr);
            gchar *dir = g_path_get_dirname(exe);
            _sonavera_trace_set_cast_runtime_directory(dir);
            g_free(dir);
            g_free(exe);
        }
        // A fixed program name makes every log line read "tracetest:", which the expected outputs
        // rely on.
        g_set_prgname("tracetest");
        sonavera_trace_init(c.features);
        // When after is given, it replaces the printed summary, and the child's output then holds
        // only what after and the logging wrote.
        if (after)
            after();
        else
            printf("%s", setupSeen().c_str());
        return 0;
    });
}

// Reports from earlier cases are removed so that the counts that follow cover this run alone.
void clearReports()
{
    removeTree("/tmp/reports");
}

} // namespace

TEST(TraceTest, BeforeSetUpTheDefaultsHold)
{
    // In this process set-up never ran: target 0 (stderr), minimum level 64 (G_LOG_LEVEL_INFO),
    // time stamps on.
    EXPECT_EQ(setupSeen(), "0 64 on");
}

TEST(TraceTest, SetUpFollowsTheEnvironment)
{
    // An unknown or differently cased target ("Syslog") falls back to the default. Level names map
    // to GLib flags: debug and trace 128, info 64, notice 32, warning 16, error 8, fatal 4; an
    // unknown name keeps 64. Only the exact texts "0", "no" and "false" turn time stamps off, and
    // only when the time-stamp feature bit is set.
    const SetupCase cases[] = {
        {nullptr, nullptr, nullptr, 7, false, "1 64 on"}, // no terminal: the log ring files
        {"stderr", nullptr, nullptr, 7, false, "0 64 on"},
        {"buffers", nullptr, nullptr, 7, false, "1 64 on"},
        {"syslog", nullptr, nullptr, 7, false, "2 64 on"},
        {"Syslog", nullptr, nullptr, 7, false, "1 64 on"},
        {"syslog", nullptr, nullptr, 7, true, "0 64 on"}, // the cast runtime always logs to stderr
        {"stderr", "debug", nullptr, 7, false, "0 128 on"},
        {"stderr", "trace", nullptr, 7, false, "0 128 on"},
        {"stderr", "info", nullptr, 7, false, "0 64 on"},
        {"stderr", "notice", nullptr, 7, false, "0 32 on"},
        {"stderr", "warning", nullptr, 7, false, "0 16 on"},
        {"stderr", "error", nullptr, 7, false, "0 8 on"},
        {"stderr", "fatal", nullptr, 7, false, "0 4 on"},
        {"stderr", "verbose", nullptr, 7, false, "0 64 on"},
        {"stderr", nullptr, "0", 7, false, "0 64 off"},
        {"stderr", nullptr, "no", 7, false, "0 64 off"},
        {"stderr", nullptr, "false", 7, false, "0 64 off"},
        {"stderr", nullptr, "no", 3, false, "0 64 on"}, // without the time-stamp feature
        {"stderr", nullptr, "No", 7, false, "0 64 on"},
        {"stderr", nullptr, "off", 7, false, "0 64 on"},
        {"stderr", nullptr, "", 7, false, "0 64 on"},
    };
    for (const auto &c : cases) {
        // A fresh child for each case, since one process can set up only once.
        ChildResult child = initInChild(c);
        EXPECT_TRUE(child.exited(0));
        EXPECT_EQ(child.output, c.expected)
            << "target " << (c.target ? c.target : "unset") << " level " << (c.level ? c.level : "unset")
            << " timestamps " << (c.timestamps ? c.timestamps : "unset");
    }
}

TEST(TraceTest, SetUpRunsOnce)
{
    ChildResult child = runInChild([] {
        g_setenv("SONAVERA_LOG_TARGET", "syslog", TRUE);
        sonavera_trace_init(7);
        g_setenv("SONAVERA_LOG_TARGET", "stderr", TRUE);
        sonavera_trace_init(7);
        printf("%d", sonavera_get_trace_target());
        return 0;
    });
    // The second call changed nothing: the target stays 2 (syslog), although the environment now
    // asks for stderr.
    EXPECT_EQ(child.output, "2");
}

TEST(TraceTest, StandardErrorLinesFilteredByLevel)
{
    ChildResult child = initInChild({"stderr", "warning", "no", 7, false, nullptr}, [] {
        g_critical("critical %d", 1);
        g_warning("warning %d", 2);
        g_message("message %d", 3);
        g_info("info %d", 4);
    });
    EXPECT_TRUE(child.exited(0));
    // With the level at warning, critical and warning pass while message and info are dropped. A
    // critical is labelled "alarm", and labels are padded to seven characters. Time stamps are
    // off, so the lines compare exactly.
    EXPECT_EQ(child.output, "alarm   | tracetest: critical 1\n"
                            "warning | tracetest: warning 2\n");
}

TEST(TraceTest, StandardErrorLinesCarryTimestamps)
{
    ChildResult child = initInChild({"stderr", "debug", nullptr, 7, false, nullptr}, [] {
        g_message("hello");
        g_debug("details");
    });
    // The first line checks the whole 23-character stamp "YYYY-MM-DD HH:MM:SS.mmm". The second
    // only checks 23 characters drawn from digits, dashes, colons, spaces and dots.
    EXPECT_TRUE(std::regex_match(child.output, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\| "
                                                          "notice  \\| tracetest: hello\n"
                                                          "[-0-9: .]{23} \\| debug   \\| tracetest: details\n")))
        << child.output;
}

TEST(TraceTest, SyslogTargetSendsLinesToDevLog)
{
    // Binding a private /dev/log needs the sandbox.
    REQUIRE_SANDBOX();
    // Unset target without a terminal (the log ring files) also sends GLib's messages to syslog.
    for (const char *target : {"syslog", static_cast<const char *>(nullptr)}) {
        ChildResult child = runInChild([&] {
            setsid();
            // The socket is bound before set-up, so the logger's syslog connection reaches it. A
            // failure ends the child with 2, which the ASSERT below reports together with the
            // output.
            const int fd = bindPrivateDevLog();
            if (fd < 0)
                return 2;
            setOrUnset("SONAVERA_LOG_TARGET", target);
            g_unsetenv("SONAVERA_LOG_LEVEL");
            sonavera_trace_init(7);
            g_warning("disk %s", "full");
            g_message("all fine");
            g_debug("dropped");
            // Printing the received datagrams puts them into the child's output for the patterns
            // below. The default level of 64 drops the g_debug line.
            for (const auto &line : drainDatagrams(fd))
                printf("%s\n", line.c_str());
            return 0;
        });
        ASSERT_TRUE(child.exited(0)) << child.output;
        // LOG_USER | LOG_WARNING is 12, LOG_USER | LOG_NOTICE 13.
        EXPECT_TRUE(std::regex_search(child.output, std::regex("^<12>.*: disk full$", std::regex::multiline)))
            << child.output;
        EXPECT_TRUE(std::regex_search(child.output, std::regex("^<13>.*: all fine$", std::regex::multiline)))
            << child.output;
        EXPECT_EQ(child.output.find("dropped"), std::string::npos);
    }
}

TEST(TraceTest, FatalMessageWritesItsLineAnErrorReportAndAborts)
{
    REQUIRE_SANDBOX();
    clearReports();
    ChildResult child = initInChild({"stderr", nullptr, "no", 7, false, nullptr}, [] { g_error("out of %s", "luck"); });
    EXPECT_TRUE(child.killedBy(SIGABRT));
    // rfind from position 0 can only match at 0, so this checks that the output begins with the
    // line.
    EXPECT_EQ(child.output.rfind("error   | tracetest: out of luck\n", 0), 0u) << child.output;
    const auto reports = listFolder(c_unfinished);
    ASSERT_EQ(reports.size(), 1u);
    const Report report = readReport(c_unfinished + "/" + reports[0]);
    ASSERT_TRUE(report.valid);
    // Type 1 marks an error report; crash reports below carry type 0. The message record holds the
    // formatted text without the level or program name.
    EXPECT_EQ(report.type, 1u);
    ASSERT_TRUE(report.find(SONAVERA_REPORT_MESSAGE));
    EXPECT_EQ(*report.find(SONAVERA_REPORT_MESSAGE), "out of luck");
}

TEST(TraceTest, TimestampFormat)
{
    char buffer[SONAVERA_TRACE_TIMESTAMP_SIZE];
    // Input is microseconds since the epoch, shown here as UTC. Microseconds are cut, not rounded:
    // ...789999 prints as .789.
    const std::pair<guint64, const char *> cases[] = {
        {1000, "1970-01-01 00:00:00.001"},
        {G_GUINT64_CONSTANT(1551443696789999), "2019-03-01 12:34:56.789"},
        {0, "1970-01-01 00:00:00.000"},
    };
    for (const auto &c : cases) {
        sonavera_trace_format_timestamp(c.first, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.second);
    }
}

TEST(TraceTest, TimestampBufferBelow24BytesIsAnAssertion)
{
    char buffer[23];
    // The format needs 23 characters plus the terminator, so a 23-byte buffer fails the bufferSize
    // >= 24 check. EXPECT_DEATH runs the call in a child process.
    EXPECT_DEATH(sonavera_trace_format_timestamp(1000, buffer, sizeof buffer), "bufferSize >= 24");
}

namespace
{

// One frame as the walker reported it. A NULL name or module is stored as an empty string.
struct Frame {
    std::string name;
    guint64 offset;
    std::string module;
    int truncated;
};

struct Walk {
    std::vector<Frame> frames;
    // Returned from every callback. 0 ends the walk after the current frame, as the stop case
    // shows.
    int answer = 1;
};

int recordFrame(const char *name, guint64 offset, const char *module, int truncated, gpointer data)
{
    auto *walk = static_cast<Walk *>(data);
    walk->frames.push_back({name ? name : "", offset, module ? module : "", truncated});
    return walk->answer;
}

// Runs the name through the same entry formatter the backtrace lines use, so a mangled C++ name
// comes back readable inside a formatted line.
std::string demangled(const std::string &name)
{
    SonaveraBacktraceText text;
    sonavera_backtrace_text_init(&text);
    addBacktraceEntryToBuffer(name.c_str(), 0, nullptr, 0, &text);
    sonavera_backtrace_text_clear(&text);
    return text.text;
}

} // namespace

// extern "C" keeps the name unmangled, so it matches "trace_test_walk_from_here" exactly.
// G_NO_INLINE and the store after the call keep its frame on the stack.
extern "C" G_NO_INLINE void trace_test_walk_from_here(Walk *walk, int maxFrames, char *buffer, gsize size)
{
    sonavera_backtrace(maxFrames, buffer, size, recordFrame, walk);
    s_keepFrame = 1;
}

namespace a_namespace_whose_name_is_long_enough_to_need_more_than_the_walkers_first_buffer_of_256_bytes
{
namespace and_a_second_namespace_that_adds_another_hundred_characters_to_the_mangled_name_of_the_function
{
// Two long namespaces and a long function name push the mangled name past 256 bytes, the size of
// the walker's first name buffer, so the buffer has to grow.
G_NO_INLINE void walk_from_a_function_whose_own_name_also_is_rather_long_so_that_the_total_passes_256(Walk *walk,
                                                                                                      char *buffer,
                                                                                                      gsize size)
{
    sonavera_backtrace(1, buffer, size, recordFrame, walk);
    s_keepFrame = 1;
}
} // namespace and_a_second_namespace_that_adds_another_hundred_characters_to_the_mangled_name_of_the_function
} // namespace a_namespace_whose_name_is_long_enough_to_need_more_than_the_walkers_first_buffer_of_256_bytes

TEST(TraceTest, BacktraceStartsAtTheCallerAndCountsFrames)
{
    Walk none;
    // A limit of 0 reports nothing.
    trace_test_walk_from_here(&none, 0, nullptr, 0);
    EXPECT_TRUE(none.frames.empty());

    Walk two;
    // A limit of 2 yields three records. The first is the function that called sonavera_backtrace,
    // not the walker, and its module is the test executable.
    trace_test_walk_from_here(&two, 2, nullptr, 0);
    ASSERT_EQ(two.frames.size(), 3u);
    EXPECT_EQ(two.frames[0].name, "trace_test_walk_from_here");
    EXPECT_EQ(two.frames[0].truncated, 0);
    EXPECT_NE(two.frames[0].module.find("libsonavera-TraceTest"), std::string::npos) << two.frames[0].module;

    Walk stop;
    stop.answer = 0;
    // The callback answers 0, so only the first record is taken.
    trace_test_walk_from_here(&stop, -1, nullptr, 0);
    EXPECT_EQ(stop.frames.size(), 1u);

    Walk all;
    // -1 walks without a limit. Below the test there are always more than three frames, and the
    // walk stops at no more than 51.
    trace_test_walk_from_here(&all, -1, nullptr, 0);
    EXPECT_GT(all.frames.size(), 3u);
    EXPECT_LE(all.frames.size(), 51u);
}

TEST(TraceTest, BacktraceNameBuffers)
{
    using namespace a_namespace_whose_name_is_long_enough_to_need_more_than_the_walkers_first_buffer_of_256_bytes::
        and_a_second_namespace_that_adds_another_hundred_characters_to_the_mangled_name_of_the_function;

    // The walker's own buffer grows for a long name.
    Walk own;
    // With no caller buffer the walker uses its own, which grows: the full name of more than 256
    // bytes arrives untruncated and demangles to the function's qualified name.
    walk_from_a_function_whose_own_name_also_is_rather_long_so_that_the_total_passes_256(&own, nullptr, 0);
    ASSERT_FALSE(own.frames.empty());
    EXPECT_GT(own.frames[0].name.size(), 256u);
    EXPECT_EQ(own.frames[0].truncated, 0);
    EXPECT_NE(demangled(own.frames[0].name)
                  .find("::walk_from_a_function_whose_own_name_also_is_rather_long_so_that_the_total_passes_256("),
              std::string::npos)
        << demangled(own.frames[0].name);

    // A caller's buffer is never enlarged: the name is cut and says so.
    char small[16];
    Walk cut;
    // A 16-byte caller buffer holds 15 characters plus the terminator. The name is cut there, and
    // the truncated flag says so.
    walk_from_a_function_whose_own_name_also_is_rather_long_so_that_the_total_passes_256(&cut, small, sizeof small);
    ASSERT_FALSE(cut.frames.empty());
    EXPECT_EQ(cut.frames[0].name.size(), 15u);
    EXPECT_EQ(cut.frames[0].truncated, 1);
}

TEST(TraceTest, BacktraceTextLines)
{
    SonaveraBacktraceText text;
    sonavera_backtrace_text_init(&text);
    EXPECT_EQ(addBacktraceEntryToBuffer("_ZN3Foo3barEi", 42, "/lib/libfoo.so", 0, &text), 1);
    EXPECT_EQ(addBacktraceEntryToBuffer(nullptr, 0x1234, nullptr, 0, &text), 1);
    EXPECT_EQ(addBacktraceEntryToBuffer("_ZN3Foo", 7, "m", 1, &text), 1); // cut names stay as they are
    EXPECT_EQ(addBacktraceEntryToBuffer("plain_c", 0, "m", 0, &text), 1);
    EXPECT_STREQ(text.text, "  Foo::bar(int) +42 from /lib/libfoo.so\n"
                            "  ?? +4660 from ??\n"
                            "  _ZN3Foo +7 from m\n"
                            "  plain_c +0 from m\n");
    sonavera_backtrace_text_clear(&text);
}

TEST(TraceTest, BacktraceTextIsCutWhenFull)
{
    SonaveraBacktraceText text;
    sonavera_backtrace_text_init(&text);
    const std::string name(1000, 'x');
    int answer = 1;
    int calls = 0;
    // Adds 1000-character entries until the formatter answers 0. The count of 100 only bounds the
    // loop.
    while (answer && calls < 100) {
        answer = addBacktraceEntryToBuffer(name.c_str(), 1, "m", 0, &text);
        ++calls;
    }
    EXPECT_EQ(answer, 0);
    // The text fills exactly its capacity, including the terminator, so it stays a valid C string.
    // Later entries are refused with 0.
    EXPECT_EQ(text.length, SONAVERA_BACKTRACE_TEXT_CAPACITY);
    EXPECT_EQ(strlen(text.text), static_cast<size_t>(SONAVERA_BACKTRACE_TEXT_CAPACITY - 1));
    EXPECT_EQ(addBacktraceEntryToBuffer("more", 1, "m", 0, &text), 0);
    sonavera_backtrace_text_clear(&text);
}

// Same frame keeping as above, so the expected caller line names this function.
extern "C" G_NO_INLINE void trace_test_log_callers(void)
{
    sonavera_trace_callers();
    s_keepFrame = 1;
}

TEST(TraceTest, CallersAreLoggedAsOneMessage)
{
    ChildResult child = initInChild({"stderr", nullptr, "no", 7, false, nullptr}, [] { trace_test_log_callers(); });
    // The whole backtrace is one notice message. Its first line is sonavera_trace_callers itself,
    // in the shared library, and the next line is its caller.
    EXPECT_TRUE(
        std::regex_search(child.output, std::regex("^notice  \\| tracetest: \\*\\*\\* BACKTRACE:\n"
                                                   "  sonavera_trace_callers \\+\\d+ from .*libsonavera-1\\.0\\.so.*\n"
                                                   "  trace_test_log_callers \\+")))
        << child.output;
}

TEST(TraceTest, ProfilingDumpSaysItIsNotBuiltIn)
{
    std::vector<std::string> messages;
    {
        // The block scope removes the catcher before the assertions run.
        LogCatcher log("Sonavera:Trace", G_LOG_LEVEL_MESSAGE);
        sonavera_profiling_enable();
        sonavera_profiling_dump();
        messages = log.messages();
    }
    ASSERT_EQ(messages.size(), 1u);
    // Profiling is not compiled in: enabling it and dumping produce only this one message on the
    // Sonavera:Trace domain.
    EXPECT_EQ(messages[0], "\nProfiling is not enabled at compile-time\n\n");
}

TEST(TraceTest, CastRuntimeAndTerminalChecks)
{
    EXPECT_FALSE(sonavera_is_running_in_chrome_cast_context());
    ChildResult child = runInChild([] {
        // After setsid the child has no controlling terminal, so the check must answer false and
        // the child exits with 0.
        setsid();
        return sonavera_has_controlling_terminal() ? 1 : 0;
    });
    EXPECT_TRUE(child.exited(0));
}

// The crash handler: one report per process, with the faulting function in its backtrace.
// One function per signal, so that optimised builds neither split nor tail-call them away.
namespace
{
// volatile makes the address load at run time, and the store then faults with SIGSEGV.
volatile uintptr_t s_badAddress = 16; // not 0, so the undefined-behaviour checker stays out of the way
} // namespace

// Each faulting function is extern "C" and G_NO_INLINE, so its exact name appears in the crash
// trace.
extern "C" G_NO_INLINE void trace_test_faulting_function_segv(void)
{
    *reinterpret_cast<volatile int *>(s_badAddress) = 1;
    s_keepFrame = 1;
}

extern "C" G_NO_INLINE void trace_test_faulting_function_ill(void)
{
    // The test expects the trap instruction to arrive as SIGILL.
    __builtin_trap();
}

extern "C" G_NO_INLINE void trace_test_faulting_function_fpe(void)
{
    // raise delivers SIGFPE to this thread without any arithmetic.
    raise(SIGFPE);
    s_keepFrame = 1;
}

void crashWith(int signal)
{
    if (signal == SIGSEGV)
        trace_test_faulting_function_segv();
    else if (signal == SIGILL)
        trace_test_faulting_function_ill();
    else
        trace_test_faulting_function_fpe();
}

// For each signal the handler prints "Process received signal N" and the crash trace, writes one
// report and then aborts, so the child dies of SIGABRT rather than the original signal. The report
// has type 0, "Crash" as its first record and the backtrace second. There is no cast log record
// outside the cast runtime and exactly one command-line record, and the temporary folder is left
// empty.
TEST(TraceTest, CrashWritesOneReportNamingTheFaultingFunction)
{
    REQUIRE_SANDBOX();
    for (int signal : {SIGSEGV, SIGFPE, SIGILL}) {
        clearReports();
        ChildResult child = runInChild([&] {
            sonavera_trace_init(SONAVERA_TRACE_CRASH_HANDLER);
            crashWith(signal);
            return 0;
        });
        EXPECT_TRUE(child.killedBy(SIGABRT)) << "signal " << signal << " status " << child.status << "\n"
                                             << child.output;
        EXPECT_NE(child.output.find("Process received signal " + std::to_string(signal) + "\n*** CRASHTRACE:\n"),
                  std::string::npos)
            << child.output;
        // The two leading spaces and " +" make this match a formatted backtrace line, not some
        // other mention of the name.
        const std::string faulting = std::string("  trace_test_faulting_function_") +
                                     (signal == SIGSEGV  ? "segv"
                                      : signal == SIGILL ? "ill"
                                                         : "fpe") +
                                     " +";
        EXPECT_NE(child.output.find(faulting), std::string::npos) << child.output;

        const auto reports = listFolder(c_unfinished);
        ASSERT_EQ(reports.size(), 1u) << "signal " << signal;
        const Report report = readReport(c_unfinished + "/" + reports[0]);
        ASSERT_TRUE(report.valid);
        EXPECT_EQ(report.type, 0u);
        ASSERT_GE(report.records.size(), 2u);
        EXPECT_EQ(report.records[0], std::make_pair(uint32_t(SONAVERA_REPORT_MESSAGE), std::string("Crash")));
        EXPECT_EQ(report.records[1].first, uint32_t(SONAVERA_REPORT_BACKTRACE));
        EXPECT_NE(report.records[1].second.find(faulting), std::string::npos);
        EXPECT_EQ(report.count(SONAVERA_REPORT_CAST_LOGREAD), 0u);
        EXPECT_EQ(report.count(SONAVERA_REPORT_COMMAND_LINE), 1u);
        EXPECT_TRUE(listFolder("/tmp/reports/temporary").empty());
    }
}

// Both threads fault on the same address. Only one "Process received signal" line and one report
// appear, so the second thread never writes its own.
TEST(TraceTest, SecondCrashingThreadWaitsForTheFirstReport)
{
    REQUIRE_SANDBOX();
    clearReports();
    ChildResult child = runInChild([] {
        sonavera_trace_init(SONAVERA_TRACE_CRASH_HANDLER);
        std::thread other([] { crashWith(SIGSEGV); });
        crashWith(SIGSEGV);
        other.join();
        return 0;
    });
    EXPECT_TRUE(child.killedBy(SIGABRT)) << child.status << "\n" << child.output;
    size_t lines = 0;
    for (size_t at = child.output.find("Process received signal"); at != std::string::npos;
         at = child.output.find("Process received signal", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << child.output;
    EXPECT_EQ(listFolder(c_unfinished).size(), 1u);
}

TEST(TraceTest, CrashHandlerThatCannotFinishIsEndedByItsAlarm)
{
    REQUIRE_SANDBOX();
    if (!g_file_test("/usr/bin/uptime", G_FILE_TEST_EXISTS))
        GTEST_SKIP() << "no /usr/bin/uptime to stand in for";
    // A report command that does not end while the handler waits for it far longer than the
    // handler's own limit: the process must still die, of the alarm. The alarm counts from the
    // crash, so on a busy machine it may come before the handler has even started the report's
    // commands; such a run shows nothing about them and is made again with a longer limit.
    bool reachedTheReport = false;
    for (unsigned limit = 1; limit <= 32 && !reachedTheReport; limit *= 2) {
        clearReports();
        removeTree("/tmp/uptime.pid");
        ChildResult child = runInChild([limit] {
            // Puts a script in place of uptime inside the sandbox. It writes its pid, then sleeps
            // for 60 s in the same process through exec.
            if (!replaceProgram("/usr/bin/uptime",
                                "#!/bin/sh\necho $$ >/tmp/uptime.pid\nexec /bin/sleep 60 2>/dev/null\n"))
                return 2;
            // Each command may run 60000 ms, so only the crash alarm can end the hang. The crash
            // limit doubles from 1 s to 32 s across retries.
            _sonavera_report_set_command_time_limit(60000);
            _sonavera_trace_set_crash_time_limit(limit);
            sonavera_trace_init(SONAVERA_TRACE_CRASH_HANDLER);
            crashWith(SIGSEGV);
            return 0;
        });
        // With no pid file the read text is empty, atoi gives 0, and the handler never started
        // uptime.
        const pid_t stub = static_cast<pid_t>(atoi(readFile("/tmp/uptime.pid").c_str()));
        // A negative pid sends SIGKILL to that process group, ending the sleep left behind.
        if (stub > 0)
            kill(-stub, SIGKILL);
        EXPECT_TRUE(child.killedBy(SIGALRM)) << "limit " << limit << " s, status " << child.status << "\n"
                                             << child.output;
        if (stub <= 0)
            continue;
        reachedTheReport = true;
        EXPECT_NE(child.output.find("*** CRASHTRACE:\n"), std::string::npos) << child.output;
    }
    EXPECT_TRUE(reachedTheReport) << "the handler never got as far as the report's commands";
    _sonavera_report_set_command_time_limit(0);
}

TEST(TraceTest, CrashTimeLimitCoversEveryCommandOfTheReport)
{
    // Seven commands and the compressor, five seconds each, and some slack.
    _sonavera_report_set_command_time_limit(0);
    // 0 restores the default of five seconds per command: eight commands at 5 s is 40 s, and the
    // slack brings it to 45. A 100 ms limit per command shrinks it to 6 s.
    EXPECT_EQ(sonavera_report_get_crash_time_limit(), 45u);
    _sonavera_report_set_command_time_limit(100);
    EXPECT_EQ(sonavera_report_get_crash_time_limit(), 6u);
    _sonavera_report_set_command_time_limit(0);
}

TEST(TraceTest, ThreadsTakeBacktracesWithNamesAtOnce)
{
    // Each backtrace text demangles into a buffer of its own: threads never share one. Walking is
    // slow (the unwinder reads the symbol tables for every name), so each thread walks its stack a
    // few times and then demangles the names it found a thousand times over.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each of the eight threads has its own heap-allocated text. The failure counter is atomic
        // because every thread increments it.
        threads.emplace_back([&] {
            Walk walk;
            auto *text = g_new(SonaveraBacktraceText, 1);
            for (int i = 0; i < c_walksPerThread; ++i) {
                sonavera_backtrace_text_init(text);
                // The text's own name_buffer serves as the walker's buffer, and the formatter is
                // the callback, so names go straight into lines. With three frames the test
                // function must appear.
                sonavera_backtrace(3, text->name_buffer, sizeof text->name_buffer, addBacktraceEntryToBuffer, text);
                if (!strstr(text->text, "ThreadsTakeBacktracesWithNamesAtOnce"))
                    ++failures;
                sonavera_backtrace_text_clear(text);
            }
            // Walks the full stack once, then formats the recorded frames a thousand times. Each
            // result must contain a demangled std::thread frame.
            sonavera_backtrace(-1, nullptr, 0, recordFrame, &walk);
            for (int i = 0; i < c_backtracesPerThread; ++i) {
                sonavera_backtrace_text_init(text);
                for (const Frame &frame : walk.frames)
                    addBacktraceEntryToBuffer(frame.name.empty() ? nullptr : frame.name.c_str(), frame.offset,
                                              frame.module.c_str(), frame.truncated, text);
                if (!strstr(text->text, "std::thread::"))
                    ++failures;
                sonavera_backtrace_text_clear(text);
            }
            g_free(text);
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
