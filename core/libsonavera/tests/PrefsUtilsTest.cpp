// ctest: sandbox
// Preferences utilities: GObject properties to and from keys, the area resets, and the masked
// printer of the sandbox's own preferences file.
#include "tools/tools_enum_types.h"
#include "tools/tools_prefs_utils.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

using namespace TraceTesting;
using namespace UpnpTesting;

// A small object with one property of every kind the helpers know, and one they do not.
struct TestAccount {
    // The GObject parent comes first, which is what lets the casts in the callbacks below read
    // these fields through a GObject pointer.
    GObject parent_instance;
    // Owned copy, replaced in setProperty and freed in finalize; null until a user is set.
    gchar *user;
    // Holds a value of the enum type installed for the state property.
    gint state;
    gboolean enabled;
    // An int property, a kind the save helper does not handle.
    gint count;
};
struct TestAccountClass {
    GObjectClass parent_class;
};
// Defines test_account_get_type and test_account_parent_class, and needs test_account_class_init
// and test_account_init further down.
G_DEFINE_TYPE(TestAccount, test_account, G_TYPE_OBJECT)

namespace
{

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_USER, PROP_STATE, PROP_ENABLED, PROP_COUNT };

// Only ids installed in test_account_class_init reach here, so the switch needs no default.
void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *)
{
    auto *self = reinterpret_cast<TestAccount *>(object);
    switch (id) {
    case PROP_USER:
        // The old string is freed before the new one is duplicated, so each set keeps exactly one
        // owned copy; a null value leaves user null.
        g_free(self->user);
        self->user = g_value_dup_string(value);
        break;
    case PROP_STATE:
        self->state = g_value_get_enum(value);
        break;
    case PROP_ENABLED:
        self->enabled = g_value_get_boolean(value);
        break;
    case PROP_COUNT:
        self->count = g_value_get_int(value);
        break;
    }
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *)
{
    auto *self = reinterpret_cast<TestAccount *>(object);
    switch (id) {
    case PROP_USER:
        g_value_set_string(value, self->user);
        break;
    case PROP_STATE:
        g_value_set_enum(value, self->state);
        break;
    case PROP_ENABLED:
        g_value_set_boolean(value, self->enabled);
        break;
    case PROP_COUNT:
        g_value_set_int(value, self->count);
        break;
    }
}

// Container path shared by every key in these tests, used with object type Account.
const char c_accounts[] = "/Preferences/Accounts";

// Gives (none) when the getter returns non-zero; otherwise copies the returned string and frees
// it.
std::string valueOf(ToolsPreferencesSnapshot *snapshot, const char *key)
{
    gchar *value = nullptr;
    if (tools_preferences_snapshot_get_value(snapshot, c_accounts, "Account", "TuneIn", key, &value) != 0)
        return "(none)";
    std::string result = value;
    g_free(value);
    return result;
}

ToolsPreferencesSnapshot *snapshotOf(const std::string &text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(doc, 1);
    xmlFreeDoc(doc);
    return snapshot;
}

} // namespace

// Frees the owned user string, then chains up to GObject's finalize.
static void test_account_finalize(GObject *object)
{
    g_free(reinterpret_cast<TestAccount *>(object)->user);
    G_OBJECT_CLASS(test_account_parent_class)->finalize(object);
}

// Installs the accessors and the four properties; count is an int limited to 0..100, and state
// defaults to ACCOUNT_STATE_UNKNOWN.
static void test_account_class_init(TestAccountClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = test_account_finalize;
    g_object_class_install_property(objectClass, PROP_USER,
                                    g_param_spec_string("user", nullptr, nullptr, nullptr, G_PARAM_READWRITE));
    g_object_class_install_property(objectClass, PROP_STATE,
                                    g_param_spec_enum("state", nullptr, nullptr, TYPE_PREFERENCES_ACCOUNT_STATE,
                                                      ACCOUNT_STATE_UNKNOWN, G_PARAM_READWRITE));
    g_object_class_install_property(objectClass, PROP_ENABLED,
                                    g_param_spec_boolean("enabled", nullptr, nullptr, FALSE, G_PARAM_READWRITE));
    g_object_class_install_property(objectClass, PROP_COUNT,
                                    g_param_spec_int("count", nullptr, nullptr, 0, 100, 0, G_PARAM_READWRITE));
}

static void test_account_init(TestAccount *) {}

