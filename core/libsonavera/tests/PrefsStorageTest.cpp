// ctest: net
// sonavera-prefs-storage against the stand-in configuration service on the sandbox's private
// loopback: storage entries whose Online state follows tmpfs mounts made in the sandbox's own mount
// namespace, one with a blank in its path, and entries that are skipped.
#include "tools/tools_rsa.h"

#include "ToolRunTestHelpers.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/mount.h>

#include <memory>
#include <string>
#include <vector>

using namespace UpnpTesting;

namespace
{

// Relative path of the storage tool, also run by the command-line and signal cases at the end of
// this file.
const char c_program[] = "core/libsonavera/tools/sonavera-prefs-storage";
// Only its gone subfolder is made without a mount, so the entry pointing there lists Mounted : no.
const char c_mounts[] = "/tmp/storages";
// SetUp mounts a tmpfs on each of these and TearDown unmounts them; the blank in the second path
// appears as %20 in the document's file URI.
const char *const c_mounted[] = {"/tmp/storages/usb", "/tmp/storages/My Disk"};
// The tool's last output line, expected whatever its exit status.
const std::string c_bye = "\nsonavera-prefs-storage: Bye.\n";

// Seven entries at revision 4: two file URIs over the mounted folders stored offline (as no and as
// 0), a share that is not a file URI, a file URI over the unmounted gone folder stored as yes, and
// three whose path gives no local folder (not a URI, a relative file URI, no Path at all).
const char c_document[] =
    "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><Storages>"
    "<Storage id=\"usb\"><Path>file:///tmp/storages/usb</Path><Name>USB</Name><Online>no</Online></Storage>"
    "<Storage id=\"disk\"><Path>file:///tmp/storages/My%20Disk</Path><Name>My Disk</Name><Online>0</Online></Storage>"
    "<Storage id=\"nas\"><Path>smb://nas/music</Path><Name>NAS</Name><Online>no</Online></Storage>"
    "<Storage id=\"gone\"><Path>file:///tmp/storages/gone</Path><Online>yes</Online></Storage>"
    "<Storage id=\"word\"><Path>no uri</Path></Storage>"
    "<Storage id=\"relative\"><Path>file:relative</Path></Storage>"
    "<Storage id=\"pathless\"><Name>Nothing</Name></Storage>"
    "</Storages></Preferences>\n";

// Builds one entry as the list command prints it: a leading newline, then Path, Name, Online and
// Mounted, each label right-aligned so every colon falls in the same column.
std::string entry(const std::string &path, const std::string &name, const char *online, const char *mounted)
{
    return "\n        Path : " + path + "\n        Name : " + name + "\n      Online : " + online +
           "\n     Mounted : " + mounted + "\n";
}

class PrefsStorageTest : public ::testing::Test
{
protected:
    // The folders, mounts and document must all exist before the service process is started with
    // --document, and a mount that fails stops the case with errno's text.
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        tools_rsa_create_keys();
        // The gone folder exists but is never mounted.
        ASSERT_EQ(g_mkdir_with_parents((std::string(c_mounts) + "/gone").c_str(), 0755), 0);
        for (const char *path : c_mounted) {
            ASSERT_EQ(g_mkdir_with_parents(path, 0755), 0);
            ASSERT_EQ(mount("storage", path, "tmpfs", 0, "size=64k"), 0) << path << ": " << g_strerror(errno);
        }
        // Length -1 makes GLib take the text up to its NUL.
        ASSERT_TRUE(g_file_set_contents("/tmp/document.xml", c_document, -1, nullptr));
        // The revision passed matches the document's revision attribute; an accepted store is
        // later expected to report revision 5.
        m_standIn = std::make_unique<ConfigServiceStandIn>(
            std::vector<std::string>{"--revision=4", "--document=/tmp/document.xml"});
    }

    // The service goes first; umount's result is ignored, so paths SetUp never got to mount cause
    // no failure here.
    void TearDown() override
    {
        m_standIn.reset();
        for (const char *path : c_mounted)
            umount(path);
    }

    static std::unique_ptr<ToolRun> storage(const std::string &command)
    {
        // Every run talks over the loopback interface lo, named with -i before the command word.
        auto run = std::make_unique<ToolRun>(c_program, std::vector<std::string>{"-i", "lo", command});
        // A run that does not end is recorded as a failure, but the run is still returned so its
        // output can be checked.
        EXPECT_TRUE(run->waitForExit());
        return run;
    }

    std::unique_ptr<ConfigServiceStandIn> m_standIn;
};

TEST_F(PrefsStorageTest, ListShowsTheLocalEntries)
{
    auto run = storage("list");
    EXPECT_EQ(run->status(), 0) << run->err();
    // Only the three file URIs with a local folder are printed, each with the stored Online and
    // the folder's actual mount state; the gone entry has no Name and prints <null>.
    EXPECT_EQ(run->out(), "\nTrying to connect to config service... Connected.\n" +
                              entry("file:///tmp/storages/usb", "USB", "no", "yes") +
                              entry("file:///tmp/storages/My%20Disk", "My Disk", "no", "yes") +
                              entry("file:///tmp/storages/gone", "<null>", "yes", "no") + c_bye);
    // The two unusable paths are reported in document order on standard error while the listing
    // still exits with 0.
    EXPECT_TRUE(containsInOrder(
        run->err(), {"Can't parse path as URI: 'no uri'\n", "Can't convert URI to local filename: 'file:relative': "}));
    // Listing only reads: the service saw no set request.
    EXPECT_EQ(m_standIn->count("set "), 0);
}

