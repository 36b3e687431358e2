// ctest: sandbox
// Runs in the sandbox: the ring-file target writes the fixed files under /tmp.
#include <sonaveracpp/LogBufferWatcher.h>
#include <sonaveracpp/Tracer.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Morvex::Tools;

// The parent's environment, which runChild copies into each child's environment before applying
// its own changes.
extern char **environ;

namespace
{

// One delivered entry, with name and message copied into strings so they stay readable after the
// handler returns.
struct Captured {
    Tracer::Level level;
    std::string name;
    std::string message;
};

// Takes every entry of the process for the life of the fixture.
class TracerInProcess : public ::testing::Test
{
protected:
    // Fixes the minimum level at Info so every case starts from the same filter whatever the
    // environment set at load time, then routes each entry into m_entries.
    void SetUp() override
    {
        // Saved because LevelFilter, GErrors and Require change this global, and the change would
        // otherwise carry into later cases.
        m_savedLevel = Tracer::s_minLevel;
        Tracer::s_minLevel = Tracer::Info;
        // The lambda captures this, so it must be cleared in TearDown before the fixture and its
        // vector go away.
        Tracer::setExternalEntryHandler([this](Tracer::Level level, const LogBufferEntry &entry) {
            m_entries.push_back({level, entry.getName(), entry.getMessage()});
        });
    }
    void TearDown() override
    {
        // Cleared before the level is restored, so nothing logged while restoring can reach a
        // fixture that is being torn down.
        Tracer::clearExternalEntryHandler();
        Tracer::s_minLevel = m_savedLevel;
    }
    // Expects exactly one captured entry, returns its message and empties the list, so each check
    // starts from nothing. With no entry it fails the expectation and returns an empty string.
    std::string only()
    {
        EXPECT_EQ(m_entries.size(), 1u);
        std::string message = m_entries.empty() ? "" : m_entries.back().message;
        m_entries.clear();
        return message;
    }

