// Extends Account with account state, session state, expiration date and a feature switch as
// GObject properties, plus a per-kind service name and subscription-address hook. Load reads these
// from the accounts and features sections under the account id and clears credentials_changed. The
// overridden username and password setters forget the session and set that flag, and save then
// removes the stored account entry before the parent writes, storing only the account state back.
// A change of state clears the username, and the query functions derive their answers from the two
// states and the anonymous marker interface.
#define G_LOG_DOMAIN "Sonavera:Account"

#include "account/service_account.h"
#include "tools/tools_prefs_utils.h"

// PROP_0 takes the unused id 0; N_PROPERTIES sizes s_properties.
enum {
    PROP_0,
    PROP_SERVICE_NAME,
    PROP_ACCOUNT_STATE,
    PROP_SESSION_STATE,
    PROP_EXPIRATION_DATE,
    PROP_FEATURE_ENABLED,
    N_PROPERTIES
};

static GParamSpec *s_properties[N_PROPERTIES];

// The interface has no methods and requires ServiceAccount, so it only marks kinds for
// IS_ANONYMOUS_SERVICE_ACCOUNT.
G_DEFINE_INTERFACE(AnonymousServiceAccount, anonymous_service_account, TYPE_SERVICE_ACCOUNT)

static void anonymous_service_account_default_init(AnonymousServiceAccountInterface *) {}

G_DEFINE_TYPE(ServiceAccount, service_account, TYPE_ACCOUNT)

namespace
{

// Like the two setters below, it notifies only when the value really changes.
void setAccountState(ServiceAccount *account, PreferencesAccountState state)
{
    if (account->account_state == state)
        return;
    account->account_state = state;
    g_object_notify_by_pspec(G_OBJECT(account), s_properties[PROP_ACCOUNT_STATE]);
}

void setSessionState(ServiceAccount *account, PreferencesSessionState state)
{
    if (account->session_state == state)
        return;
    account->session_state = state;
    g_object_notify_by_pspec(G_OBJECT(account), s_properties[PROP_SESSION_STATE]);
}

void setExpirationDate(ServiceAccount *account, const gchar *date)
{
    // g_strcmp0 counts NULL equal to NULL, so clearing an already empty date sends nothing.
    if (g_strcmp0(account->expiration_date, date) == 0)
        return;
    g_free(account->expiration_date);
    // The account owns this copy; it is freed on the next change or in finalize.
    account->expiration_date = g_strdup(date);
    g_object_notify_by_pspec(G_OBJECT(account), s_properties[PROP_EXPIRATION_DATE]);
}

// Whatever was known of the session belongs to the earlier credentials.
void forgetSession(ServiceAccount *account)
{
    setSessionState(account, SESSION_STATE_UNKNOWN);
    setExpirationDate(account, nullptr);
    // Stays set until the next load, and makes save drop the stored entry.
    account->credentials_changed = TRUE;
}

void changeState(ServiceAccount *account, PreferencesAccountState state)
{
    g_return_if_fail(IS_SERVICE_ACCOUNT(account));
    // Returning here keeps the username when the state does not change.
    if (account->account_state == state)
        return;
    // Freezing lets the username and state notifications go out together at thaw.
    g_object_freeze_notify(G_OBJECT(account));
    account_set_username(ACCOUNT(account), nullptr);
    setAccountState(account, state);
    g_object_thaw_notify(G_OBJECT(account));
}

} // namespace

// The parent stores the username first, then the session is forgotten; freezing sends all
// resulting notifications at once.
static void service_account_real_set_username(Account *base, const gchar *username)
{
    ServiceAccount *account = SERVICE_ACCOUNT(base);
    g_object_freeze_notify(G_OBJECT(account));
    ACCOUNT_CLASS(service_account_parent_class)->set_username(base, username);
    forgetSession(account);
    g_object_thaw_notify(G_OBJECT(account));
}

// Same steps as for the username.
static void service_account_real_set_password(Account *base, const gchar *password)
{
    ServiceAccount *account = SERVICE_ACCOUNT(base);
    g_object_freeze_notify(G_OBJECT(account));
    ACCOUNT_CLASS(service_account_parent_class)->set_password(base, password);
    forgetSession(account);
    g_object_thaw_notify(G_OBJECT(account));
}

