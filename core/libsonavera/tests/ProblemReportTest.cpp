// ctest: sandbox
// Problem reports: kinds, record layout, places, masking and the safety of their writing. The
// report folders and the state files are the sandbox's own; /dev/log is a socket of the test.
#include "systems/sonavera_platform.h"
#include "systems/sonavera_platform_private.h"
#include "trace/sonavera_report.h"
#include "trace/sonavera_report_private.h"
#include "trace/sonavera_trace.h"

#include "TraceTestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace TraceTesting;

namespace
{

// Crash and error reports are published here.
const std::string c_unfinished = "/tmp/reports/unfinished";
// User reports are published here.
const std::string c_forced = "/tmp/reports/forced";
// Where a persistent user report is kept, as report.log.
const std::string c_persistentForced = "/var/lib/reports/forced";

// Before main, while the process has one thread: a private /dev/log for every case.
int s_devLog = g_getenv("SANDBOX_DIR") ? bindPrivateDevLog() : -1;

// Written after the call below, so optimised builds keep its frame (no tail call).
volatile int s_keepFrame = 0;

// The order in which the standard aspects are written.
const uint32_t c_aspectOrder[] = {0x1,   0x2,    0x4,  0x8,   0x20,   0x10,   0x40,    0x200,   0x400,
                                  0x800, 0x1000, 0x80, 0x100, 0x2000, 0x4000, 0x20000, 0x10000, 0x40000};

// True when each id stands strictly later in c_aspectOrder than the one before; a repeat, or an id
// missing from the table (position -1), gives false, and an empty list gives true. For example
// 0x1, 0x4, 0x20 sit at 0, 2, 4 and pass, while 0x20, 0x8 sit at 4, 3 and fail.
bool inAspectOrder(const std::vector<uint32_t> &ids)
{
    int last = -1;
    for (uint32_t id : ids) {
        int position = -1;
        for (int i = 0; i < static_cast<int>(G_N_ELEMENTS(c_aspectOrder)); ++i) {
            if (c_aspectOrder[i] == id)
                position = i;
        }
        if (position <= last)
            return false;
        last = position;
    }
    return true;
}

// Takes at most the first 4096 bytes of the /proc/self file and turns each NUL into replacement,
// the form the report records are compared in: spaces for cmdline, newlines for environ.
std::string procFile(const char *name, char replacement)
{
    std::string data = readFile(std::string("/proc/self/") + name).substr(0, 4096);
    for (char &c : data) {
        if (c == '\0')
            c = replacement;
    }
    return data;
}

// lstat reports a link itself rather than its target; the result is the permission bits in octal,
// e.g. bits 0600 give 600, or missing when the path does not exist.
std::string modeOf(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    // 07777 is at most four octal digits, so eight bytes always fit with the NUL.
    char text[8];
    snprintf(text, sizeof text, "%o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

class ProblemReportTest : public ::testing::Test
{
protected:
    // Each case starts from no report folders and no state files, a fixed version and system id,
    // reset platform data, a command time limit of 0, no local preferences file name, and no
    // datagrams left from earlier cases.
    void SetUp() override
    {
        REQUIRE_SANDBOX();
        ASSERT_GE(s_devLog, 0) << "no private /dev/log";
        removeTree("/tmp/reports");
        removeTree("/var/lib/reports");
        removeTree("/tmp/timers.json");
        removeTree("/var/sonavera-1.0");
        writeFile("/etc/sonavera-version", "4.1.2\n");
        writeFile("/var/sonavera-1.0/system-id", "aa:bb:cc:dd:ee:ff");
        _sonavera_platform_reset_for_tests(nullptr);
        _sonavera_report_set_command_time_limit(0);
        _tools_config_service_proxy_set_local_preferences_filename(nullptr);
        drainDatagrams(s_devLog);
    }

    // The one report published in a folder.
    static Report onlyReport(const std::string &folder)
    {
        const auto names = listFolder(folder);
        // Any count other than one is a failure and gives a default-constructed Report.
        if (names.size() != 1) {
            ADD_FAILURE() << names.size() << " reports in " << folder;
            return {};
        }
        return readReport(folder + "/" + names[0]);
    }

    // Reading drains the socket, so each call returns only what arrived since the last one; a call
    // whose result is dropped clears older lines.
    static std::vector<std::string> syslogLines() { return drainDatagrams(s_devLog); }
};

} // namespace

// C linkage and no inlining keep this function as its own frame under this exact name, the one the
// backtrace check searches for.
extern "C" G_NO_INLINE void problem_report_test_error_from_here(const char *message)
{
    sonavera_report_error(message);
    s_keepFrame = 1;
}

TEST_F(ProblemReportTest, ReportWithoutAspectsHoldsOnlyItsType)
{
    // Each type is tried on a fresh /tmp/reports.
    for (int type : {SONAVERA_REPORT_TYPE_CRASH, SONAVERA_REPORT_TYPE_ERROR, SONAVERA_REPORT_TYPE_USER}) {
        removeTree("/tmp/reports");
        SonaveraReport report;
        sonavera_report_open(&report, type, FALSE);
        sonavera_report_publish(&report);

        // User reports go to the forced folder, the other types to the unfinished one.
        const std::string folder = type == SONAVERA_REPORT_TYPE_USER ? c_forced : c_unfinished;
        const auto names = listFolder(folder);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(names[0], std::regex("report-\\d+\\.log")));
        const std::string data = gunzip(folder + "/" + names[0]);
        // With no records, the gunzipped report is only four bytes: the type in the first, zeros
        // in the other three.
        EXPECT_EQ(data, std::string({static_cast<char>(type), 0, 0, 0}));
        // Reports may hold private data: owner only, for files and folders alike.
        EXPECT_EQ(modeOf(folder + "/" + names[0]), "600");
        EXPECT_EQ(modeOf("/tmp/reports"), "700");
        EXPECT_EQ(modeOf("/tmp/reports/temporary"), "700");
        EXPECT_EQ(modeOf(folder), "700");
        // Nothing is left in the temporary folder once the report is published.
        EXPECT_TRUE(listFolder("/tmp/reports/temporary").empty());
    }
}

TEST_F(ProblemReportTest, ErrorReportHoldsMessageBacktraceAndEveryAspect)
{
    for (const char *message : {"", "disk full"}) {
        removeTree("/tmp/reports");
        // Drops syslog lines left from the previous message.
        syslogLines();
        problem_report_test_error_from_here(message);

        const Report report = onlyReport(c_unfinished);
        ASSERT_TRUE(report.valid);
        EXPECT_EQ(report.type, 1u);
        ASSERT_GE(report.records.size(), 2u);
        EXPECT_EQ(report.records[0].first, uint32_t(SONAVERA_REPORT_MESSAGE));
        // An empty message is replaced by Error.
        EXPECT_EQ(report.records[0].second, message[0] ? message : "Error");
        EXPECT_EQ(report.records[1].first, uint32_t(SONAVERA_REPORT_BACKTRACE));
        // The backtrace names this test's helper on a line starting with two blanks and followed
        // by an offset.
        EXPECT_NE(report.records[1].second.find("  problem_report_test_error_from_here +"), std::string::npos)
            << report.records[1].second;

        const std::vector<uint32_t> ids = report.ids();
        const std::vector<uint32_t> aspects(ids.begin() + 2, ids.end());
        // The records after message and backtrace must follow c_aspectOrder, with none repeated.
        EXPECT_TRUE(inAspectOrder(aspects));
        ASSERT_TRUE(report.find(0x1));
        // The version written to /etc/sonavera-version in SetUp, without its trailing newline.
        EXPECT_EQ(*report.find(0x1), "4.1.2");
        ASSERT_TRUE(report.find(0x2));
        EXPECT_EQ(*report.find(0x2), sonavera_get_system_id());
        ASSERT_TRUE(report.find(0x20000));
        // The command line and environment records must equal what procFile reads for this same
        // process.
        EXPECT_EQ(*report.find(0x20000), procFile("cmdline", ' '));
        ASSERT_TRUE(report.find(0x10000));
        EXPECT_EQ(*report.find(0x10000), procFile("environ", '\n'));
        ASSERT_TRUE(report.find(0x40000));
        EXPECT_EQ(report.find(0x40000)->rfind("Name:", 0), 0u);
        ASSERT_TRUE(report.find(0x200)); // ls of the data folder
        EXPECT_NE(report.find(0x200)->find("system-id"), std::string::npos);
        // Records that come from host programs are checked only where the program is present;
        // without logread there is no record for it and the failed exec is logged.
        if (g_file_test("/usr/bin/uptime", G_FILE_TEST_IS_EXECUTABLE)) {
            ASSERT_TRUE(report.find(0x4));
            EXPECT_NE(report.find(0x4)->find("load average"), std::string::npos);
        }
        if (!g_file_test("/usr/bin/logread", G_FILE_TEST_EXISTS)) {
            EXPECT_EQ(report.count(0x80), 0u);
            EXPECT_TRUE(anyContains(syslogLines(), "Failed to exec /usr/bin/logread: No such file or directory"));
        }
        EXPECT_TRUE(listFolder("/tmp/reports/temporary").empty());
    }
}

TEST_F(ProblemReportTest, UserReportPutsItsTextsFirst)
{
    // The system id, then five texts: the three non-empty texts take the first three records in
    // order, while the empty and the null one are skipped.
    sonavera_send_user_report("11:22:33:44:55:66", "one", "", "three", nullptr, "five");
    const Report withId = onlyReport(c_forced);
    ASSERT_TRUE(withId.valid);
    EXPECT_EQ(withId.type, 2u);
    const std::vector<uint32_t> ids = withId.ids();
    ASSERT_GE(ids.size(), 5u);
    // A given system id is written before the version, and only once.
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + 5),
              (std::vector<uint32_t>{0x1000000, 0x4000000, 0x10000000, 0x2, 0x1}));
    EXPECT_EQ(withId.records[0].second, "one");
    EXPECT_EQ(withId.records[3].second, "11:22:33:44:55:66");
    EXPECT_EQ(withId.count(0x2), 1u);
    EXPECT_EQ(withId.count(SONAVERA_REPORT_MESSAGE), 0u);
    // User reports hold no command line, environment or process status records.
    for (uint32_t processFile : {0x10000u, 0x20000u, 0x40000u})
        EXPECT_EQ(withId.count(processFile), 0u);

    removeTree("/tmp/reports");
    // Without a system id, the only text becomes the message record, the version follows and the
    // device's own system id comes third.
    sonavera_send_user_report(nullptr, nullptr, "why", nullptr, nullptr, nullptr);
    const Report withoutId = onlyReport(c_forced);
    ASSERT_GE(withoutId.records.size(), 3u);
    EXPECT_EQ(withoutId.records[0], std::make_pair(uint32_t(SONAVERA_REPORT_MESSAGE), std::string("why")));
    EXPECT_EQ(withoutId.records[1].first, 0x1u);
    EXPECT_EQ(withoutId.records[2], std::make_pair(uint32_t(0x2), std::string(sonavera_get_system_id())));
}