    // Entries in delivery order; tests read back() when more than one may arrive.
    std::vector<Captured> m_entries;
    Tracer::Level m_savedLevel = Tracer::Info;
};

// Plain enum with set values: ArgumentTypes writes Green and expects its underlying number, "4".
enum Colour { Red = 3, Green = 4 };

// Entries per level of the "rounds" child.
constexpr int c_rounds = 20;

// exitCode stays -1 when the spawn itself fails; err holds everything the child wrote to standard
// error.
struct ChildResult {
    int exitCode = -1; // or 128 + signal
    std::string err;
};

// Runs one mode of runChildBody in a new process of this program, with extra environment
// variables (an empty value removes the variable).
ChildResult runChild(const std::string &mode, const std::map<std::string, std::string> &env)
{
    // Every inherited SONAVERA_LOG_ variable is dropped, so the child sees only the logging
    // settings a case passes explicitly; entries without '=' are skipped.
    std::map<std::string, std::string> merged;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos && entry.rfind("SONAVERA_LOG_", 0) != 0) {
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    // Set before the extra variables are applied, so the env argument is applied last and takes
    // precedence.
    merged["TRACER_TEST_CHILD"] = mode;
    for (const auto &e : env) {
        if (e.second.empty()) {
            merged.erase(e.first);
        } else {
            merged[e.first] = e.second;
        }
    }
    // envp points into these strings, so they must live until posix_spawn has copied them; the
    // final nullptr ends the array.
    std::vector<std::string> envStrings;
    for (const auto &e : merged) {
        envStrings.push_back(e.first + "=" + e.second);
    }
    std::vector<char *> envp;
    for (auto &s : envStrings) {
        envp.push_back(&s[0]);
    }
    envp.push_back(nullptr);

    // mkstemp rewrites the XXXXXX in place, so the same array later names the file to read back
    // and unlink.
    char errTemplate[] = "/tmp/tracer-child-XXXXXX";
    int errFd = ::mkstemp(errTemplate);
    EXPECT_GE(errFd, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error goes into the temporary file and its standard output to
    // /dev/null, so only stderr text is captured.
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Re-running this same executable makes s_childRun run runChildBody in the child and exit
    // before any test is started.
    std::string self = "/proc/self/exe";
    char *argv[] = {&self[0], nullptr};
    pid_t pid = -1;
    ChildResult result;
    // If the spawn fails there is no child to wait for and the result keeps exitCode -1.
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An abort ends the child with SIGABRT, giving 128 + 6 = 134 on Linux, which the abort
        // tests compare as 128 + SIGABRT.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(errFd);
    // Read only after waitpid has returned, so the child has finished writing the file.
    std::ifstream in(errTemplate);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(errTemplate);
    return result;
}

// Cases that create the ring files under /tmp skip themselves unless SANDBOX_DIR is set.
bool inSandbox()
{
    return std::getenv("SANDBOX_DIR") != nullptr;
}

// The ring files of every level, which earlier cases of this process may have left.
void removeRingFiles()
{
    // Walks Trace to Fatal as consecutive integers. remove_all does nothing for an absent path and
    // also removes a folder, such as the one BrokenRingFileTakesOnlyItsOwnLevelDown creates at the
    // info path if that case stops before its rmdir.
    for (int level = Tracer::Trace; level <= Tracer::Fatal; ++level) {
        std::filesystem::remove_all(Tracer::getLogFilePathFor(static_cast<Tracer::Level>(level)).c_str());
    }
}

// The name every line should carry; NamesAndWords checks it is "libsonaveracpp-TracerTest", and
// child processes run the same executable.
const std::string &self()
{
    return Tracer::getProcessName();
}

// The body of the child processes started by runChild: run before main when the environment
// names a mode, so that it is no test of its own.
void runChildBody(const std::string &mode)
{
    // Each mode writes under the process name, as that name appears in the lines the parent tests
    // match.
    const String &name = Tracer::s_processName;
    if (mode == "levels") {
        // No init: the level comes from the environment at load time, the sink is stderr.
        for (int level = Tracer::Trace; level <= Tracer::Fatal; ++level) {
            // NoSpace joins "L" and the number, so level 3 writes "L3", the token
            // LevelFromEnvironment collects.
            Tracer::writeEntry(static_cast<Tracer::Level>(level), name, false, NoSpace, "L", level);
        }
    } else if (mode == "format") {
        // Unlike levels, these modes call init first; the parent then steers the target and
        // timestamps through SONAVERA_LOG_TARGET and SONAVERA_LOG_TIMESTAMPS.
        Tracer::init(7);
        Tracer::writeEntry(Tracer::Info, name, false, "hello", "world");
    } else if (mode == "glib") {
        Tracer::init(7);
        g_debug("glib-debug");
        g_info("glib-info");
        g_message("glib-message");
        g_warning("glib-warning");
        g_critical("glib-critical");
        // g_error aborts, so this child never reaches std::exit and the parent expects 128 +
        // SIGABRT.
        g_error("glib-error");
    } else if (mode == "buffers") {
        Tracer::init(7);
        for (int level = Tracer::Trace; level <= Tracer::Fatal; ++level) {
            // Writes "ring 0" to "ring 6", one entry per level, so each ring file can be checked
            // for exactly its own entry.
            Tracer::writeEntry(static_cast<Tracer::Level>(level), name, false, NoSpace, "ring ", level);
        }
    } else if (mode == "rounds") {
        Tracer::init(7);
        // 20 rounds of the five levels Info to Fatal give 100 entries, each such as "ring 2 round
        // 7".
        for (int round = 0; round < c_rounds; ++round) {
            for (int level = Tracer::Info; level <= Tracer::Fatal; ++level) {
                Tracer::writeEntry(static_cast<Tracer::Level>(level), name, false, "ring", level, "round", round);
            }
        }
    } else if (mode == "fatal") {
        Tracer::init(7);
        Tracer::writeEntry(Tracer::Error, name, false, "before");
        // The true flag makes this fatal entry abort, so "after" appears only when the level
        // filter drops the fatal entry and the child exits with 0.
        Tracer::writeEntry(Tracer::Fatal, name, true, "boom");
        Tracer::writeEntry(Tracer::Error, name, false, "after");
    }
    std::fflush(stderr);
}

// A namespace-scope initializer runs when the program loads, before gtest's main; a child exits
// with 0 here unless its body aborted first.
const bool s_childRun = [] {
    if (const char *mode = std::getenv("TRACER_TEST_CHILD")) {
        runChildBody(mode);
        std::exit(0);
    }
    return false;
}();

} // namespace

// Arguments are joined by single spaces; NoSpace turns the separator off until Space turns it back
// on, so "a", NoSpace, "b", "c", Space, "d" gives "abc d". A bool prints as 1, and a null char
// pointer prints nothing but keeps both separators, giving "a  b".
TEST_F(TracerInProcess, JoiningRules)
{
    const String &name = Tracer::s_processName;
    Tracer::writeEntry(Tracer::Info, name, false, "a", NoSpace, "b", "c", Space, "d");
    EXPECT_EQ(only(), "abc d");
    Tracer::writeEntry(Tracer::Info, name, false, "x", 5, true);
    EXPECT_EQ(only(), "x 5 1");
    Tracer::writeEntry(Tracer::Info, name, false, NoSpace, "p", 1, Space, "q");
    EXPECT_EQ(only(), "p1 q");
    const char *null = nullptr;
    Tracer::writeEntry(Tracer::Info, name, false, "a", null, "b");
    EXPECT_EQ(only(), "a  b");
    // A call with no arguments still delivers one entry, with an empty message.
    Tracer::writeEntry(Tracer::Info, name, false);
    EXPECT_EQ(only(), "");
    EXPECT_EQ(m_entries.size(), 0u);
    // The name passed in reaches the handler as given, even when it differs from the process name.
    Tracer::writeEntry(Tracer::Info, "other-name", false, "m");
    ASSERT_EQ(m_entries.size(), 1u);
    EXPECT_EQ(m_entries[0].name, "other-name");
    EXPECT_EQ(m_entries[0].level, Tracer::Info);
}

TEST_F(TracerInProcess, ArgumentTypes)
{
    const String &name = Tracer::s_processName;
    char mutableText[] = "mutable";
    UniqueGChars<char> held(g_strdup("held"));
    UniqueGChars<char> empty;
    nlohmann::json json = {{"b", 1}, {"a", {true, nullptr, "x"}}};
    struct Case {
        std::function<void()> write;
        const char *expected;
    } cases[] = {
        {[&] { Tracer::writeEntry(Tracer::Info, name, false, String("S"), std::string("s"), mutableText); },
         "S s mutable"},
        {[&] { Tracer::writeEntry(Tracer::Info, name, false, held, empty, "end"); }, "held  end"},
        {[&] { Tracer::writeEntry(Tracer::Info, name, false, -1, 4294967295u, -2L, 3UL); }, "-1 4294967295 -2 3"},
        {[&] { Tracer::writeEntry(Tracer::Info, name, false, -9223372036854775807LL - 1, 18446744073709551615ULL); },
         "-9223372036854775808 18446744073709551615"},
        {[&] { Tracer::writeEntry(Tracer::Info, name, false, 1.5f, 0.1, 1e20, 123456789.0); },
         "1.5 0.1 1e+20 1.23457e+08"},
        {[&] {
             Tracer::writeEntry(Tracer::Info, name, false, false, Green, static_cast<unsigned short>(65535),
                                static_cast<short>(-3));
         },
         "0 4 65535 -3"},
        {[&] { Tracer::writeEntry(Tracer::Info, name, false, reinterpret_cast<void *>(0x1f)); }, "0x1f"},
        {[&] { Tracer::writeEntry(Tracer::Info, name, false, json); }, "{\"a\":[true,null,\"x\"],\"b\":1}"},
        {[&] { Tracer::writeEntry(Tracer::Info, name, false, Tracer::Warning); }, "4"},
    };
    for (const auto &c : cases) {
        c.write();
        EXPECT_EQ(only(), c.expected);
    }
}

TEST_F(TracerInProcess, JsonWithInvalidUtf8IsLoggedNotThrown)
{
    // nlohmann's dump throws on invalid UTF-8 by default; the expected text shows the 0xff byte
    // replaced by U+FFFD (bytes ef bf bd) instead.
    const nlohmann::json json = {{"key", std::string("a\xff")}};
    EXPECT_NO_THROW(Tracer::writeEntry(Tracer::Info, Tracer::s_processName, false, "value", json));
    EXPECT_EQ(only(), "value {\"key\":\"a\xef\xbf\xbd\"}");
    EXPECT_NO_THROW(trace(Tracer::Info, nlohmann::json(std::string("\xff"))));
    EXPECT_EQ(only(), "\"\xef\xbf\xbd\"");
}

TEST_F(TracerInProcess, LongTextsAreCut)
{
    // Name "n" and its NUL take two of the 4079 text bytes.
    const String name("n");
    // 4079 - 2 leaves 4077 bytes, so 5000 x characters come back as 4077.
    Tracer::writeEntry(Tracer::Info, name, false, std::string(5000, 'x'));
    EXPECT_EQ(only(), std::string(4077, 'x'));

    // With 4070 text bytes held, a number keeps its first 9 characters.
    Tracer::writeEntry(Tracer::Info, name, false, NoSpace, std::string(4068, 'y'), 1234567890123LL);
    EXPECT_EQ(only(), std::string(4068, 'y') + "123456789");
    // Here the z characters fill all 4077 bytes, so both 42 and "more" are dropped entirely.
    Tracer::writeEntry(Tracer::Info, name, false, NoSpace, std::string(4077, 'z'), 42, "more");
    EXPECT_EQ(only(), std::string(4077, 'z'));
}

// Notice is below Warning and is dropped; with the minimum at None even Fatal is below it.
TEST_F(TracerInProcess, LevelFilter)
{
    Tracer::s_minLevel = Tracer::Warning;
    Tracer::writeEntry(Tracer::Notice, Tracer::s_processName, false, "dropped");
    Tracer::writeEntry(Tracer::Warning, Tracer::s_processName, false, "kept");
    EXPECT_EQ(only(), "kept");
    Tracer::s_minLevel = Tracer::None;
    // A fatal entry below the minimum level neither reports nor aborts.
    Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, "silenced");
    EXPECT_TRUE(m_entries.empty());
}