static void service_account_real_load(Account *base, ToolsPreferencesSnapshot *snapshot)
{
    ServiceAccount *account = SERVICE_ACCOUNT(base);
    GObject *object = G_OBJECT(account);
    g_object_freeze_notify(object);
    // The parent loads the credentials first; the feature switch comes from the features section,
    // the other three values from the accounts section.
    ACCOUNT_CLASS(service_account_parent_class)->load(base, snapshot);
    tools_prefs_utils_load_property(object, "feature-enabled", snapshot, PREFS_PATH_FEATURES, PREFS_OBJECT_FEATURE,
                                    base->id, "Enabled");
    tools_prefs_utils_load_property(object, "account-state", snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT,
                                    base->id, "AccountState");
    tools_prefs_utils_load_property(object, "session-state", snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT,
                                    base->id, "SessionState");
    tools_prefs_utils_load_property(object, "expiration-date", snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT,
                                    base->id, "AccountExpirationDate");
    // Cleared last, so the values just loaded count as matching the stored ones.
    account->credentials_changed = FALSE;
    g_object_thaw_notify(object);
}

static void service_account_real_save(Account *base, ToolsPreferencesSnapshot *snapshot)
{
    ServiceAccount *account = SERVICE_ACCOUNT(base);
    // Nothing stored for the earlier credentials (session, expiry, subscription) may survive.
    if (account->credentials_changed)
        tools_preferences_snapshot_remove_child(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, base->id);
    // Runs after the removal so the parent writes into the emptied entry.
    ACCOUNT_CLASS(service_account_parent_class)->save(base, snapshot);
    // Of the loaded values only the account state is written here; session state, expiration date
    // and feature switch are only read.
    tools_prefs_utils_save_property(G_OBJECT(account), "account-state", snapshot, PREFS_PATH_ACCOUNTS,
                                    PREFS_OBJECT_ACCOUNT, base->id, "AccountState");
}

// service-name has no case because it is read-only, so GObject rejects writes before they get
// here.
static void service_account_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    ServiceAccount *account = SERVICE_ACCOUNT(object);
    switch (id) {
    case PROP_ACCOUNT_STATE:
        setAccountState(account, static_cast<PreferencesAccountState>(g_value_get_enum(value)));
        break;
    case PROP_SESSION_STATE:
        setSessionState(account, static_cast<PreferencesSessionState>(g_value_get_enum(value)));
        break;
    case PROP_EXPIRATION_DATE:
        setExpirationDate(account, g_value_get_string(value));
        break;
    case PROP_FEATURE_ENABLED:
        // Notifies only when the switch actually changes.
        if (account->feature_enabled != g_value_get_boolean(value)) {
            account->feature_enabled = g_value_get_boolean(value);
            g_object_notify_by_pspec(object, pspec);
        }
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void service_account_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    ServiceAccount *account = SERVICE_ACCOUNT(object);
    switch (id) {
    case PROP_SERVICE_NAME:
        // The name comes from the class, so every account of one kind reports the same one.
        g_value_set_string(value, SERVICE_ACCOUNT_GET_CLASS(account)->service_name);
        break;
    case PROP_ACCOUNT_STATE:
        g_value_set_enum(value, account->account_state);
        break;
    case PROP_SESSION_STATE:
        g_value_set_enum(value, account->session_state);
        break;
    case PROP_EXPIRATION_DATE:
        g_value_set_string(value, account->expiration_date);
        break;
    case PROP_FEATURE_ENABLED:
        g_value_set_boolean(value, account->feature_enabled);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void service_account_finalize(GObject *object)
{
    // Frees the date copy made by setExpirationDate before the parent finalizes.
    g_free(SERVICE_ACCOUNT(object)->expiration_date);
    G_OBJECT_CLASS(service_account_parent_class)->finalize(object);
}

static void service_account_class_init(ServiceAccountClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = service_account_set_property;
    objectClass->get_property = service_account_get_property;
    objectClass->finalize = service_account_finalize;
    AccountClass *accountClass = ACCOUNT_CLASS(klass);
    accountClass->set_username = service_account_real_set_username;
    accountClass->set_password = service_account_real_set_password;
    accountClass->load = service_account_real_load;
    accountClass->save = service_account_real_save;
    // NULL defaults: a kind without its own values has no service name and no subscription
    // address.
    klass->service_name = nullptr;
    klass->subscription_url = nullptr;
    const auto readWrite = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    s_properties[PROP_SERVICE_NAME] =
        g_param_spec_string("service-name", "Service name", "The service's name", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
    s_properties[PROP_ACCOUNT_STATE] =
        g_param_spec_enum("account-state", "Account state", "The state of the account", TYPE_PREFERENCES_ACCOUNT_STATE,
                          ACCOUNT_STATE_UNKNOWN, readWrite);
    s_properties[PROP_SESSION_STATE] =
        g_param_spec_enum("session-state", "Session state", "The state of the session", TYPE_PREFERENCES_SESSION_STATE,
                          SESSION_STATE_UNKNOWN, readWrite);
    // Kept as text; only service_account_get_expiration_date parses it.
    s_properties[PROP_EXPIRATION_DATE] =
        g_param_spec_string("expiration-date", "Expiration date", "ISO 8601 date and time", nullptr, readWrite);
    s_properties[PROP_FEATURE_ENABLED] =
        g_param_spec_boolean("feature-enabled", "Feature enabled", "The service's feature switch", FALSE, readWrite);
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);
}

static void service_account_init(ServiceAccount *) {}

extern "C" {

const gchar *service_account_get_service_name(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), NULL);
    return SERVICE_ACCOUNT_GET_CLASS(account)->service_name;
}

gboolean service_account_is_anonymous(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    // True when the object's type implements the marker interface.
    return IS_ANONYMOUS_SERVICE_ACCOUNT(account);
}

PreferencesAccountState service_account_get_account_state(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), ACCOUNT_STATE_UNKNOWN);
    return account->account_state;
}