TEST_F(PrefsStorageTest, UpdateStoresTheMountedState)
{
    // Every printed entry whose stored Online differs from its mount state is changed: both
    // mounted folders to yes and gone to no; the share keeps its no.
    const std::string updating = "\nTrying to connect to config service... Connected.\n"
                                 "Updating Online state for 'file:///tmp/storages/usb' -> yes\n"
                                 "Updating Online state for 'file:///tmp/storages/My%20Disk' -> yes\n"
                                 "Updating Online state for 'file:///tmp/storages/gone' -> no\n"
                                 "Storing preferences... ";

    // A store the service refuses fails the tool.
    ASSERT_TRUE(m_standIn->command("conflict 9"));
    auto refused = storage("update");
    // A refused store makes the tool print Failed after Storing preferences and exit with 1.
    EXPECT_EQ(refused->status(), 1) << refused->err();
    EXPECT_EQ(refused->out(), updating + "Failed\n" + c_bye);
    // The stand-in's own report may come after the tool has gone.
    EXPECT_TRUE(m_standIn->waitForLine("refused "));
    EXPECT_EQ(m_standIn->count("refused "), 1);
    // Nothing was stored by the refused run.
    EXPECT_EQ(m_standIn->linesStartingWith("stored ").size(), 0u);

    ASSERT_TRUE(m_standIn->command("accept"));
    // The same updates are printed as before, since the refused store changed nothing on the
    // service.
    auto run = storage("update");
    EXPECT_EQ(run->status(), 0) << run->err();
    EXPECT_EQ(run->out(), updating + "OK\n" + c_bye);
    // The accepted store moves the revision from 4 to 5, exactly once.
    ASSERT_TRUE(m_standIn->waitForLine("stored 5 "));
    ASSERT_EQ(m_standIn->linesStartingWith("stored 5 ").size(), 1u);

    // The service holds the new states (the share is still left alone).
    auto list = storage("list");
    EXPECT_TRUE(containsInOrder(list->out(), {entry("file:///tmp/storages/usb", "USB", "yes", "yes"),
                                              entry("file:///tmp/storages/My%20Disk", "My Disk", "yes", "yes"),
                                              entry("file:///tmp/storages/gone", "<null>", "no", "no")}));

    // Everything is right now: nothing is stored and the tool ends with 0.
    auto again = storage("update");
    EXPECT_EQ(again->status(), 0) << again->err();
    // Only the connect line and the goodbye remain: no Updating line and no Storing line.
    EXPECT_EQ(again->out(), "\nTrying to connect to config service... Connected.\n" + c_bye);
    EXPECT_EQ(m_standIn->count("set "), 2) << "the refused store and the accepted one";
}

// Errors before any network traffic, of both preferences tools.
TEST(PrefsToolsCommandLine, OptionsAndTheCommandWord)
{
    const char *const shell = "core/libsonavera/tools/sonavera-prefs";
    const char *const missing = "Command is missing, should be 'list' or 'update'.\n";
    // One command-line error case; each is expected to exit with 1 and print nothing to standard
    // output.
    struct Case {
        const char *program;
        std::vector<std::string> arguments;
        const char *err; // how standard error begins
    } cases[] = {
        {c_program, {}, missing},
        {c_program, {"lists"}, missing},
        {c_program, {"list", "update"}, missing},
        {c_program, {"--no-such-option", "list"}, "Unknown option --no-such-option\n"},
        {c_program, {"-i"}, "Missing argument for -i\n"},
        {c_program, {"-i", "nosuch0", "list"}, "Error creating GUPnPContext: "},
        {shell, {"--no-such-option", "dump"}, "Unknown option --no-such-option\n"},
        {shell, {"-i", "nosuch0", "dump"}, "Error creating GUPnPContext: "},
    };
    // Unknown, doubled or absent command words all give the missing-command message; nosuch0 names
    // no interface, so creating the context fails.
    for (const auto &c : cases) {
        ToolRun run(c.program, c.arguments);
        ASSERT_TRUE(run.waitForExit());
        EXPECT_EQ(run.status(), 1) << c.err;
        EXPECT_TRUE(g_str_has_prefix(run.err().c_str(), c.err)) << run.err();
        EXPECT_EQ(run.out(), "");
    }
}

// SIGINT ends either tool through its main loop, with its goodbye: the storage tool has done
// nothing and fails, the interactive shell has had no failing command.
TEST(PrefsToolsSignal, SigintSaysGoodbye)
{
    REQUIRE_PRIVATE_NETWORK();
    // The exit status differs by tool: the storage tool ends with 1 when stopped before its
    // command ran, the shell with 0.
    const struct {
        const char *program;
        std::vector<std::string> arguments;
        int status;
        const char *bye;
    } cases[] = {
        {c_program, {"-i", "lo", "list"}, 1, "\nsonavera-prefs-storage: Bye.\n"},
        {"core/libsonavera/tools/sonavera-prefs", {"-i", "lo"}, 0, "\nsonavera-prefs: Bye.\n"},
    };
    for (const auto &c : cases) {
        ToolRun run(c.program, c.arguments);
        // Waiting for the connect line makes sure the signal arrives once the tool is in its main
        // loop.
        ASSERT_TRUE(run.waitForOut("Trying to connect to config service")) << c.program;
        run.signal(SIGINT);
        ASSERT_TRUE(run.waitForExit()) << c.program;
        EXPECT_EQ(run.status(), c.status) << c.program;
        EXPECT_TRUE(g_str_has_suffix(run.out().c_str(), c.bye)) << run.out();
        // No Timeout. line: the signal, not a connection timeout, ended the run.
        EXPECT_EQ(run.out().find("Timeout."), std::string::npos) << run.out();
    }
}

} // namespace