// Passing true with Fatal aborts a child process (FatalEntryReportsAndAborts); here the handler
// receives the entry once and the test keeps running.
TEST_F(TracerInProcess, FatalEntryGoesToExternalHandlerOnly)
{
    Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, "handled");
    ASSERT_EQ(m_entries.size(), 1u);
    EXPECT_EQ(m_entries[0].level, Tracer::Fatal);
    EXPECT_EQ(m_entries[0].message, "handled");
}

// The fixture handler is replaced by one that throws; writeEntry must swallow the exception and
// the text still reaches standard error, joined as usual. TearDown clears this handler too.
TEST_F(TracerInProcess, ThrowingHandlerDoesNotReachTheCaller)
{
    Tracer::setExternalEntryHandler([](Tracer::Level, const LogBufferEntry &) { throw std::runtime_error("sink"); });
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Tracer::writeEntry(Tracer::Warning, Tracer::s_processName, false, "still", "logged"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("still logged\n"), std::string::npos) << err;
}

// Levels 0 to 6 map to a word and a /tmp path; 7 is "none" with no path; anything outside 0 to 7
// is "<invalid>" with no path. Parsing is exact and case-sensitive, so "Info" gives -1, and the
// process name is also set as GLib's program name.
TEST_F(TracerInProcess, NamesAndWords)
{
    struct Case {
        int level;
        const char *word;
        const char *path;
    } cases[] = {
        {0, "trace", "/tmp/sonavera-log-level-0"},
        {1, "debug", "/tmp/sonavera-log-level-1"},
        {2, "info", "/tmp/sonavera-log-level-2"},
        {3, "notice", "/tmp/sonavera-log-level-3"},
        {4, "warning", "/tmp/sonavera-log-level-4"},
        {5, "error", "/tmp/sonavera-log-level-5"},
        {6, "fatal", "/tmp/sonavera-log-level-6"},
        {7, "none", ""},
        {8, "<invalid>", ""},
        {-1, "<invalid>", ""},
    };
    for (const auto &c : cases) {
        auto level = static_cast<Tracer::Level>(c.level);
        EXPECT_EQ(Tracer::logLevelAsString(level), c.word);
        EXPECT_EQ(Tracer::getLogFilePathFor(level), c.path);
        if (c.level >= 0 && c.level <= 7) {
            // Only the valid levels 0 to 7 round-trip through their word.
            EXPECT_EQ(Tracer::logLevelFromString(c.word), c.level);
        }
    }
    EXPECT_EQ(Tracer::logLevelFromString("Info"), -1);
    EXPECT_EQ(Tracer::logLevelFromString(""), -1);
    EXPECT_EQ(Tracer::logLevelFromString("<invalid>"), -1);
    EXPECT_EQ(Tracer::getProcessName(), "libsonaveracpp-TracerTest");
    EXPECT_STREQ(g_get_prgname(), "libsonaveracpp-TracerTest");
}

