// The account classes on snapshots made from preferences texts: the credential rules, loading with
// one notification per property, the service kinds, state changes that rewrite an account's object,
// expiration dates, and the clean-up of storage accounts.
#include "account/account.h"
#include "account/account_manager.h"
#include "account/aspiro_account.h"
#include "account/service_account.h"
#include "account/service_account_kinds.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <map>
#include <string>

using namespace UpnpTesting;

namespace
{

// Wraps body in a revision-1 Preferences root and parses it with blanks dropped. The libxml
// document is freed as soon as the snapshot is made from it. A parse failure is recorded as a test
// failure, but the snapshot call still runs.
ToolsPreferencesSnapshot *snapshotOf(const std::string &body)
{
    const std::string text = "<?xml version=\"1.0\"?><Preferences revision=\"1\">" + body + "</Preferences>";
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
    EXPECT_NE(doc, nullptr) << text;
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(doc, 1);
    xmlFreeDoc(doc);
    return snapshot;
}

// get_value returns 0 when the object and key exist and hands a new string back through value. Any
// other code gives "(none)", so a removed key and a missing object read the same.
std::string valueOf(ToolsPreferencesSnapshot *snapshot, const char *path, const char *kind, const char *id,
                    const char *key)
{
    gchar *value = nullptr;
    const gint code = tools_preferences_snapshot_get_value(snapshot, path, kind, id, key, &value);
    return code == 0 ? take(value) : "(none)";
}

std::string accountValue(ToolsPreferencesSnapshot *snapshot, const char *id, const char *key)
{
    return valueOf(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, id, key);
}

// Null getter results read as "(none)", so comparisons print something readable.
std::string text(const gchar *value)
{
    return value ? value : "(none)";
}

// Counts the notifications of each property of an object.
struct NotifyCounter {
    // Counts are keyed by the property's name from pspec. The handler is never disconnected and
    // writes into this counter, so the counter has to outlive every notification the object emits.
    explicit NotifyCounter(gpointer object)
    {
        g_signal_connect(object, "notify", G_CALLBACK(+[](GObject *, GParamSpec *pspec, gpointer self) {
                             ++static_cast<NotifyCounter *>(self)->counts[pspec->name];
                         }),
                         this);
    }
    std::map<std::string, int> counts;
};

} // namespace

// A new user name clears the password, so the "secret" set before "alice" is gone. A password set
// after the user name keeps both.
TEST(Account, ANewUserNameDropsThePasswordButNotTheOtherWayRound)
{
    Account *account = account_new("smb://nas/music");
    account_set_password(account, "secret");
    account_set_username(account, "alice");
    EXPECT_EQ(text(account_get_username(account)), "alice");
    EXPECT_EQ(text(account_get_password(account)), "(none)");
    EXPECT_FALSE(account_has_password(account));

    account_set_password(account, "secret");
    EXPECT_TRUE(account_has_username(account));
    EXPECT_TRUE(account_has_password(account));
    // The same user name again keeps the password.
    account_set_username(account, "alice");
    // Setting the same user name again keeps the password.
    EXPECT_EQ(text(account_get_password(account)), "secret");
    // An empty password counts as no password for has_password.
    account_set_password(account, "");
    EXPECT_FALSE(account_has_password(account));
    EXPECT_FALSE(account_uses_email_address_as_username(account));
    EXPECT_FALSE(account_uses_phone_number_as_username(account));
    g_object_unref(account);
}

TEST(Account, TheIdIsSetOnce)
{
    Account *account = account_new("first");
    LogCatcher log("Sonavera:Account");
    // The id is fixed at construction. A second set_id fails its precondition, which is logged as
    // a critical "account->id == NULL", and "first" is kept.
    account_set_id(account, "second");
    EXPECT_TRUE(log.saw("account->id == NULL"));
    EXPECT_EQ(text(account_get_id(account)), "first");
    g_object_unref(account);
}