TEST_F(ProblemReportTest, PersistentReportReplacesThePreviousOne)
{
    sonavera_create_persistent_report(SONAVERA_REPORT_TYPE_ERROR);
    // An error-type persistent report writes nothing, not even the folder.
    EXPECT_EQ(modeOf("/var/lib/reports"), "missing");

    sonavera_create_persistent_report(SONAVERA_REPORT_TYPE_USER);
    // A second user report replaces the first: one file, and nothing left in temporary.
    sonavera_create_persistent_report(SONAVERA_REPORT_TYPE_USER);
    EXPECT_EQ(listFolder(c_persistentForced), std::vector<std::string>{"report.log"});
    EXPECT_TRUE(listFolder("/var/lib/reports/temporary").empty());
    const Report report = readReport(c_persistentForced + "/report.log");
    ASSERT_TRUE(report.valid);
    EXPECT_EQ(report.type, 2u);
    ASSERT_FALSE(report.records.empty());
    EXPECT_EQ(report.records[0].second, "Persistent report triggered by user");
    // A persistent report holds no command line record.
    EXPECT_EQ(report.count(0x20000), 0u);
}

TEST_F(ProblemReportTest, FileRecordKeepsItsAnnouncedSize)
{
    // A file that shrank since its size was taken is padded, one that grew is cut: records stay aligned.
    writeFile("/tmp/state.json", "0123456789");
    // The file holds 10 bytes: announcing 16 pads 6 NULs, announcing 4 keeps 0123, announcing 10
    // copies it as it is.
    const std::pair<guint64, std::string> cases[] = {
        {16, std::string("0123456789") + std::string(6, '\0')},
        {4, "0123"},
        {10, "0123456789"},
    };
    for (const auto &c : cases) {
        removeTree("/tmp/reports");
        SonaveraReport report;
        sonavera_report_open(&report, SONAVERA_REPORT_TYPE_ERROR, FALSE);
        const int fd = open("/tmp/state.json", O_RDONLY);
        sonavera_report_write_file_contents(&report, 0x1000, fd, c.first);
        close(fd);
        // The record after the file parses as its own record with its own text, which holds only
        // if the file record kept its announced size.
        sonavera_report_write_text(&report, 0x2000000, "after");
        sonavera_report_publish(&report);
        const Report published = onlyReport(c_unfinished);
        ASSERT_TRUE(published.valid);
        ASSERT_EQ(published.records.size(), 2u);
        EXPECT_EQ(published.records[0].second, c.second);
        EXPECT_EQ(published.records[1].second, "after");
    }
}

