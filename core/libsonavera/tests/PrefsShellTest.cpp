// ctest: net
// sonavera-prefs against the stand-in configuration service (testing/config-service), which it
// finds through the stub discovery plug-in on the sandbox's private loopback: commands from the
// command line and their exit statuses, stores, the interactive mode through a pipe, the monitor
// mode's diff, and the time-out without a service.
#include "tools/tools_rsa.h"

#include <prefs_shell.h>

#include "ToolRunTestHelpers.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <memory>
#include <string>
#include <vector>

using namespace UpnpTesting;

namespace
{

// The shell binary, started by ToolRun.
const char c_program[] = "core/libsonavera/tools/sonavera-prefs";
const std::string c_udn = "uuid:5eb0a9e4-c0f1-4c0f-9c0f-000000000001";
const std::string c_rooms = "/Preferences/ZoneConfig/Rooms";
// The shell prints this line when it ends, whether it succeeded or not.
const std::string c_bye = "\nsonavera-prefs: Bye.\n";

std::string document(const std::string &kitchen)
{
    // Revision 4 with two rooms; only the first room's name varies, so each later document differs
    // from the first in one line.
    return "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><ZoneConfig><Rooms><Room id=\"room-1\"><Name>" +
           kitchen + "</Name></Room><Room id=\"room-2\"><Name>Hall</Name></Room></Rooms></ZoneConfig></Preferences>\n";
}

std::string writeDocument(const std::string &path, const std::string &text)
{
    // Returns the path, so the call can sit directly inside an argument string.
    EXPECT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
    return path;
}

// Whether a line of text begins with prefix and holds part.
bool hasLine(const std::string &text, const std::string &prefix, const std::string &part)
{
    // Splitting on "\n" gives one entry per line, including an empty one after a final line feed;
    // the loop stops at the first line that matches.
    gchar **lines = g_strsplit(text.c_str(), "\n", -1);
    bool found = false;
    for (gchar **line = lines; *line && !found; ++line)
        found = g_str_has_prefix(*line, prefix.c_str()) && strstr(*line, part.c_str());
    g_strfreev(lines);
    return found;
}

// Pure functions, so this test needs no service and no network.
TEST(PrefsShellLanguage, UnescapingAndSplitting)
{
    const struct {
        const char *line;
        std::string text;
    } escapes[] = {
        {"a\\nb", "a\nb"},      {"\\b\\f\\r\\t\\v", "\b\f\r\t\v"},
        {"\\\\ \\\"", "\\ \""}, {"\\101\\1012\\7", "AA2\7"},
        {"\\777", "\xff"},      {"\\q\\ x", "q x"},
        {"end\\", "end"},       {"cut\\000here", "cut"},
    };
    for (const auto &e : escapes) {
        gchar *text = prefs_shell_unescape(e.line);
        EXPECT_EQ(text, e.text) << e.line;
        g_free(text);
    }
    const struct {
        const char *line;
        std::vector<std::string> words;
    } splits[] = {
        {"a b", {"a", "b"}},
        {"a  b", {"a", "", "b"}},
        {" a ", {"", "a", ""}},
        {"a\tb\nc", {"a\tb\nc"}},
    };
    for (const auto &s : splits) {
        gchar **words = prefs_shell_split(s.line);
        EXPECT_EQ(std::vector<std::string>(words, words + g_strv_length(words)), s.words) << s.line;
        g_strfreev(words);
    }
}

class PrefsShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both run before each test, so every service and shell in this fixture starts from fresh
        // keys on a private network.
        REQUIRE_PRIVATE_NETWORK();
        tools_rsa_create_keys();
    }

    void startService(const std::vector<std::string> &extra = {})
    {
        // Each service starts from revision 4 with the Kitchen document; extra arguments go after
        // these two.
        std::vector<std::string> arguments = {"--revision=4",
                                              "--document=" + writeDocument("/tmp/document.xml", document("Kitchen"))};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_standIn = std::make_unique<ConfigServiceStandIn>(arguments);
    }

    static std::unique_ptr<ToolRun> shell(const std::vector<std::string> &commands,
                                          const std::vector<std::string> &environment = {})
    {
        // Each command is its own program argument after "-i lo", so one argument holds the spaces
        // between a command's words.
        std::vector<std::string> arguments = {"-i", "lo"};
        arguments.insert(arguments.end(), commands.begin(), commands.end());
        return std::make_unique<ToolRun>(c_program, arguments, environment);
    }

    // Held by the fixture so the service lives until the test ends.
    std::unique_ptr<ConfigServiceStandIn> m_standIn;
};