TEST(PrefsUtils, PropertiesToAndFromKeys)
{
    // count is left at its default 0.
    GObject *account = G_OBJECT(g_object_new(test_account_get_type(), "user", "jo", "state",
                                             ACCOUNT_STATE_REGISTERED_USER, "enabled", TRUE, nullptr));
    // An empty snapshot, built without a document.
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(nullptr, 0);
    const char *properties[] = {"user", "state", "enabled"};
    const char *keys[] = {"User", "State", "Enabled"};
    // A string is saved as it is, an enum by its nick and a boolean as yes, as the three checks
    // below show.
    for (int i = 0; i < 3; ++i)
        tools_prefs_utils_save_property(account, properties[i], snapshot, c_accounts, "Account", "TuneIn", keys[i]);
    EXPECT_EQ(valueOf(snapshot, "User"), "jo");
    EXPECT_EQ(valueOf(snapshot, "State"), "registered-user");
    EXPECT_EQ(valueOf(snapshot, "Enabled"), "yes");

    {
        // Collects messages of this log domain while in scope, so the expected warnings can be
        // checked.
        LogCatcher log("Sonavera:Tools");
        // An int property and a name the class lacks both only log; no key is written for either.
        tools_prefs_utils_save_property(account, "count", snapshot, c_accounts, "Account", "TuneIn", "Count");
        tools_prefs_utils_save_property(account, "missing", snapshot, c_accounts, "Account", "TuneIn", "Missing");
        EXPECT_TRUE(log.saw("Unhandled property type gint"));
        EXPECT_TRUE(log.saw("Can't find property 'missing' on TestAccount"));
        EXPECT_EQ(valueOf(snapshot, "Count"), "(none)");
    }

    // Loading: an unchanged value raises no notification; a missing key reads as none, 0 or false.
    GObject *loaded = G_OBJECT(g_object_new(test_account_get_type(), "enabled", TRUE, nullptr));
    int notifications = 0;
    // Counts every notify emission on loaded into notifications.
    g_signal_connect(loaded, "notify",
                     G_CALLBACK(+[](GObject *, GParamSpec *, gpointer data) { ++*static_cast<int *>(data); }),
                     &notifications);
    EXPECT_TRUE(
        tools_prefs_utils_load_property(loaded, "enabled", snapshot, c_accounts, "Account", "TuneIn", "Enabled"));
    EXPECT_EQ(notifications, 0);
    // user and state change from null and from the default, which gives the two notifications
    // checked next.
    EXPECT_TRUE(tools_prefs_utils_load_property(loaded, "user", snapshot, c_accounts, "Account", "TuneIn", "User"));
    EXPECT_TRUE(tools_prefs_utils_load_property(loaded, "state", snapshot, c_accounts, "Account", "TuneIn", "State"));
    EXPECT_EQ(notifications, 2);
    auto *fields = reinterpret_cast<TestAccount *>(loaded);
    EXPECT_STREQ(fields->user, "jo");
    EXPECT_EQ(fields->state, ACCOUNT_STATE_REGISTERED_USER);

    // The upper-case text DISABLED loads as ACCOUNT_STATE_DISABLED.
    tools_preferences_snapshot_set_value(snapshot, c_accounts, "Account", "TuneIn", "State", "DISABLED");
    EXPECT_TRUE(tools_prefs_utils_load_property(loaded, "state", snapshot, c_accounts, "Account", "TuneIn", "State"));
    EXPECT_EQ(fields->state, ACCOUNT_STATE_DISABLED);
    {
        LogCatcher log("Sonavera:Tools");
        tools_preferences_snapshot_set_value(snapshot, c_accounts, "Account", "TuneIn", "State", "bogus");
        // An unparsable value still returns TRUE, but the state falls back to
        // ACCOUNT_STATE_UNKNOWN and the failure is logged with key and text.
        EXPECT_TRUE(
            tools_prefs_utils_load_property(loaded, "state", snapshot, c_accounts, "Account", "TuneIn", "State"));
        EXPECT_EQ(fields->state, ACCOUNT_STATE_UNKNOWN);
        EXPECT_TRUE(log.saw("tools_prefs_utils_load_property: can't parse value for 'State': bogus"));
    }
    // A missing key returns FALSE and clears the property: the boolean goes to FALSE, the string
    // to null.
    EXPECT_FALSE(tools_prefs_utils_load_property(loaded, "enabled", snapshot, c_accounts, "Account", "TuneIn", "Gone"));
    EXPECT_FALSE(fields->enabled);
    EXPECT_FALSE(tools_prefs_utils_load_property(loaded, "user", snapshot, c_accounts, "Account", "TuneIn", "Gone"));
    EXPECT_EQ(fields->user, nullptr);
    g_object_unref(loaded);
    g_object_unref(account);
    g_object_unref(snapshot);
}