TEST_F(ProblemReportTest, StateFilesAndTheirFallbacks)
{
    // The /tmp file comes first, the /var copy when the /tmp file is missing or empty, and there
    // is no record when neither exists.
    struct Case {
        const char *tmpTimers; // nullptr: missing
        const char *varTimers;
        const char *expected; // nullptr: no record
    } cases[] = {
        {"{\"a\":1}", "{\"b\":2}", "{\"a\":1}"},
        {nullptr, "{\"b\":2}", "{\"b\":2}"},
        {"", "{\"b\":2}", "{\"b\":2}"},
        {nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        removeTree("/tmp/reports");
        removeTree("/tmp/timers.json");
        removeTree("/var/sonavera-1.0/timers.json");
        if (c.tmpTimers)
            writeFile("/tmp/timers.json", c.tmpTimers);
        if (c.varTimers)
            writeFile("/var/sonavera-1.0/timers.json", c.varTimers);
        // Written every round so the 0x4000 record always has content to check.
        writeFile("/var/sonavera-1.0/udn/renderer", "uuid:1234");
        SonaveraReport report;
        sonavera_report_open(&report, SONAVERA_REPORT_TYPE_ERROR, FALSE);
        reportAspects(&report, 0x800 | 0x1000 | 0x4000);
        sonavera_report_publish(&report);
        const Report published = onlyReport(c_unfinished);
        ASSERT_TRUE(published.valid);
        if (c.expected) {
            ASSERT_TRUE(published.find(0x800));
            EXPECT_EQ(*published.find(0x800), c.expected);
        } else {
            EXPECT_EQ(published.count(0x800), 0u);
        }
        EXPECT_EQ(published.count(0x1000), 0u); // missing file
        ASSERT_TRUE(published.find(0x4000));
        EXPECT_EQ(*published.find(0x4000), "uuid:1234");
    }
}

TEST_F(ProblemReportTest, PreferencesAreReportedMasked)
{
    // Username and Password text must be masked; the entity in the attribute stays escaped while
    // the one in the Name text is printed unescaped.
    const std::string document = "<Prefs a=\"x&amp;y\"><Account><Username>bob</Username><Password>s3cret</Password>"
                                 "<Name>Tom &amp; Jerry</Name></Account></Prefs>";
    const std::string masked = "\n<Prefs a=\"x&amp;y\">\n"
                               "  <Account>\n"
                               "    <Username>******</Username>\n"
                               "    <Password>******</Password>\n"
                               "    <Name>Tom & Jerry</Name>\n"
                               "  </Account>\n"
                               "</Prefs>\n";
    GString *printed = sonavera_report_mask_preferences(document.data(), document.size());
    EXPECT_EQ(std::string(printed->str, printed->len), masked);
    g_string_free(printed, TRUE);

    struct Case {
        const char *local; // the local preferences file named by the configuration client
        bool localExists;
        bool defaultExists;
        const char *expected; // nullptr: no record
    } cases[] = {
        {"/tmp/preferences/x/revision-3.xml", true, true, "<Passphrase>******</Passphrase>"},
        {"/tmp/preferences/x/revision-4.xml", false, true, "<Password>******</Password>"},
        {nullptr, false, true, "<Password>******</Password>"},
        {nullptr, false, false, nullptr},
    };
    // A named local file that exists wins; a named but missing one, or no name, falls back to the
    // default file; without the default there is no record.
    for (const auto &c : cases) {
        removeTree("/tmp/reports");
        removeTree("/tmp/preferences");
        removeTree("/var/sonavera-1.0/sonavera-preferences.xml");
        if (c.localExists)
            writeFile(c.local, "<Wifi><Passphrase>letmein</Passphrase></Wifi>");
        if (c.defaultExists)
            writeFile("/var/sonavera-1.0/sonavera-preferences.xml", document);
        _tools_config_service_proxy_set_local_preferences_filename(c.local);
        // The getter returns the named local file even when it does not exist.
        EXPECT_STREQ(getPrefsFilename(), c.local ? c.local : "/var/sonavera-1.0/sonavera-preferences.xml");

        SonaveraReport report;
        sonavera_report_open(&report, SONAVERA_REPORT_TYPE_ERROR, FALSE);
        reportAspects(&report, 0x400);
        sonavera_report_publish(&report);
        const Report published = onlyReport(c_unfinished);
        if (!c.expected) {
            EXPECT_EQ(published.count(0x400), 0u);
            continue;
        }
        ASSERT_TRUE(published.find(0x400));
        const std::string &record = *published.find(0x400);
        EXPECT_NE(record.find(c.expected), std::string::npos) << record;
        // No secret from either file reaches the record.
        for (const char *secret : {"bob", "s3cret", "letmein"})
            EXPECT_EQ(record.find(secret), std::string::npos) << record;
    }
}

TEST_F(ProblemReportTest, DyingCompressorDoesNotKillTheReportingProcess)
{
    // Runs in a child: the signal checks below are on that process, and a death by SIGPIPE would
    // show as a status other than exit 0.
    ChildResult child = runInChild([] {
        // The replacement exits at once, so the report's writes into its pipe fail with a broken
        // pipe.
        if (!replaceProgram("/bin/gzip", "#!/bin/sh\nexit 0\n"))
            return 2;
        sonavera_report_error("compressor gone");
        // The process lives on, and SIGPIPE is neither left pending nor left blocked.
        sigset_t set;
        sigpending(&set);
        // 3 means SIGPIPE was left pending, 4 that it was left blocked.
        if (sigismember(&set, SIGPIPE))
            return 3;
        sigprocmask(SIG_BLOCK, nullptr, &set);
        return sigismember(&set, SIGPIPE) ? 4 : 0;
    });
    EXPECT_TRUE(child.exited(0)) << child.status << "\n" << child.output;
    const auto lines = syslogLines();
    EXPECT_TRUE(anyContains(lines, "Error writing to report: Broken pipe"));
    EXPECT_TRUE(anyContains(lines, "could not be written completely, publishing it anyway"));
    // The incomplete report is still published.
    EXPECT_EQ(listFolder(c_unfinished).size(), 1u);
}

TEST_F(ProblemReportTest, CompressorThatCannotStartLeavesAnIncompleteReportPublished)
{
    ChildResult child = runInChild([] {
        // Mode 0644 leaves the script unexecutable, so starting it fails with permission denied.
        if (!replaceProgram("/bin/gzip", "#!/bin/sh\nexit 0\n") || chmod("/bin/gzip", 0644) != 0)
            return 2;
        sonavera_report_error("no compressor");
        return 0;
    });
    EXPECT_TRUE(child.exited(0)) << child.status << "\n" << child.output;
    const auto lines = syslogLines();
    EXPECT_TRUE(anyContains(lines, "Failed to exec /bin/gzip: Permission denied"));
    EXPECT_TRUE(anyContains(lines, "could not be written completely, publishing it anyway"));
    const auto names = listFolder(c_unfinished);
    ASSERT_EQ(names.size(), 1u);
    // The published file is empty.
    EXPECT_EQ(readFile(c_unfinished + "/" + names[0]), "");
    EXPECT_TRUE(listFolder("/tmp/reports/temporary").empty());
}

TEST_F(ProblemReportTest, CommandThatOverrunsItsTimeLimitIsStopped)
{
    if (!g_file_test("/usr/bin/uptime", G_FILE_TEST_EXISTS))
        GTEST_SKIP() << "no /usr/bin/uptime to stand in for";
    ChildResult child = runInChild([] {
        // The script writes its pid and then execs sleep, so that pid is the sleeping process the
        // child checks afterwards.
        if (!replaceProgram("/usr/bin/uptime", "#!/bin/sh\necho $$ >/tmp/uptime.pid\nexec /bin/sleep 60\n"))
            return 2;
        // A 200 ms limit, named in the expected syslog line.
        _sonavera_report_set_command_time_limit(200);
        SonaveraReport report;
        sonavera_report_open(&report, SONAVERA_REPORT_TYPE_ERROR, FALSE);
        reportAspects(&report, 0x4 | 0x2000000);
        sonavera_report_write_text(&report, 0x2000000, "after the slow command");
        sonavera_report_publish(&report);
        const pid_t stub = static_cast<pid_t>(atoi(readFile("/tmp/uptime.pid").c_str()));
        // 0 only when a pid was read and kill reports no such process, that is, the slow command
        // was stopped.
        return stub > 0 && kill(stub, 0) != 0 && errno == ESRCH ? 0 : 3;
    });
    EXPECT_TRUE(child.exited(0)) << child.status << "\n" << child.output;
    EXPECT_TRUE(anyContains(syslogLines(), "/usr/bin/uptime did not end within 200 ms, stopping it"));
    const Report report = onlyReport(c_unfinished);
    ASSERT_TRUE(report.valid);
    // The stopped command leaves no record, and the record written after it still arrives intact.
    EXPECT_EQ(report.count(0x4), 0u);
    ASSERT_TRUE(report.find(0x2000000));
    EXPECT_EQ(*report.find(0x2000000), "after the slow command");
}

TEST_F(ProblemReportTest, ReportsAreNeverWrittenThroughLinks)
{
    // A folder planted in /tmp as a link is refused.
    g_mkdir_with_parents("/tmp/elsewhere", 0777);
    // /tmp/reports is made a link to another folder.
    ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/reports"), 0);
    sonavera_report_error("through a link");
    EXPECT_TRUE(listFolder("/tmp/elsewhere").empty());
    // Opening the temporary folder under the link fails, so nothing reaches the link's target.
    EXPECT_TRUE(anyContains(syslogLines(), "Failed to open /tmp/reports/temporary for writing"));
    unlink("/tmp/reports");
    removeTree("/tmp/elsewhere");

    // A stale link in place of the persistent report's file is replaced, not followed.
    writeFile("/tmp/victim", "untouched");
    g_mkdir_with_parents("/var/lib/reports/temporary", 0700);
    // A link where the persistent report is assembled, pointing at /tmp/victim.
    ASSERT_EQ(symlink("/tmp/victim", "/var/lib/reports/temporary/report.log"), 0);
    sonavera_create_persistent_report(SONAVERA_REPORT_TYPE_USER);
    // The target keeps its text, and the published report is a new user report.
    EXPECT_EQ(readFile("/tmp/victim"), "untouched");
    const Report report = readReport(c_persistentForced + "/report.log");
    EXPECT_TRUE(report.valid);
    EXPECT_EQ(report.type, 2u);
}

TEST_F(ProblemReportTest, OnlyRegularStateFilesOfTheirOwnNameAreReported)
{
    // /tmp is world-writable: anyone can put something else where a state file is looked for. A
    // FIFO must not block the report, a folder is no file, and a link must not carry another file
    // (the device key, say) into the report. The fallback file is reported instead.
    writeFile("/var/sonavera-1.0/timers.json", "{\"fallback\":1}");
    writeFile("/tmp/secret", "private key");
    g_mkdir_with_parents("/tmp/folder", 0755);
    const struct {
        const char *what;
        std::function<int()> plant;
    } cases[] = {
        {"fifo", [] { return mkfifo("/tmp/timers.json", 0666); }},
        {"folder", [] { return mkdir("/tmp/timers.json", 0755); }},
        {"link", [] { return symlink("/tmp/secret", "/tmp/timers.json"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        removeTree("/tmp/reports");
        removeTree("/tmp/timers.json");
        ASSERT_EQ(c.plant(), 0);
        ChildResult child = runInChild([] {
            // Should opening the FIFO block, SIGALRM ends the child after 20 seconds, so the case
            // fails instead of hanging.
            alarm(20);
            SonaveraReport report;
            sonavera_report_open(&report, SONAVERA_REPORT_TYPE_ERROR, FALSE);
            reportAspects(&report, SONAVERA_REPORT_TIMERS);
            sonavera_report_publish(&report);
            return 0;
        });
        EXPECT_TRUE(child.exited(0)) << child.status << "\n" << child.output;
        const Report report = onlyReport(c_unfinished);
        ASSERT_TRUE(report.valid);
        // Exactly one timers record, taken from the /var fallback.
        EXPECT_EQ(report.count(SONAVERA_REPORT_TIMERS), 1u);
        ASSERT_TRUE(report.find(SONAVERA_REPORT_TIMERS));
        EXPECT_EQ(*report.find(SONAVERA_REPORT_TIMERS), "{\"fallback\":1}");
    }
    // The last planted link is removed so it cannot reach later cases.
    removeTree("/tmp/timers.json");
}

TEST_F(ProblemReportTest, LocalPreferencesFileName)
{
    // SetUp clears the name, so none is set yet.
    EXPECT_EQ(_tools_config_service_proxy_get_local_preferences_filename(), nullptr);
    std::string name = "/tmp/preferences/abc/revision-7.xml";
    _tools_config_service_proxy_set_local_preferences_filename(name.c_str());
    name.assign("changed"); // the library keeps its own copy
    EXPECT_STREQ(_tools_config_service_proxy_get_local_preferences_filename(), "/tmp/preferences/abc/revision-7.xml");
    // Setting null clears the name again.
    _tools_config_service_proxy_set_local_preferences_filename(nullptr);
    EXPECT_EQ(_tools_config_service_proxy_get_local_preferences_filename(), nullptr);
}