TEST_F(PrefsShellTest, CommandsFromTheCommandLine)
{
    startService();
    // shown must appear in this order on standard output and absent must not appear at all. A
    // failed command ends the shell with status 1 and skips the rest, while quit ends it with
    // status 0.
    struct Case {
        const char *what;
        std::vector<std::string> commands;
        int status;
        std::vector<std::string> shown; // in this order on standard output
        std::vector<std::string> absent = {};
    } cases[] = {
        {"set-value joins its words",
         {"set-value " + c_rooms + " Room room-1 Name a b", "get-value " + c_rooms + " Room room-1 Name"},
         0,
         {"OK\n", "\na b\n"}},
        {"set-value without a value removes the key; a failure skips the rest",
         {"set-value " + c_rooms + " Room room-1 Name", "get-value " + c_rooms + " Room room-1 Name", "dump"},
         1,
         {"OK\n", "Path is invalid\n", c_bye},
         {"<Preferences"}},
        {"two blanks make an empty argument", {"get-value  x y z"}, 1, {"Path is invalid\n"}, {"not enough arguments"}},
        {"too few arguments", {"add-child " + c_rooms + " Room"}, 1, {"not enough arguments to add the child\n"}},
        {"only the exact word on switches monitoring on",
         {"monitor On", "monitor", "get-revision"},
         0,
         {"on? off?\n", "4\n"}},
        {"quit with an extra word",
         {"quit now", "dump"},
         0,
         {"  ignored additional argument 'now'\n" + c_bye},
         {"<Preferences", "processing command: \ndump"}},
        {"an escaped line feed is no separator",
         {"get-revision", "get-revision\\nget-revision", "get-revision"},
         0,
         {"4\n", "processing command: \nget-revision\\nget-revision\n\nSorry?\n", "4\n"}},
        {"extra words are reported after the command ran",
         {"get-revision x y"},
         0,
         {"4\n  ignored additional argument 'x'\n  ignored additional argument 'y'\n"}},
        {"a child that exists already is no failure",
         {"add-child " + c_rooms + " Room room-3", "add-child " + c_rooms + " Room room-3",
          "query-ids " + c_rooms + " Room"},
         0,
         {"OK\n", "Child already exists\n", "room-1\nroom-2\nroom-3\n"}},
        {"queries",
         {"query-values " + c_rooms + " Room Name", "query-values rooms Room Name",
          "query-nodes " + c_rooms + "/Room[@id='room-2']/Name"},
         0,
         {"Kitchen\nHall\n", "No Results\n", "<Nodes>\n<Name>Hall</Name>\n</Nodes>\n"}},
        {"removing what is not there fails",
         {"remove-child " + c_rooms + " Room nobody", "get-revision"},
         1,
         {"Failed\n"},
         {"processing command: \nget-revision"}},
        {"a value the document cannot hold",
         {"set-value " + c_rooms + " Room room-1 Name a\\001b", "dump"},
         1,
         {"Failed\n"},
         {"<Preferences"}},
        {"dump is indented", {"dump"}, 0, {"<Preferences revision=\"4\">\n  <ZoneConfig>\n"}},
    };
    // The cases only read the service, so they all run at once.
    std::vector<std::unique_ptr<ToolRun>> runs;
    // All shells start before any is awaited; the check after the loop confirms nothing was
    // stored.
    for (const auto &c : cases)
        runs.push_back(shell(c.commands));
    // Waits up to 30000 ms for every run to end before any status is checked.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto &run : runs) {
                if (!run->finished())
                    return false;
            }
            return true;
        },
        30000));
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case &c = cases[i];
        const ToolRun &run = *runs[i];
        EXPECT_EQ(run.status(), c.status) << c.what << "\n" << run.out() << run.err();
        EXPECT_TRUE(containsInOrder(run.out(), c.shown)) << c.what;
        for (const auto &absent : c.absent)
            EXPECT_EQ(run.out().find(absent), std::string::npos) << c.what << ": [" << absent << "] in\n" << run.out();
    }
    // None of the parallel runs stored anything, which is what made running them together
    // possible.
    EXPECT_EQ(m_standIn->count("set "), 0) << "nothing was stored";

    // One whole conversation, word for word.
    auto run = shell({"get-revision"});
    // A fresh run, started after the parallel ones, for the exact output.
    ASSERT_TRUE(run->waitForExit());
    EXPECT_EQ(run->status(), 0);
    // The exact text shows the order: connect, name the device found, fetch the snapshot, print
    // the prompt, echo the command, print its result, then the closing line.
    EXPECT_EQ(run->out(), "\nTrying to connect to config service ...Connected (" + c_udn +
                              ").\nTrying to get Preferences snapshot ...> processing command: \nget-revision\n\n4\n" +
                              c_bye);
    // Standard error gets only two line feeds on a successful run.
    EXPECT_EQ(run->err(), "\n\n");
}