TEST(Account, LoadNotifiesEachChangedPropertyOnceAndSaveRemovesUnsetKeys)
{
    ToolsPreferencesSnapshot *snapshot = snapshotOf("<Accounts><Account id=\"smb://nas/music\"><Username>bob</Username>"
                                                    "<Password>pw</Password></Account></Accounts>");
    Account *account = account_new("smb://nas/music");
    // The user name is set to something other than the stored "bob", so load changes both
    // properties; each is then notified exactly once.
    account_set_username(account, "someone else");
    NotifyCounter counter(account);
    account_load(account, snapshot);
    EXPECT_EQ(text(account_get_username(account)), "bob");
    EXPECT_EQ(text(account_get_password(account)), "pw");
    EXPECT_EQ(counter.counts, (std::map<std::string, int>{{"password", 1}, {"username", 1}}));

    // Saving with the password unset removes the Password key from the account's object, while
    // Username stays.
    account_set_password(account, nullptr);
    account_save(account, snapshot);
    EXPECT_EQ(accountValue(snapshot, "smb://nas/music", "Username"), "bob");
    EXPECT_EQ(accountValue(snapshot, "smb://nas/music", "Password"), "(none)");

    // A new account's object is made on save.
    Account *other = account_new("smb://nas/films");
    account_set_username(other, "carol");
    account_save(other, snapshot);
    EXPECT_EQ(accountValue(snapshot, "smb://nas/films", "Username"), "carol");
    g_object_unref(other);
    g_object_unref(account);
    g_object_unref(snapshot);
}

TEST(ServiceAccount, SettingTheSameUserNameStillForgetsTheSession)
{
    ToolsPreferencesSnapshot *snapshot =
        snapshotOf("<Accounts><Account id=\"SoundCloud\"><Username>dj</Username><Password>pw</Password>"
                   "<AccountState>registered-user</AccountState><SessionState>can-stream</SessionState>"
                   "<AccountExpirationDate>2030-01-01T00:00:00Z</AccountExpirationDate></Account></Accounts>");
    ServiceAccount *account = SERVICE_ACCOUNT(soundcloud_account_new());
    account_load(ACCOUNT(account), snapshot);
    EXPECT_EQ(service_account_get_session_state(account), SESSION_STATE_CAN_STREAM);
    EXPECT_TRUE(service_account_is_registered_user(account));
    // Loading stored credentials does not count as a change to them.
    EXPECT_FALSE(account->credentials_changed);

    // Unlike a plain account, a service account treats even the same user name as a credential
    // change: the session state returns to unknown, the expiration date is dropped and
    // credentials_changed becomes true, while the password is kept.
    account_set_username(ACCOUNT(account), "dj");
    EXPECT_EQ(service_account_get_session_state(account), SESSION_STATE_UNKNOWN);
    time_t t = 0;
    EXPECT_FALSE(service_account_get_expiration_date(account, &t));
    EXPECT_TRUE(account->credentials_changed);
    EXPECT_EQ(text(account_get_password(ACCOUNT(account))), "pw");
    g_object_unref(account);
    g_object_unref(snapshot);
}

TEST(ServiceAccount, DisablingARegisteredAccountRewritesItsObjectWithTheStateAlone)
{
    ToolsPreferencesSnapshot *snapshot =
        snapshotOf("<Accounts><Account id=\"SoundCloud\"><Username>u</Username><Password>p</Password>"
                   "<AccountState>registered-user</AccountState><SessionState>authenticated</SessionState>"
                   "<AccountExpirationDate>2030-01-01T00:00:00Z</AccountExpirationDate></Account></Accounts>");
    ServiceAccount *account = SERVICE_ACCOUNT(soundcloud_account_new());
    account_load(ACCOUNT(account), snapshot);

    // The counter is attached after load, so only the disablement is counted: one notification
    // each for account state, session state and expiration date. The user name and password are
    // cleared as well.
    NotifyCounter counter(account);
    service_account_set_disabled(account);
    EXPECT_TRUE(service_account_is_disabled(account));
    EXPECT_FALSE(account_has_username(ACCOUNT(account)));
    EXPECT_FALSE(account_has_password(ACCOUNT(account)));
    EXPECT_EQ(counter.counts["account-state"], 1);
    EXPECT_EQ(counter.counts["session-state"], 1);
    EXPECT_EQ(counter.counts["expiration-date"], 1);
    // Already disabled: nothing happens.
    service_account_set_disabled(account);
    EXPECT_EQ(counter.counts["account-state"], 1);

    // After saving, the SoundCloud object holds the AccountState element alone; the user name,
    // password, session state and expiration date are all gone from it.
    account_save(ACCOUNT(account), snapshot);
    const std::string xml = take(tools_preferences_snapshot_get_xml(snapshot, FALSE));
    EXPECT_NE(xml.find("<Account id=\"SoundCloud\"><AccountState>disabled</AccountState></Account>"), std::string::npos)
        << xml;
    g_object_unref(account);
    g_object_unref(snapshot);
}

