// ctest: net
// The account manager against the stand-in configuration service (testing/config-service), found
// through the stub discovery plug-in on the sandbox's private loopback: one rebuild and one "synced"
// per change of the accounts, and which storage account covers a share path (of nested share roots
// the innermost, whatever order the table keeps them in).
#include "account/account_manager.h"
#include "tools/tools_config_service_discovery.h"
#include "tools/tools_config_service_proxy.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace TraceTesting;
using namespace UpnpTesting;

namespace
{

const char c_document[] = "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><Accounts>"
                          "<Account id=\"smb://s/a\"><Username>outer</Username><Password>o</Password></Account>"
                          "<Account id=\"smb://s/a/b\"><Username>inner</Username><Password>i</Password></Account>"
                          "<Account id=\"Spotify\"><AccountState>trial</AccountState></Account>"
                          "<Account id=\"smb://s\"><Username>server</Username></Account>"
                          "<Account id=\"smb://s/a/b/c\"><Username>deep</Username></Account>"
                          "</Accounts></Preferences>\n";

class AccountManagerTest : public StandInDocumentTest
{
protected:
    void SetUp() override
    {
        ConfigServiceClientTest::SetUp();
        // SetUp returns early at each stage that stopped or failed, which leaves m_manager null;
        // TearDown checks for that before unreffing.
        if (setUpStopped())
            return;
        startStandIn(c_document, 4);
        if (HasFatalFailure())
            return;
        // The manager is built on the proxy the stub discovery found, and its "synced" handler is
        // connected before the main loop runs again, so the rebuild from the initial document is
        // counted; the tests wait for it as m_synced == 1.
        m_manager = account_manager_new(tools_config_service_discovery_get_proxy(m_discovery));
        // The unary + turns the capture-less lambda into a plain function pointer for G_CALLBACK;
        // it increments the int passed as user data, m_synced.
        g_signal_connect(m_manager, "synced",
                         G_CALLBACK(+[](AccountManager *, gpointer count) { ++*static_cast<int *>(count); }),
                         &m_synced);
    }
    void TearDown() override
    {
        if (m_manager)
            g_object_unref(m_manager);
        StandInDocumentTest::TearDown();
    }

    std::string storageAccount(const char *path)
    {
        const gchar *id = account_manager_get_storage_account(m_manager, path);
        // A null id, meaning no account covers the path, becomes "(none)" so EXPECT_EQ can compare
        // it with the table's strings.
        return id ? id : "(none)";
    }

    AccountManager *m_manager = nullptr;
    int m_synced = 0;
};

} // namespace

TEST_F(AccountManagerTest, RebuildsOncePerChangeOfTheAccounts)
{
    // The first "synced" comes from loading the initial document; every later count is measured
    // from this 1.
    ASSERT_TRUE(waitFor([&] { return m_synced == 1; }));
    EXPECT_STREQ(account_manager_get_username(m_manager, "smb://s/a"), "outer");
    EXPECT_STREQ(account_manager_get_password(m_manager, "smb://s/a/b"), "i");
    EXPECT_TRUE(account_manager_has_username(m_manager, "smb://s/a"));
    EXPECT_FALSE(account_manager_has_password(m_manager, "Spotify"));
    EXPECT_FALSE(account_manager_has_username(m_manager, "smb://unknown"));
    EXPECT_EQ(account_manager_get_username(m_manager, "smb://unknown"), nullptr);

    // A change elsewhere rebuilds nothing.
    ASSERT_TRUE(m_standIn->command("change 5 /Preferences/ZoneConfig"));
    // A fixed 300 ms wait, because the absence of a rebuild cannot be waited for; m_synced must
    // still be 1 afterwards.
    spin(300);
    EXPECT_EQ(m_synced, 1);

    // A new account stored by another client: one rebuild, one "synced".
    const std::string changed = std::string(c_document)
                                    .replace(std::string(c_document).find("</Accounts>"), 0,
                                             "<Account id=\"smb://t/x\"><Username>new</Username></Account>");
    writeFile("/tmp/document2.xml", changed);
    ASSERT_TRUE(m_standIn->command("document /tmp/document2.xml"));
    ASSERT_TRUE(m_standIn->command("change 6 /Preferences/Accounts"));
    ASSERT_TRUE(waitFor([&] { return m_synced == 2; }));
    // After reaching 2, a further 300 ms shows the one change caused no second rebuild.
    spin(300);
    EXPECT_EQ(m_synced, 2);
    EXPECT_STREQ(account_manager_get_username(m_manager, "smb://t/x"), "new");

    // The features count too.
    ASSERT_TRUE(m_standIn->command("change 7 /Preferences/Features/Feature"));
    // A change under /Preferences/Features rebuilds too, unlike the ZoneConfig change earlier.
    ASSERT_TRUE(waitFor([&] { return m_synced == 3; }));
    spin(300);
    EXPECT_EQ(m_synced, 3);
}

TEST_F(AccountManagerTest, TheInnermostShareRootHoldsThePath)
{
    ASSERT_TRUE(waitFor([&] { return m_synced == 1; }));
    const struct {
        const char *path, *account;
    } cases[] = {
        // clang-format off
        {"smb://s/a",             "smb://s/a"},
        {"smb://s/a/x/y.flac",    "smb://s/a"},
        {"smb://s/a/b",           "smb://s/a/b"},
        {"smb://s/a/b/x",         "smb://s/a/b"},
        {"smb://S/A/B/x",         "smb://s/a/b"},
        {"smb://s/a/b/c/d",       "smb://s/a/b/c"},
        {"smb://s/a/bc",          "smb://s/a"},
        {"smb://s/ab",            "smb://s"},
        // Dot segments are resolved before the roots are compared.
        {"smb://s/a/../b",        "smb://s"},
        {"smb://s/a/b/../x",      "smb://s/a"},
        {"smb://s/a/b/%2e%2e/x",  "smb://s/a"},
        {"smb://s2/a",            "(none)"},
        {"smb://t/a",             "(none)"},
        // clang-format on
    };
    for (const auto &c : cases)
        EXPECT_EQ(storageAccount(c.path), c.account) << c.path;
}

TEST_F(AccountManagerTest, CreatedAccountsAreSavedIntoASnapshot)
{
    ASSERT_TRUE(waitFor([&] { return m_synced == 1; }));
    // Creating returns the account's id string; the second creation below returns the same
    // pointer, not just equal text.
    const gchar *id = account_manager_create_account(m_manager, "smb://s/c");
    EXPECT_STREQ(id, "smb://s/c");
    // A second creation answers the stored account.
    EXPECT_EQ(account_manager_create_account(m_manager, "smb://s/c"), id);
    account_manager_set_username(m_manager, "smb://s/c", "user");
    account_manager_set_password(m_manager, "smb://s/c", "word");
    account_manager_set_username(m_manager, "smb://nowhere", "ignored");

    // The snapshot comes from the proxy and is released with g_object_unref at the end. Saving
    // writes the manager's accounts into it, and get_value returns 0 when it finds the created
    // account's Password.
    ToolsPreferencesSnapshot *snapshot =
        tools_config_service_proxy_get_snapshot(tools_config_service_discovery_get_proxy(m_discovery));
    ASSERT_NE(snapshot, nullptr);
    account_manager_save(m_manager, snapshot);
    gchar *value = nullptr;
    ASSERT_EQ(tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, "smb://s/c",
                                                   "Password", &value),
              0);
    EXPECT_EQ(take(value), "word");
    EXPECT_EQ(
        tools_preferences_snapshot_has_object(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, "smb://nowhere"), 0);
    g_object_unref(snapshot);
}