PreferencesSessionState service_account_get_session_state(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), SESSION_STATE_UNKNOWN);
    return account->session_state;
}

gboolean service_account_is_trial(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    return account->account_state == ACCOUNT_STATE_TRIAL;
}

gboolean service_account_is_registered_user(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    return account->account_state == ACCOUNT_STATE_REGISTERED_USER;
}

gboolean service_account_is_configured(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    // Configured means trial or registered user; unknown and disabled are not.
    return account->account_state == ACCOUNT_STATE_TRIAL || account->account_state == ACCOUNT_STATE_REGISTERED_USER;
}

gboolean service_account_is_disabled(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    return account->account_state == ACCOUNT_STATE_DISABLED;
}

gboolean service_account_is_invalid(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    return account->session_state == SESSION_STATE_INVALID;
}

// Anonymous kinds count as enabled unless disabled, even when the state is unknown; other kinds
// need to be configured. Example: unknown state gives TRUE for an anonymous kind and FALSE
// otherwise.
gboolean service_account_is_enabled(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    if (IS_ANONYMOUS_SERVICE_ACCOUNT(account))
        return !service_account_is_disabled(account);
    return service_account_is_configured(account);
}

gboolean service_account_is_feature_enabled(ServiceAccount *account)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    return account->feature_enabled;
}

// On any FALSE return *t is left untouched.
gboolean service_account_get_expiration_date(ServiceAccount *account, time_t *t)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), FALSE);
    g_return_val_if_fail(t != NULL, FALSE);
    if (!account->expiration_date)
        return FALSE;
    // With no default time zone given, a text without an offset does not parse. Example:
    // "2030-01-01T00:00:00Z" gives 1893456000.
    GDateTime *date = g_date_time_new_from_iso8601(account->expiration_date, nullptr);
    if (!date)
        return FALSE;
    *t = static_cast<time_t>(g_date_time_to_unix(date));
    g_date_time_unref(date);
    g_debug("%s: %s -> %ld", "service_account_get_expiration_date", account->expiration_date, static_cast<long>(*t));
    return TRUE;
}

const gchar *service_account_get_subscription_url(ServiceAccount *account, const gchar *argument)
{
    g_return_val_if_fail(IS_SERVICE_ACCOUNT(account), NULL);
    ServiceAccountClass *klass = SERVICE_ACCOUNT_GET_CLASS(account);
    // Kinds that set no hook get NULL.
    return klass->subscription_url ? klass->subscription_url(account, argument) : nullptr;
}

// changeState checks the type; these three setters differ only in the target state.
void service_account_set_disabled(ServiceAccount *account)
{
    changeState(account, ACCOUNT_STATE_DISABLED);
}

void service_account_set_trial(ServiceAccount *account)
{
    changeState(account, ACCOUNT_STATE_TRIAL);
}

void service_account_set_registered_user(ServiceAccount *account)
{
    changeState(account, ACCOUNT_STATE_REGISTERED_USER);
}

} // extern "C"