TEST(ServiceAccount, KindsAndTheirEnabledRules)
{
    // The snapshot holds only features and no accounts, so each kind's account state stays unknown
    // after load; the table gives what each kind answers in that state.
    ToolsPreferencesSnapshot *snapshot =
        snapshotOf("<Features><Feature id=\"Spotify\"><Enabled>yes</Enabled></Feature>"
                   "<Feature id=\"TuneIn\"><Enabled>yes</Enabled></Feature></Features>");
    struct Kind {
        ServiceAccount *account;
        const char *id, *name;
        bool anonymous, enabledWhenUnknown, hasSubscriptionUrl;
    } kinds[] = {
        {SERVICE_ACCOUNT(gc4a_account_new()), "GC4A", "GC4A", true, true, false},
        {SERVICE_ACCOUNT(soundcloud_account_new()), "SoundCloud", "SoundCloud", false, false, false},
        {SERVICE_ACCOUNT(spotify_account_new()), "Spotify", "Spotify", true, true, true},
        {SERVICE_ACCOUNT(tidal_account_new()), "Tidal", "TIDAL", false, false, true},
        {SERVICE_ACCOUNT(tunein_account_new()), "TuneIn", "TuneIn", true, true, false},
    };
    // Every kind becomes enabled and configured on trial, and stops being enabled once disabled,
    // whatever it answered while unknown. In this table enabledWhenUnknown equals anonymous on
    // every row.
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.id);
        account_load(ACCOUNT(kind.account), snapshot);
        EXPECT_EQ(text(account_get_id(ACCOUNT(kind.account))), kind.id);
        EXPECT_EQ(text(service_account_get_service_name(kind.account)), kind.name);
        gchar *name = nullptr;
        // The "service-name" property must equal the getter's value. Tidal's name "TIDAL" differs
        // from its id "Tidal".
        g_object_get(kind.account, "service-name", &name, nullptr);
        EXPECT_EQ(take(name), kind.name);
        EXPECT_EQ(bool(service_account_is_anonymous(kind.account)), kind.anonymous);
        EXPECT_EQ(bool(service_account_is_enabled(kind.account)), kind.enabledWhenUnknown);
        EXPECT_EQ(service_account_get_subscription_url(kind.account, nullptr) != nullptr, kind.hasSubscriptionUrl);
        // Trial and disabled are set on every kind in turn, and they replace the unknown state
        // that load left.
        service_account_set_trial(kind.account);
        EXPECT_TRUE(service_account_is_enabled(kind.account));
        EXPECT_TRUE(service_account_is_configured(kind.account));
        service_account_set_disabled(kind.account);
        EXPECT_FALSE(service_account_is_enabled(kind.account));
    }
    // Spotify's feature is its Connect switch, which is missing; TuneIn takes "Enabled".
    EXPECT_FALSE(service_account_is_feature_enabled(kinds[2].account));
    // kinds[2] and kinds[4] are the Spotify and TuneIn rows of the table. Both have a Feature with
    // Enabled "yes" in the snapshot, yet only TuneIn reads as feature-enabled.
    EXPECT_FALSE(spotify_account_is_connect_feature_enabled(SPOTIFY_ACCOUNT(kinds[2].account)));
    EXPECT_TRUE(service_account_is_feature_enabled(kinds[4].account));
    for (const Kind &kind : kinds)
        g_object_unref(kind.account);
    g_object_unref(snapshot);
}

