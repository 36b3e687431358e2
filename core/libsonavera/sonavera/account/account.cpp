// Keeps one account (an id, a user name and a password) as a GObject whose three strings it owns.
// The public setters, load and save dispatch through class slots, so a subclass can replace them.
// The base setters store a copy and notify only on a real change, and a new user name drops the
// password. Load reads the "Username" and "Password" keys of the account's object in a preferences
// snapshot with notifications frozen, and save adds that object and writes both keys.
#define G_LOG_DOMAIN "Sonavera:Account"

#include "account/account.h"

// PROP_0 fills id 0, which GObject does not use for properties; N_PROPERTIES sizes the spec table.
enum { PROP_0, PROP_ID, PROP_USERNAME, PROP_PASSWORD, N_PROPERTIES };

// Filled in class_init and used to notify by spec, which avoids a lookup by name on every change.
static GParamSpec *s_properties[N_PROPERTIES];

G_DEFINE_TYPE(Account, account, G_TYPE_OBJECT)

namespace
{

// Replaces *field with a copy of value and notifies; false when both are equal (two unset count
// as equal).
bool replaceText(Account *account, gchar **field, const gchar *value, GParamSpec *property)
{
    // g_strcmp0 counts two NULLs as equal, but NULL and "" as different, so setting "" over an
    // unset field notifies.
    if (g_strcmp0(*field, value) == 0)
        return false;
    // If value were the same pointer as *field, the comparison above would already have returned,
    // so freeing first never frees value.
    g_free(*field);
    *field = g_strdup(value);
    g_object_notify_by_pspec(G_OBJECT(account), property);
    return true;
}

// A failed get clears the field rather than keeping its old value, so a key missing from the
// snapshot unsets what was there, and any text the get still handed back is freed unused.
void loadText(Account *account, ToolsPreferencesSnapshot *snapshot, const gchar *key, gchar **field,
              GParamSpec *property)
{
    gchar *value = nullptr;
    if (tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, account->id, key,
                                             &value) != 0) {
        g_free(value);
        value = nullptr;
    }
    replaceText(account, field, value, property);
    g_free(value);
}

} // namespace

static void account_real_set_username(Account *account, const gchar *username)
{
    // An unchanged user name returns here and keeps the password: setting "bob" while "bob" is set
    // changes nothing.
    if (!replaceText(account, &account->username, username, s_properties[PROP_USERNAME]))
        return;
    // Credentials belong together: a password never outlives the user name it was given for.
    if (account->password) {
        // The password is notified only when one was actually dropped.
        g_clear_pointer(&account->password, g_free);
        g_object_notify_by_pspec(G_OBJECT(account), s_properties[PROP_PASSWORD]);
    }
}

static void account_real_set_password(Account *account, const gchar *password)
{
    replaceText(account, &account->password, password, s_properties[PROP_PASSWORD]);
}

static void account_real_load(Account *account, ToolsPreferencesSnapshot *snapshot)
{
    // Loading goes through replaceText and not the set_username slot, so a loaded user name does
    // not clear the password; the password is read second anyway.
    loadText(account, snapshot, "Username", &account->username, s_properties[PROP_USERNAME]);
    loadText(account, snapshot, "Password", &account->password, s_properties[PROP_PASSWORD]);
}

static void account_real_save(Account *account, ToolsPreferencesSnapshot *snapshot)
{
    // The child object for this id must exist before its values can be set.
    const gint added =
        tools_preferences_snapshot_add_child(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, account->id);
    // 2: the object is there already, which is what is wanted.
    if (added != 0 && added != 2) {
        // With no object to write into, neither value is saved.
        g_warning("%s: add-child failed for '%s' '%s' '%s' ??", "account_real_save", PREFS_PATH_ACCOUNTS,
                  PREFS_OBJECT_ACCOUNT, account->id);
        return;
    }
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, account->id, "Username",
                                         account->username);
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, account->id, "Password",
                                         account->password);
}