TEST_F(TracerInProcess, ExternalMessages)
{
    Tracer::traceExternalMessage(Tracer::Notice, "otherd", "from elsewhere");
    ASSERT_EQ(m_entries.size(), 1u);
    EXPECT_EQ(m_entries[0].level, Tracer::Notice);
    EXPECT_EQ(m_entries[0].name, "otherd");
    EXPECT_EQ(m_entries[0].message, "from elsewhere");
    m_entries.clear();
    // A long name is cut to 254 bytes on a character boundary.
    std::string longName = "x" + std::string(200, 'a');
    for (int i = 0; i < 40; ++i) {
        longName += "\xc3\xa4";
    }
    Tracer::traceExternalMessage(Tracer::Notice, longName, "m");
    ASSERT_EQ(m_entries.size(), 1u);
    EXPECT_EQ(m_entries[0].name.size(), 253u);
    EXPECT_TRUE(g_utf8_validate(m_entries[0].name.c_str(), -1, nullptr));
    EXPECT_EQ(m_entries[0].message, "m");
}

// A null error returns true and logs nothing; a set error returns false, logs at Warning as
// "GError <context>: <message>" and clears the caller's pointer. printError leaves its error with
// the caller, which frees it here, and omits the context part when given nullptr.
TEST_F(TracerInProcess, GErrors)
{
    GError *none = nullptr;
    EXPECT_TRUE(Tracer::handleError("ctx", none));
    EXPECT_TRUE(m_entries.empty());

    GError *error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "it broke");
    EXPECT_FALSE(Tracer::handleError("loading", error));
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ(m_entries.size(), 1u);
    EXPECT_EQ(m_entries[0].level, Tracer::Warning);
    EXPECT_EQ(only(), "GError loading: it broke");

    GError *plain = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "plain");
    Tracer::printError(nullptr, plain);
    EXPECT_EQ(only(), "GError: plain");
    Tracer::s_minLevel = Tracer::Error;
    // With the minimum at Error, printError's entry is dropped.
    Tracer::printError("quiet", plain);
    EXPECT_TRUE(m_entries.empty());
    g_error_free(plain);
}

