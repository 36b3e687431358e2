// Whether casting is to be active, from preference snapshots, the cast token of the flash record
// store (a plain file inside the GLib test framework) and hardware types with and without cast
// support; and when the decision is logged.

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"

#include <sonaveracpp/FlashSafeStorage.h>
#include <sonaveracpp/GoogleCastStatusChecker.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <string>
#include <vector>

using LogLinesTesting::LogLinesCapture;
using Morvex::Tools::CPointer;
using Morvex::Tools::FlashSafeStorage;
using Morvex::Tools::GoogleCastStatusChecker;
using Morvex::Tools::Hardware;
using Morvex::Tools::ScopedHardwareType;

namespace
{

// g_test_init needs argc and argv that outlive the call, so they are kept in static storage; the
// environment runs once before every test in the binary.
class GlibTestFramework : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static char name[] = "GoogleCastStatusCheckerTest";
        static char *args[] = {name, nullptr};
        static char **argv = args;
        static int argc = 1;
        g_test_init(&argc, &argv, nullptr);
    }
};

// Registered during static initialisation, before the tests run; gtest takes ownership of the
// environment object.
const auto *const s_environment = ::testing::AddGlobalTestEnvironment(new GlibTestFramework);

constexpr Platform c_castPlatform = Platform(10);   // a Q240 speaker pair
constexpr Platform c_noCastPlatform = Platform(21); // a Q250 speaker

// A snapshot of a preferences document with the cast feature's and the cast account's keys;
// null texts leave the key out.
CPointer<ToolsPreferencesSnapshot> snapshotWith(const char *enabled, const char *tos, const char *accountState)
{
    // The document text is built by hand: snapshotWith("yes", nullptr, "trial") gives
    // <Enabled>yes</Enabled> in the feature and only <AccountState>trial</AccountState> in the
    // account.
    std::string xml = "<Preferences><Features><Feature id=\"GC4A\">";
    if (enabled) {
        xml += std::string("<Enabled>") + enabled + "</Enabled>";
    }
    xml += "</Feature></Features><Accounts><Account id=\"GC4A\">";
    if (tos) {
        xml += std::string("<TosStatus>") + tos + "</TosStatus>";
    }
    if (accountState) {
        xml += std::string("<AccountState>") + accountState + "</AccountState>";
    }
    xml += "</Account></Accounts></Preferences>";
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
    CPointer<ToolsPreferencesSnapshot> snapshot(tools_preferences_snapshot_new(doc, 1));
    xmlFreeDoc(doc);
    return snapshot;
}

// The decision lines among the log lines (the flash record store logs its reads too).
std::vector<std::string> decisions(const LogLinesCapture &log)
{
    // Keeps only lines with the "GC4A-status" marker that each decision log line carries.
    std::vector<std::string> result;
    for (const std::string &line : log.lines()) {
        if (line.find("GC4A-status") != std::string::npos) {
            result.push_back(line);
        }
    }
    return result;
}

class GoogleCastStatusCheckerTest : public ::testing::Test
{
protected:
    // Each test gets its own temporary directory, and the flash record store's device name points
    // at a file there, so a token written by one test cannot reach another.
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so the buffer has to be writable and the created
        // path is read back from it.
        char pattern[] = "/tmp/cast-status-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        FlashSafeStorage::c_deviceName = m_dir + "/mtd3";
    }

    void TearDown() override
    {
        // The device name is a process-wide static and must be restored; the file is removed first
        // because g_rmdir only removes an empty directory.
        FlashSafeStorage::c_deviceName = FlashSafeStorage::c_defaultDeviceName;
        g_remove((m_dir + "/mtd3").c_str());
        g_rmdir(m_dir.c_str());
    }

    // Writes a fresh record with or without the cast token and stops the test if the write fails;
    // it needs no fixture member, hence static.
    static void setToken(bool present)
    {
        FlashSafeStorage storage;
        if (present) {
            storage.setGc4aAuthToken("token");
        } else {
            storage.clearGc4aAuthToken();
        }
        ASSERT_EQ(FlashSafeStorage::WriteOk, storage.write());
    }

    std::string m_dir;
};

// Every preference row crossed with token present or absent and with a cast and a no-cast
// platform, 12 x 2 x 2 = 48 cases; the system decision depends on the preferences only, the device
// decision also needs the token and hardware support.
TEST_F(GoogleCastStatusCheckerTest, Decisions)
{
    struct Preferences {
        const char *enabled;
        const char *tos;
        const char *accountState;
        bool system;
    };
    // Per this table "yes" and "1" both count as set, "disabled" in any letter case turns casting
    // off, an unknown or absent account state keeps it on, and a missing Enabled or TosStatus key
    // counts as off.
    const Preferences preferences[] = {
        {"yes", "yes", nullptr, true},         {"1", "1", "registered-user", true}, {"yes", "yes", "trial", true},
        {"yes", "yes", "Disabled", false},     {"yes", "yes", "disabled", false},   {"yes", "yes", "DISABLED", false},
        {"yes", "yes", "no-such-state", true}, {"no", "yes", nullptr, false},       {"yes", "no", nullptr, false},
        {"yes", nullptr, nullptr, false},      {nullptr, "yes", nullptr, false},    {nullptr, nullptr, nullptr, false},
    };
    for (const Preferences &p : preferences) {
        CPointer<ToolsPreferencesSnapshot> snapshot = snapshotWith(p.enabled, p.tos, p.accountState);
        for (bool token : {true, false}) {
            setToken(token);
            for (Platform platform : {c_castPlatform, c_noCastPlatform}) {
                // The override lasts for this iteration only, so each pass starts from the
                // platform chosen here.
                ScopedHardwareType hardware(platform);
                const bool supported = platform == c_castPlatform;
                // Guards the table itself: if the two platforms did not differ in cast support,
                // the device expectations below would prove nothing.
                ASSERT_EQ(supported, Hardware::isGoogleCastSupported());
                SCOPED_TRACE(std::string(p.enabled ? p.enabled : "-") + " " + (p.tos ? p.tos : "-") + " " +
                             (p.accountState ? p.accountState : "-") + " token " + std::to_string(token) +
                             " platform " + std::to_string(platform));

                // Separate checkers for the two decisions, so neither starts with flags stored by
                // the other.
                GoogleCastStatusChecker system;
                EXPECT_EQ(p.system, system.determineIfGoogleCastShouldBeActiveOnThisSystem(snapshot.get()));
                GoogleCastStatusChecker device;
                EXPECT_EQ(p.system && token && supported,
                          device.determineIfGoogleCastShouldBeActiveOnThisDevice(snapshot.get()));
                // Reflects the token read during the device decision just made.
                EXPECT_EQ(token, device.isTokenAvailable());
            }
        }
    }
}