TEST_F(PrefsShellTest, StoresAndTheirResults)
{
    startService();
    // Before each run the service is told how to answer the next store: accept (the revision
    // becomes 5), forced (shown as Forced, status 0), or conflict (Failed, status 1, and the dump
    // after it is skipped).
    struct Case {
        const char *what;
        const char *serviceCommand;
        int status;
        std::vector<std::string> shown;
        std::vector<std::string> absent = {};
    } cases[] = {
        // The dump waits for the store's result and shows the stored revision.
        {"accepted",
         "accept",
         0,
         {"OK\n", "waiting for store result ...", "OK\n", "processing command: \ndump\n\n",
          "<Preferences revision=\"5\">", "<Name>Lounge</Name>"}},
        {"refused as forced", "forced", 0, {"waiting for store result ...", "Forced\n", "processing command: \ndump"}},
        {"refused",
         "conflict 9",
         1,
         {"waiting for store result ...", "Failed\n", c_bye},
         {"processing command: \ndump"}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(m_standIn->command(c.serviceCommand));
        // The same three commands in each case; only the service's answer differs.
        auto run = shell({"set-value " + c_rooms + " Room room-1 Name Lounge", "store", "dump"});
        ASSERT_TRUE(run->waitForExit()) << c.what;
        EXPECT_EQ(run->status(), c.status) << c.what << "\n" << run->out() << run->err();
        EXPECT_TRUE(containsInOrder(run->out(), c.shown)) << c.what;
        for (const auto &absent : c.absent)
            EXPECT_EQ(run->out().find(absent), std::string::npos) << c.what << ": [" << absent << "]";
    }
    // The stand-in's own report may come after the tool has gone.
    ASSERT_TRUE(m_standIn->waitForLine("stored "));
    // Only the accepted case stores, so exactly one stored line exists and it names revision 5.
    const auto stored = m_standIn->linesStartingWith("stored ");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].rfind("stored 5 ", 0), 0u) << stored[0];
}

TEST_F(PrefsShellTest, InteractiveModeThroughAPipe)
{
    startService();
    auto run = shell({});
    // With no commands on the command line the shell reads commands from standard input.
    ASSERT_TRUE(run->waitForOut("No command line arguments supplied, waiting for interactive commands.\n"
                                "Type 'quit' to quit or 'help' for help.\n\n"));
    ASSERT_TRUE(run->waitForOut("Trying to get Preferences snapshot ...> "));

    // A line may arrive in pieces.
    size_t from = run->out().size();
    // The halves are joined into one line before it runs.
    run->write("get-rev");
    run->write("ision\n");
    ASSERT_TRUE(run->waitForOut("4\n> ", from));

    // A line that does not fit the buffer is dropped whole; the next one runs.
    from = run->out().size();
    // 3000 bytes exceed the 2047-byte line limit; the line is dropped up to its line feed, and the
    // get-revision after it still runs.
    run->write(std::string(3000, 'x') + "\nget-revision\n");
    ASSERT_TRUE(run->waitForOut("4\n> ", from));
    EXPECT_NE(run->err().find("Line longer than 2047 bytes dropped.\n"), std::string::npos) << run->err();
    EXPECT_EQ(run->out().find("Sorry?"), std::string::npos) << "no piece of the long line ran";

    // The end of the input ends the shell; the dropped line was a failure.
    run->closeInput();
    ASSERT_TRUE(run->waitForExit());
    // Status 1 comes from the dropped line even though later commands succeeded.
    EXPECT_EQ(run->status(), 1);
    EXPECT_TRUE(g_str_has_suffix(run->out().c_str(), c_bye.c_str())) << run->out();
}

TEST_F(PrefsShellTest, TheEndOfInputEndsTheShellAfterItsStore)
{
    startService();
    auto run = shell({});
    ASSERT_TRUE(run->waitForOut("Trying to get Preferences snapshot ...> "));
    run->write("set-value " + c_rooms + " Room room-1 Name Lounge\nstore\n");
    // Input closes right after the store is sent; the shell still waits for the store's answer
    // before it exits.
    run->closeInput();
    ASSERT_TRUE(run->waitForExit());
    EXPECT_EQ(run->status(), 0) << run->out() << run->err();
    // The service's change event may come before or after the store's answer.
    EXPECT_TRUE(containsInOrder(run->out(), {"OK\n> waiting for store result ...", "OK\n> ", c_bye}));
    // The service reports revision 5 as stored, exactly once.
    EXPECT_TRUE(m_standIn->waitForLine("stored 5 "));
    EXPECT_EQ(m_standIn->linesStartingWith("stored 5 ").size(), 1u);
}