// A failed require logs at Error as "ASSERTION " plus the message, with %N replaced by the Nth
// extra argument and %% by %; a placeholder with no argument becomes empty. A printf-like %d or a
// trailing lone % adds a hint in front of the raw message.
TEST_F(TracerInProcess, Require)
{
    Tracer::require(true, "never");
    EXPECT_TRUE(m_entries.empty());

    struct Case {
        const char *message;
        const char *expected;
    } cases[] = {
        {"plain", "ASSERTION plain"},
        {"100%% sure", "ASSERTION 100% sure"},
        {"value %0 here", "ASSERTION value  here"},
        {"value %d here", "ASSERTION do not use printf like patterns, instead use %0, %1, %2... and %% for the % "
                          "itself -> value %d here"},
        {"trailing %", "ASSERTION last character is a single % -> probably you meant %%? ->trailing %"},
    };
    for (const auto &c : cases) {
        Tracer::require(false, c.message);
        // The printf-like cases also go to GLib, which still has its own handler here.
        ASSERT_FALSE(m_entries.empty()) << c.message;
        EXPECT_EQ(m_entries.back().level, Tracer::Error);
        EXPECT_EQ(m_entries.back().message, c.expected);
        m_entries.clear();
    }
    // %1 takes 1 and %0 takes "zero"; %7 has no argument and prints nothing, leaving the trailing
    // space.
    Tracer::require(1 == 2, "%1 and %0 and %7", "zero", 1);
    EXPECT_EQ(only(), "ASSERTION 1 and zero and ");
    // An assertion is an Error entry, so a Fatal minimum drops it.
    Tracer::s_minLevel = Tracer::Fatal;
    Tracer::require(false, "quiet");
    EXPECT_TRUE(m_entries.empty());
}