// From an empty snapshot and from null alike, the feature and terms flags are set to false and the
// account flag to true, whatever they held before.
TEST_F(GoogleCastStatusCheckerTest, FlagsFromAnEmptyAndFromNoSnapshot)
{
    bool feature = true;
    bool tos = true;
    bool account = false;
    CPointer<ToolsPreferencesSnapshot> empty(tools_preferences_snapshot_new(nullptr, 0));
    GoogleCastStatusChecker::setupFlagsFromPreferences(empty.get(), feature, tos, account);
    EXPECT_FALSE(feature);
    EXPECT_FALSE(tos);
    EXPECT_TRUE(account);

    GoogleCastStatusChecker::setupFlagsFromPreferences(nullptr, feature, tos, account);
    EXPECT_FALSE(feature);
    EXPECT_FALSE(tos);
    EXPECT_TRUE(account);

    setToken(true);
    bool token = false;
    // The token read must leave the second out-parameter alone; 42 shows whether anything was
    // written to it.
    long untouched = 42;
    GoogleCastStatusChecker::setupFlagsFromFlashSafeStorage(token, untouched);
    EXPECT_TRUE(token);
    EXPECT_EQ(42, untouched);
}

// The checker remembers the inputs of its last decision and writes a log line only when they
// differ, so a repeated identical call stays silent.
TEST_F(GoogleCastStatusCheckerTest, LogsOnlyWhenTheInputsChange)
{
    ScopedHardwareType hardware(c_castPlatform);
    setToken(true);
    CPointer<ToolsPreferencesSnapshot> snapshot = snapshotWith("yes", "yes", nullptr);
    GoogleCastStatusChecker checker;
    // Created after the checker, so only lines from the decision calls below are captured.
    LogLinesCapture log;

    EXPECT_TRUE(checker.determineIfGoogleCastShouldBeActiveOnThisDevice(snapshot.get()));
    EXPECT_TRUE(checker.determineIfGoogleCastShouldBeActiveOnThisDevice(snapshot.get()));
    // The device line lists hardware support, feature, terms, token and account flags and the
    // result, each on its own tab-indented line.
    EXPECT_EQ((std::vector<std::string>{"notice GC4A-status of device: \n\thardware-support: 1 \n\tfeature-is-enabled: "
                                        "1 \n\ttos-are-accepted: 1 \n\ttoken-is-available: 1 \n\taccount-enabled: 1 "
                                        "\n\tRESULT: 1"}),
              decisions(log));

    // The system decision shares the stored preference flags: unchanged, it is silent.
    log.clear();
    EXPECT_TRUE(checker.determineIfGoogleCastShouldBeActiveOnThisSystem(snapshot.get()));
    EXPECT_TRUE(decisions(log).empty());
    // A null snapshot keeps the stored flags.
    EXPECT_TRUE(checker.determineIfGoogleCastShouldBeActiveOnThisSystem(nullptr));
    EXPECT_TRUE(decisions(log).empty());

    // A changed account state is logged once.
    CPointer<ToolsPreferencesSnapshot> disabled = snapshotWith("yes", "yes", "Disabled");
    EXPECT_FALSE(checker.determineIfGoogleCastShouldBeActiveOnThisSystem(disabled.get()));
    EXPECT_FALSE(checker.determineIfGoogleCastShouldBeActiveOnThisSystem(disabled.get()));
    EXPECT_EQ((std::vector<std::string>{"notice GC4A-status of system: \n\tfeature-is-enabled: 1 "
                                        "\n\ttos-are-accepted: 1 \n\taccount-enabled: 0 \n\tRESULT: 0"}),
              decisions(log));

    // The token going away is logged by the device decision; hardware support is not compared.
    log.clear();
    setToken(false);
    // Clearing the token changes a device input and so gives exactly one new line.
    EXPECT_FALSE(checker.determineIfGoogleCastShouldBeActiveOnThisDevice(disabled.get()));
    EXPECT_EQ(1u, decisions(log).size());
    EXPECT_FALSE(checker.isTokenAvailable());
    // Assigning to the existing override switches the platform in place; the count stays at one
    // afterwards.
    hardware = c_noCastPlatform;
    EXPECT_FALSE(checker.determineIfGoogleCastShouldBeActiveOnThisDevice(disabled.get()));
    EXPECT_EQ(1u, decisions(log).size());
}

} // namespace