TEST(ServiceAccount, AspiroValuesLoadAndSaveAsNicksAndAnUnknownNickReadsAsZero)
{
    ToolsPreferencesSnapshot *snapshot =
        snapshotOf("<Accounts><Account id=\"Tidal\"><AccountState>trial</AccountState>"
                   "<HighestSoundQuality>lossless-hd</HighestSoundQuality>"
                   "<SelectedSoundQuality>best-ever</SelectedSoundQuality></Account></Accounts>");
    TidalAccount *tidal = tidal_account_new();
    // "lossless-hd" is a nick and maps to its enum value. "best-ever" is not a nick and reads as
    // unknown, and the absent subscription type reads as unknown too.
    account_load(ACCOUNT(tidal), snapshot);
    EXPECT_EQ(tidal_account_get_highest_sound_quality(tidal), ASPIRO_SOUND_QUALITY_LOSSLESS_HD);
    EXPECT_EQ(tidal_account_get_selected_sound_quality(tidal), ASPIRO_SOUND_QUALITY_UNKNOWN);
    EXPECT_EQ(tidal_account_get_subscription_type(tidal), ASPIRO_SUBSCRIPTION_UNKNOWN);

    tidal_account_set_selected_sound_quality(tidal, ASPIRO_SOUND_QUALITY_HIGH);
    // Saving writes enum values back as their nicks. Values loaded from the text and left
    // unchanged, such as the "trial" state and "lossless-hd", are written back as they were.
    account_save(ACCOUNT(tidal), snapshot);
    EXPECT_EQ(accountValue(snapshot, "Tidal", "SelectedSoundQuality"), "high");
    EXPECT_EQ(accountValue(snapshot, "Tidal", "HighestSoundQuality"), "lossless-hd");
    EXPECT_EQ(accountValue(snapshot, "Tidal", "AccountState"), "trial");
    g_object_unref(tidal);
    g_object_unref(snapshot);
}

TEST(ServiceAccount, ExpirationDates)
{
    // Both dated cases name the same instant, because 07:06:07 at +02:00 is 05:06:07 UTC; both
    // give 1614834367 seconds. Free text and the empty string do not parse.
    const struct {
        const char *date;
        bool parses;
        time_t seconds;
    } cases[] = {
        {"2021-03-04T05:06:07Z", true, 1614834367},
        {"2021-03-04T07:06:07+02:00", true, 1614834367},
        {"next tuesday", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        ServiceAccount *account = SERVICE_ACCOUNT(tunein_account_new());
        g_object_set(account, "expiration-date", c.date, nullptr);
        // t starts at 42, so a failed parse can be seen leaving it untouched.
        time_t t = 42;
        EXPECT_EQ(bool(service_account_get_expiration_date(account, &t)), c.parses) << c.date;
        EXPECT_EQ(t, c.parses ? c.seconds : 42) << c.date;
        g_object_unref(account);
    }
}

TEST(AccountCleanup, StorageAccountsWithoutAReferenceGo)
{
    ToolsPreferencesSnapshot *snapshot =
        snapshotOf("<Accounts><Account id=\"smb://NAS/Music\"/><Account id=\"smb://nas/films\"/>"
                   "<Account id=\"SMB://nas/old\"/><Account id=\"Spotify\"/><Account id=\"smb://nas/mus\"/></Accounts>"
                   "<Storages><Storage id=\"1\"><AccountRef>smb://nas/music/rock</AccountRef></Storage>"
                   "<Storage id=\"2\"><AccountRef>smb://other/x</AccountRef></Storage></Storages>");
    cleanup_unused_smb_accounts(snapshot);
    gchar **ids = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT);
    std::vector<std::string> left;
    for (gchar **id = ids; id && *id; ++id)
        left.push_back(*id);
    g_strfreev(ids);
    // "smb://nas/mus" is a beginning of the reference's text and so counts as referenced.
    EXPECT_EQ(left, (std::vector<std::string>{"smb://NAS/Music", "SMB://nas/old", "Spotify", "smb://nas/mus"}));
    g_object_unref(snapshot);
}