TEST(PrefsUtils, Resets)
{
    // One snapshot holding every area the reset helpers touch: two renderers, four accounts, one
    // storage and one media server.
    ToolsPreferencesSnapshot *snapshot = snapshotOf(
        "<Preferences revision=\"1\"><ZoneConfig><Renderers><Renderer id=\"a\"><Name>A</Name>"
        "<ShareGoogleCastUsageData>yes</ShareGoogleCastUsageData></Renderer><Renderer id=\"b\"><Name>B</Name>"
        "</Renderer></Renderers></ZoneConfig><Accounts><Account id=\"TuneIn\"><User>t</User></Account>"
        "<Account id=\"Spotify\"/><Account id=\"Last.fm\"/><Account id=\"GC4A\"/></Accounts>"
        "<Storages><Storage id=\"s\"/></Storages><MediaServers><DLNAServer id=\"m\"/></MediaServers>"
        "</Preferences>");
    // Resetting music services keeps only the first account and strips the usage-data element from
    // renderer a, leaving renderer b as it was.
    tools_prefs_utils_reset_music_services(snapshot);
    gchar *xml = tools_preferences_snapshot_get_xml(snapshot, FALSE);
    const std::string text = xml;
    g_free(xml);
    EXPECT_NE(text.find("<Accounts><Account id=\"TuneIn\"><User>t</User></Account></Accounts>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<Renderer id=\"a\"><Name>A</Name></Renderer><Renderer id=\"b\"><Name>B</Name></Renderer>"),
              std::string::npos)
        << text;

    // Storages and media servers are still cleared although the call returns 0.
    EXPECT_EQ(tools_prefs_utils_reset_music_resources(snapshot), 0); // the last container was never there
    EXPECT_EQ(tools_preferences_snapshot_has_object(snapshot, PREFS_PATH_STORAGES, "Storage", "s"), 0);
    EXPECT_EQ(tools_preferences_snapshot_has_object(snapshot, PREFS_PATH_MEDIASERVERS, "DLNAServer", "m"), 0);
    // Returns 1 on the first call and 0 on a repeat over the same snapshot.
    EXPECT_EQ(tools_prefs_utils_reset_zone_config(snapshot), 1);
    EXPECT_EQ(tools_prefs_utils_reset_zone_config(snapshot), 0);
    g_object_unref(snapshot);
}

TEST(PrefsUtils, PrinterMasksSecretsAndReindents)
{
    REQUIRE_SANDBOX();
    GString *output = g_string_new("before");
    // With no file, prefs_log leaves the buffer as it was, text already in it included.
    removeTree(PREFS_LOG_FILE);
    prefs_log(output);
    EXPECT_STREQ(output->str, "before");

    g_mkdir_with_parents("/var/sonavera-1.0", 0755);
    // Username, Password and Passphrase text becomes six asterisks whatever its length; other
    // element text is unescaped (&lt; prints as <) while attribute values keep their entities; the
    // XML declaration gives way to a leading newline and each level is indented two spaces more.
    writeFile(PREFS_LOG_FILE, "<?xml version=\"1.0\"?>\n<Preferences revision=\"3\">\n  <Accounts>\n"
                              "    <Account id=\"a&amp;b\"><Username>jo</Username><Password>secret</Password>"
                              "<Note>x &lt; y</Note></Account>\n  </Accounts>\n"
                              "<Network><Passphrase>wifi</Passphrase></Network></Preferences>\n");
    g_string_truncate(output, 0);
    prefs_log(output);
    EXPECT_STREQ(output->str, "\n<Preferences revision=\"3\">\n"
                              "  <Accounts>\n"
                              "    <Account id=\"a&amp;b\">\n"
                              "      <Username>******</Username>\n"
                              "      <Password>******</Password>\n"
                              "      <Note>x < y</Note>\n"
                              "    </Account>\n"
                              "  </Accounts>\n"
                              "  <Network>\n"
                              "    <Passphrase>******</Passphrase>\n"
                              "  </Network>\n"
                              "</Preferences>\n");

    // A parse error stops the printing; what was printed stays.
    writeFile(PREFS_LOG_FILE, "<Preferences><Password>a</Password><Broken");
    // The document without a declaration still opens with a newline, and the elements opened
    // before the error stay unclosed.
    g_string_assign(output, "");
    prefs_log(output);
    EXPECT_STREQ(output->str, "\n<Preferences>\n  <Password>******</Password>\n");
    g_string_free(output, TRUE);
}