static void account_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    Account *account = ACCOUNT(object);
    switch (id) {
    case PROP_ID:
        // Setting the property goes through account_set_id, so the set-once rule also holds for
        // g_object_set; account_new sets it at construction.
        account_set_id(account, g_value_get_string(value));
        break;
    case PROP_USERNAME:
        // Going through the public setter keeps property sets on the class slot, so subclass
        // overrides and the password drop apply here too.
        account_set_username(account, g_value_get_string(value));
        break;
    case PROP_PASSWORD:
        account_set_password(account, g_value_get_string(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void account_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    Account *account = ACCOUNT(object);
    switch (id) {
    case PROP_ID:
        g_value_set_string(value, account->id);
        break;
    case PROP_USERNAME:
        g_value_set_string(value, account->username);
        break;
    case PROP_PASSWORD:
        g_value_set_string(value, account->password);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void account_finalize(GObject *object)
{
    Account *account = ACCOUNT(object);
    // The three strings are owned copies made by g_strdup.
    g_free(account->id);
    g_free(account->username);
    g_free(account->password);
    G_OBJECT_CLASS(account_parent_class)->finalize(object);
}

static void account_class_init(AccountClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = account_set_property;
    objectClass->get_property = account_get_property;
    objectClass->finalize = account_finalize;
    // Base accounts use neither form; a subclass can set these bits in its own class_init.
    klass->uses_email_address_as_username = FALSE;
    klass->uses_phone_number_as_username = FALSE;
    klass->set_username = account_real_set_username;
    klass->set_password = account_real_set_password;
    klass->load = account_real_load;
    klass->save = account_real_save;
    // STATIC_STRINGS is allowed because the names and blurbs are literals that live for the whole
    // program.
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    s_properties[PROP_ID] = g_param_spec_string("id", "Id", "The account's id", nullptr, flags);
    s_properties[PROP_USERNAME] = g_param_spec_string("username", "Username", "The user name", nullptr, flags);
    s_properties[PROP_PASSWORD] = g_param_spec_string("password", "Password", "The password", nullptr, flags);
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);
}

static void account_init(Account *) {}

extern "C" {

Account *account_new(const gchar *id)
{
    g_return_val_if_fail(id != NULL, NULL);
    // The id goes in as a construct property, which ends in account_set_id.
    return ACCOUNT(g_object_new(TYPE_ACCOUNT, "id", id, nullptr));
}

void account_set_id(Account *account, const gchar *id)
{
    g_return_if_fail(IS_ACCOUNT(account));
    g_return_if_fail(id != NULL);
    // A second id is refused with a critical warning, and the first one stays.
    g_return_if_fail(account->id == NULL);
    account->id = g_strdup(id);
    g_object_notify_by_pspec(G_OBJECT(account), s_properties[PROP_ID]);
}

const gchar *account_get_id(Account *account)
{
    g_return_val_if_fail(IS_ACCOUNT(account), NULL);
    return account->id;
}

const gchar *account_get_username(Account *account)
{
    g_return_val_if_fail(IS_ACCOUNT(account), NULL);
    return account->username;
}

const gchar *account_get_password(Account *account)
{
    g_return_val_if_fail(IS_ACCOUNT(account), NULL);
    return account->password;
}

gboolean account_has_username(Account *account)
{
    g_return_val_if_fail(IS_ACCOUNT(account), FALSE);
    // An empty string counts as no user name, unlike in the getter, which returns it.
    return account->username && *account->username;
}

gboolean account_has_password(Account *account)
{
    g_return_val_if_fail(IS_ACCOUNT(account), FALSE);
    return account->password && *account->password;
}

void account_set_username(Account *account, const gchar *username)
{
    g_return_if_fail(IS_ACCOUNT(account));
    // Dispatches to the class slot, which is account_real_set_username unless a subclass replaced
    // it.
    ACCOUNT_GET_CLASS(account)->set_username(account, username);
}

void account_set_password(Account *account, const gchar *password)
{
    g_return_if_fail(IS_ACCOUNT(account));
    ACCOUNT_GET_CLASS(account)->set_password(account, password);
}

void account_load(Account *account, ToolsPreferencesSnapshot *snapshot)
{
    g_return_if_fail(IS_ACCOUNT(account));
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    // While frozen, GObject queues notifications and merges repeats, so each changed property is
    // notified once at the thaw.
    g_object_freeze_notify(G_OBJECT(account));
    ACCOUNT_GET_CLASS(account)->load(account, snapshot);
    g_object_thaw_notify(G_OBJECT(account));
}

void account_save(Account *account, ToolsPreferencesSnapshot *snapshot)
{
    g_return_if_fail(IS_ACCOUNT(account));
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    ACCOUNT_GET_CLASS(account)->save(account, snapshot);
}

gboolean account_uses_email_address_as_username(Account *account)
{
    g_return_val_if_fail(IS_ACCOUNT(account), FALSE);
    // A per-class flag: every instance of one class gives the same answer.
    return ACCOUNT_GET_CLASS(account)->uses_email_address_as_username;
}

gboolean account_uses_phone_number_as_username(Account *account)
{
    g_return_val_if_fail(IS_ACCOUNT(account), FALSE);
    return ACCOUNT_GET_CLASS(account)->uses_phone_number_as_username;
}

} // extern "C"