TEST_F(TracerInProcess, Backtrace)
{
    // Debug is below the fixture's Info minimum, so no backtrace is produced.
    Tracer::backtrace(Tracer::Debug, true);
    EXPECT_TRUE(m_entries.empty());
    Tracer::backtrace(Tracer::Notice, true);
    ASSERT_EQ(m_entries.size(), 1u);
    const std::string &text = m_entries[0].message;
    EXPECT_EQ(text.rfind("[Begin backtrace]\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 15), "[End backtrace]") << text;
    EXPECT_NE(text.find("Morvex::Tools::Tracer::backtrace("), std::string::npos) << text;
    EXPECT_NE(text.find("TracerInProcess_Backtrace_Test::TestBody()"), std::string::npos) << text;
    std::regex frame("  (.+\\(\\)\\+|\\?\\?@)-?[0-9]+ from .+");
    // Strips the 18 bytes of "[Begin backtrace]\n" and the 15 of "[End backtrace]", leaving only
    // frame lines, each ending in a newline.
    std::string body = text.substr(18, text.size() - 18 - 15);
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(std::regex_match(body.substr(start, end - start), frame)) << body.substr(start, end - start);
        start = end + 1;
    }
}

// The level is read from the environment at load time, so each value needs a fresh child. Unset,
// unknown ("verbose") and wrongly cased ("Info") values all fall back to info, which writes L2 to
// L6.
TEST(TracerProcess, LevelFromEnvironment)
{
    struct Case {
        const char *value; // empty: unset
        const char *expected;
    } cases[] = {
        {"", "L2 L3 L4 L5 L6"},
        {"trace", "L0 L1 L2 L3 L4 L5 L6"},
        {"Info", "L2 L3 L4 L5 L6"},
        {"verbose", "L2 L3 L4 L5 L6"},
        {"warning", "L4 L5 L6"},
        {"fatal", "L6"},
        {"none", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        ChildResult r = runChild("levels", {{"SONAVERA_LOG_LEVEL", c.value}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Matches "| ", a seven-character padded level word, " | ", the process name and the
        // captured L token.
        std::regex line("\\| [a-z ]{7} \\| " + self() + ": (L[0-9])\n");
        std::string found;
        for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it) {
            found += (found.empty() ? "" : " ") + (*it)[1].str();
        }
        EXPECT_EQ(found, c.expected) << r.err;
    }
}

TEST(TracerProcess, StderrLineFormat)
{
    ChildResult plain = runChild("format", {{"SONAVERA_LOG_TARGET", "stderr"}, {"SONAVERA_LOG_TIMESTAMPS", "no"}});
    EXPECT_EQ(plain.exitCode, 0);
    // Level words are padded to seven characters ("info   "), then " | " and "name: message".
    EXPECT_NE(plain.err.find("info    | " + self() + ": hello world\n"), std::string::npos) << plain.err;

    // Without SONAVERA_LOG_TIMESTAMPS each line starts with a millisecond timestamp and " | ".
    ChildResult stamped = runChild("format", {{"SONAVERA_LOG_TARGET", "stderr"}});
    EXPECT_EQ(stamped.exitCode, 0);
    std::regex line("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\| info    \\| " + self() +
                    ": hello world\n");
    EXPECT_TRUE(std::regex_search(stamped.err, line)) << stamped.err;
}

TEST(TracerProcess, GlibMessagesGoThroughTheTracer)
{
    ChildResult r = runChild("glib", {{"SONAVERA_LOG_TARGET", "stderr"}, {"SONAVERA_LOG_TIMESTAMPS", "no"}});
    // g_error ends the child with an abort; g_debug is below the default info level and must not
    // appear.
    EXPECT_EQ(r.exitCode, 128 + SIGABRT) << r.err;
    EXPECT_EQ(r.err.find("glib-debug"), std::string::npos) << r.err;
    const std::pair<const char *, const char *> lines[] = {
        {"info   ", "glib-info"},     {"notice ", "glib-message"}, {"warning", "glib-warning"},
        {"error  ", "glib-critical"}, {"fatal  ", "glib-error"},
    };
    // Each search starts where the previous line was found, so the lines must appear in this
    // order; a line not found leaves the position unchanged so the later lines are still checked.
    size_t position = 0;
    for (const auto &l : lines) {
        std::string text = std::string(l.first) + " | " + self() + ": " + l.second + "\n";
        size_t found = r.err.find(text, position);
        EXPECT_NE(found, std::string::npos) << text << " in " << r.err;
        position = found == std::string::npos ? position : found;
    }
}

TEST(TracerProcess, FatalEntryReportsAndAborts)
{
    ChildResult r = runChild("fatal", {{"SONAVERA_LOG_TARGET", "stderr"}, {"SONAVERA_LOG_TIMESTAMPS", "no"}});
    EXPECT_EQ(r.exitCode, 128 + SIGABRT) << r.err;
    EXPECT_NE(r.err.find("error   | " + self() + ": before\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("fatal   | " + self() + ": boom\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("after"), std::string::npos) << r.err;

    // With the level at none the fatal entry is filtered out, so nothing is written and the child
    // does not abort.
    ChildResult silenced = runChild("fatal", {{"SONAVERA_LOG_TARGET", "stderr"}, {"SONAVERA_LOG_LEVEL", "none"}});
    EXPECT_EQ(silenced.exitCode, 0) << silenced.err;
    EXPECT_EQ(silenced.err.find("boom"), std::string::npos);
}

TEST(TracerProcess, RingFileTarget)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes the device's files under /tmp: run through ctest (sandbox)";
    }
    removeRingFiles();
    // LEVEL trace makes sure Trace and Debug entries are written, so the files absent below show
    // those levels have no ring file rather than being filtered.
    ChildResult r = runChild("buffers", {{"SONAVERA_LOG_TARGET", "buffers"}, {"SONAVERA_LOG_LEVEL", "trace"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // With the buffers target none of the entries may also go to standard error.
    EXPECT_EQ(r.err.find("ring"), std::string::npos) << r.err;

    // Levels 0 and 1 have no file; the others hold their one entry, in files of the sizes of a
    // device outside the oldest family.
    const unsigned sizes[] = {0, 0, 512, 512, 256, 32, 32};
    for (int level = Tracer::Trace; level <= Tracer::Fatal; ++level) {
        SCOPED_TRACE(level);
        const String path = Tracer::getLogFilePathFor(static_cast<Tracer::Level>(level));
        struct stat info;
        if (sizes[level] == 0) {
            EXPECT_NE(::stat(path.c_str(), &info), 0);
            continue;
        }
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Each file is its size in KiB plus a 24-byte header, e.g. info 512 * 1024 + 24 = 524312
        // bytes.
        EXPECT_EQ(info.st_size, static_cast<off_t>(sizes[level]) * 1024 + 24);
        LogBufferWatcher watcher(static_cast<Tracer::Level>(level));
        LogBufferEntry entry;
        ASSERT_TRUE(watcher.fetchNextEntry(&entry, nullptr));
        EXPECT_STREQ(entry.getName(), self().c_str());
        EXPECT_EQ(std::string(entry.getMessage()), "ring " + std::to_string(level));
        EXPECT_FALSE(watcher.fetchNextEntry(&entry, nullptr));
    }

    // A second process appends to the same files.
    ChildResult again = runChild("buffers", {{"SONAVERA_LOG_TARGET", "buffers"}});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    LogBufferWatcher watcher(Tracer::Error);
    LogBufferEntry entry;
    // The Error file now holds the first child's entry and the second's, and nothing more.
    ASSERT_TRUE(watcher.fetchNextEntry(&entry, nullptr));
    ASSERT_TRUE(watcher.fetchNextEntry(&entry, nullptr));
    EXPECT_FALSE(watcher.fetchNextEntry(&entry, nullptr));
}

TEST(TracerProcess, RingFileSizesOfTheOldestFamily)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes the device's files under /tmp: run through ctest (sandbox)";
    }
    removeRingFiles();
    ChildResult r =
        runChild("buffers", {{"SONAVERA_LOG_TARGET", "buffers"}, {"SONAVERA_VIRTUALISED_HARDWARE_ID", "3"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const unsigned sizes[] = {0, 0, 256, 256, 64, 8, 4};
    for (int level = Tracer::Info; level <= Tracer::Fatal; ++level) {
        struct stat info;
        ASSERT_EQ(::stat(Tracer::getLogFilePathFor(static_cast<Tracer::Level>(level)).c_str(), &info), 0);
        // Fatal, for example, is 4 * 1024 + 24 = 4120 bytes.
        EXPECT_EQ(info.st_size, static_cast<off_t>(sizes[level]) * 1024 + 24) << level;
    }
}

TEST(TracerProcess, WatcherWaitsForTheFile)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes the device's files under /tmp: run through ctest (sandbox)";
    }
    removeRingFiles();
    // The watcher is made before the Warning file exists.
    LogBufferWatcher watcher(Tracer::Warning);
    LogBufferEntry entry;
    // Starts at 7 so the check below shows that a fetch with no file writes 0 into it.
    unsigned long long skipped = 7;
    EXPECT_FALSE(watcher.fetchNextEntry(&entry, &skipped));
    EXPECT_EQ(skipped, 0u);
    ChildResult r = runChild("buffers", {{"SONAVERA_LOG_TARGET", "buffers"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(watcher.fetchNextEntry(&entry, &skipped));
    // Once the child has made the file, the same watcher reads the Warning level's entry, "ring
    // 4".
    EXPECT_EQ(std::string(entry.getMessage()), "ring 4");
}

TEST(TracerProcess, BrokenRingFileTakesOnlyItsOwnLevelDown)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes the device's files under /tmp: run through ctest (sandbox)";
    }
    removeRingFiles();
    // A folder where the info file belongs: that file cannot be made.
    ASSERT_EQ(::mkdir("/tmp/sonavera-log-level-2", 0755), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Records each creation in /tmp, so the test can count how often the tracer tries to make a
    // file for the info level.
    ASSERT_GE(inotify_add_watch(watch, "/tmp", IN_CREATE), 0);
    ChildResult r = runChild("rounds", {{"SONAVERA_LOG_TARGET", "buffers"}, {"SONAVERA_LOG_TIMESTAMPS", "no"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // One attempt at the broken level, noted once; its entries still reach standard error.
    size_t attempts = 0;
    // Aligned for the event header; each event is that header plus len bytes of name, so the loop
    // steps by both. The non-blocking read ends the loop once no events remain.
    alignas(inotify_event) char events[64 * 1024];
    ssize_t got;
    while ((got = ::read(watch, events, sizeof(events))) > 0) {
        for (char *at = events; at < events + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            // Counts only creations whose names begin with the info file's name and a dot.
            if (event->len > 0 && std::string(event->name).rfind("sonavera-log-level-2.", 0) == 0) {
                ++attempts;
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // One attempt across 20 rounds shows the tracer gives up on the level after its first failure
    // instead of retrying per entry.
    EXPECT_EQ(attempts, 1u);
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = r.err.find(text); at != std::string::npos; at = r.err.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    // The failure is reported once on standard error, not once per entry.
    EXPECT_EQ(count("/tmp/sonavera-log-level-2 is unavailable"), 1u) << r.err;
    for (int round = 0; round < c_rounds; ++round) {
        // Each of the 20 info entries falls back to standard error exactly once.
        EXPECT_EQ(count("info    | " + self() + ": ring 2 round " + std::to_string(round) + "\n"), 1u) << r.err;
    }

    // The other levels have their files with every entry.
    for (int level = Tracer::Notice; level <= Tracer::Fatal; ++level) {
        SCOPED_TRACE(level);
        // The trailing space limits the match to entries of this level; none may reach standard
        // error.
        EXPECT_EQ(count("ring " + std::to_string(level) + " "), 0u);
        LogBufferWatcher watcher(static_cast<Tracer::Level>(level));
        LogBufferEntry entry;
        for (int round = 0; round < c_rounds; ++round) {
            // Every round's entry is in the file, in the order written.
            ASSERT_TRUE(watcher.fetchNextEntry(&entry, nullptr)) << round;
            EXPECT_EQ(std::string(entry.getMessage()),
                      "ring " + std::to_string(level) + " round " + std::to_string(round));
        }
        EXPECT_FALSE(watcher.fetchNextEntry(&entry, nullptr));
    }
    ::rmdir("/tmp/sonavera-log-level-2");
}