TEST_F(PrefsShellTest, MonitorShowsTheDiffOfANewRevision)
{
    startService();
    // The run's TMPDIR points to this new, empty folder, so the check at the end can see that the
    // dumps were removed.
    const std::string tmp = "/tmp/monitor-tmp";
    ASSERT_EQ(g_mkdir(tmp.c_str(), 0700), 0);
    auto run = shell({}, {"TMPDIR=" + tmp});
    ASSERT_TRUE(run->waitForOut("Trying to get Preferences snapshot ...> "));

    // "On" is not "on": a change is only announced.
    size_t from = run->out().size();
    // "On" is not the exact word, so monitoring stays off and a change is only announced.
    run->write("monitor On\n");
    ASSERT_TRUE(run->waitForOut("> ", from));
    // The service is given the document for revision 5 and then told to announce a change of the
    // Rooms subtree.
    ASSERT_TRUE(m_standIn->command("document " + writeDocument("/tmp/document-5.xml", document("Lounge"))));
    ASSERT_TRUE(m_standIn->command("change 5 " + c_rooms));
    ASSERT_TRUE(run->waitForOut("\n\nPreferences changed in the subtree " + c_rooms +
                                    ".\nPlease update (type 'update') if the change was not caused by your own "
                                    "'store' command.\n\n> ",
                                from));
    EXPECT_EQ(run->err().find("diff"), std::string::npos) << run->err();

    // Monitoring: the next revision is fetched and compared with the held one (still revision 4).
    from = run->out().size();
    // With monitoring on, the next change makes the shell fetch the new snapshot and compare it
    // with the one it holds, which is still revision 4 because the announcement alone fetched
    // nothing.
    run->write("monitor on\n");
    ASSERT_TRUE(run->waitForOut("> ", from));
    ASSERT_TRUE(m_standIn->command("document " + writeDocument("/tmp/document-6.xml", document("Studio"))));
    ASSERT_TRUE(m_standIn->command("change 6 " + c_rooms));
    ASSERT_TRUE(run->waitForOut("waiting for new snapshot ...", from));
    // The diff goes to standard error, with the held Kitchen line removed and the new Studio line
    // added; the Lounge revision never reached the shell.
    ASSERT_TRUE(run->waitForErr("\n\nnew prefs available, diff:\n"));
    ASSERT_TRUE(waitFor([&] { return hasLine(run->err(), "+", "<Name>Studio</Name>"); })) << run->err();
    EXPECT_TRUE(hasLine(run->err(), "-", "<Name>Kitchen</Name>")) << run->err();
    // The two compared files are the numbered dumps named in the diff's header lines.
    EXPECT_TRUE(hasLine(run->err(), "--- ", "pref-dump-1.xml")) << run->err();
    EXPECT_TRUE(hasLine(run->err(), "+++ ", "pref-dump-2.xml")) << run->err();
    EXPECT_TRUE(hasLine(run->err(), "@@ ", "")) << run->err();

    // The new snapshot is held: its revision is the one announced.
    from = run->out().size();
    run->write("get-revision\n");
    // After the diff the shell holds revision 6.
    ASSERT_TRUE(run->waitForOut("6\n> ", from));
    run->closeInput();
    ASSERT_TRUE(run->waitForExit());
    EXPECT_EQ(run->status(), 0);

    // The dumps lived in a folder of their own, which is gone.
    GDir *dir = g_dir_open(tmp.c_str(), 0, nullptr);
    // The folder is still there but empty.
    ASSERT_NE(dir, nullptr);
    const gchar *left = g_dir_read_name(dir);
    EXPECT_EQ(left, nullptr) << left;
    g_dir_close(dir);
}

TEST_F(PrefsShellTest, WithoutAServiceCommandsTimeOut)
{
    // No service was started, so the connection attempt times out.
    auto run = shell({"get-revision"});
    ASSERT_TRUE(run->waitForExit(30000));
    EXPECT_EQ(run->status(), 1) << "the command never ran";
    // The output ends after Timeout with the closing line; the prompt and the command echo never
    // appear.
    EXPECT_EQ(run->out(), "\nTrying to connect to config service ...Timeout.\n" + c_bye);
}

} // namespace
