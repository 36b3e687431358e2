#define G_LOG_DOMAIN "Sonavera:Account"

#include "account/account_manager.h"
#include "tools/tools_uri.h"

#include <cstring>

enum { PROP_0, PROP_CONTEXT, N_PROPERTIES };
enum { SIGNAL_SYNCED, N_SIGNALS };

static GParamSpec *s_properties[N_PROPERTIES];
static guint s_signals[N_SIGNALS];

G_DEFINE_TYPE(AccountManager, account_manager, G_TYPE_OBJECT)

namespace
{

// Runs as the do_synced callback with the manager as data. The whole table is dropped and rebuilt,
// so accounts added by create_account but not saved are gone, and strings the getters returned
// earlier may be freed with their accounts.
void rebuild(ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *snapshot, gpointer data)
{
    AccountManager *manager = ACCOUNT_MANAGER(data);
    // An unreadable copy tells nothing about the accounts: keep the table as it is.
    if (!snapshot)
        return;
    g_hash_table_remove_all(manager->accounts);
    gchar **ids = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT);
    // A NULL id array is handled as empty, and empty ids are skipped.
    for (gchar **id = ids; id && *id; ++id) {
        if (!**id)
            continue;
        Account *account = account_new(*id);
        account_load(account, snapshot);
        // Replace rather than insert, so on a duplicate id the key moves to the new account's own
        // id; insert would keep the old key, which points into the account being unreffed.
        g_hash_table_replace(manager->accounts, account->id, account);
    }
    g_strfreev(ids);
    // Emitted after every rebuild from a readable snapshot, even when nothing changed.
    g_signal_emit(manager, s_signals[SIGNAL_SYNCED], 0);
}

void queueRebuild(AccountManager *manager)
{
    // The extra reference keeps the manager alive until the queued callback has run, and
    // g_object_unref as the destroy notify releases it afterwards.
    tools_config_service_proxy_do_synced(manager->context, rebuild, g_object_ref(manager), g_object_unref);
}

void onPreferencesChanged(ToolsConfigServiceProxy *, const gchar *path, gpointer data)
{
    // A change at either the accounts or the features node queues a full rebuild; any other path
    // is ignored.
    if (tools_preferences_snapshot_test_node_change(path, PREFS_PATH_ACCOUNTS) ||
        tools_preferences_snapshot_test_node_change(path, PREFS_PATH_FEATURES))
        queueRebuild(ACCOUNT_MANAGER(data));
}

Account *lookup(AccountManager *manager, const gchar *id)
{
    return static_cast<Account *>(g_hash_table_lookup(manager->accounts, id));
}

} // namespace

static void account_manager_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    AccountManager *manager = ACCOUNT_MANAGER(object);
    switch (id) {
    case PROP_CONTEXT: {
        gpointer context = g_value_get_object(value);
        // A NULL context is skipped, which leaves a manager made by g_object_new without one
        // inert: constructed connects nothing.
        if (!context)
            break;
        // Only one context is ever taken; the manager holds its own reference to it.
        g_return_if_fail(manager->context == NULL);
        manager->context = TOOLS_CONFIG_SERVICE_PROXY(g_object_ref(context));
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void account_manager_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    switch (id) {
    case PROP_CONTEXT:
        g_value_set_object(value, ACCOUNT_MANAGER(object)->context);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void account_manager_constructed(GObject *object)
{
    // The parent runs first; then the manager connects and syncs only if it has a context.
    G_OBJECT_CLASS(account_manager_parent_class)->constructed(object);
    AccountManager *manager = ACCOUNT_MANAGER(object);
    if (!manager->context)
        return;
    // The handler id is kept so that dispose can disconnect it.
    manager->preferences_changed_handler =
        g_signal_connect(manager->context, "preferences-changed", G_CALLBACK(onPreferencesChanged), manager);
    queueRebuild(manager);
}

static void account_manager_dispose(GObject *object)
{
    AccountManager *manager = ACCOUNT_MANAGER(object);
    // Disconnecting in dispose stops callbacks into a dying manager; zeroing the id makes a second
    // dispose a no-op.
    if (manager->context && manager->preferences_changed_handler)
        g_signal_handler_disconnect(manager->context, manager->preferences_changed_handler);
    manager->preferences_changed_handler = 0;
    G_OBJECT_CLASS(account_manager_parent_class)->dispose(object);
}

static void account_manager_finalize(GObject *object)
{
    AccountManager *manager = ACCOUNT_MANAGER(object);
    g_clear_object(&manager->context);
    // Destroying the table unrefs every account through the value destroy function.
    g_hash_table_unref(manager->accounts);
    G_OBJECT_CLASS(account_manager_parent_class)->finalize(object);
}

static void account_manager_class_init(AccountManagerClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = account_manager_set_property;
    objectClass->get_property = account_manager_get_property;
    objectClass->constructed = account_manager_constructed;
    objectClass->dispose = account_manager_dispose;
    objectClass->finalize = account_manager_finalize;
    // Construct-only: the client is fixed for the manager's lifetime.
    s_properties[PROP_CONTEXT] = g_param_spec_object(
        "context", "Context", "The configuration-service client", TOOLS_TYPE_CONFIG_SERVICE_PROXY,
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);
    s_signals[SIGNAL_SYNCED] =
        g_signal_new("synced", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                     G_STRUCT_OFFSET(AccountManagerClass, synced), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

// Each value holds one reference to its account, dropped by g_object_unref on removal or
// replacement.
static void account_manager_init(AccountManager *manager)
{
    // Keys are the accounts' own id texts, which live as long as the accounts.
    manager->accounts = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_object_unref);
}

extern "C" {

AccountManager *account_manager_new(ToolsConfigServiceProxy *context)
{
    // A context is required here, so managers made through this function always sync.
    g_return_val_if_fail(TOOLS_IS_CONFIG_SERVICE_PROXY(context), NULL);
    return ACCOUNT_MANAGER(g_object_new(TYPE_ACCOUNT_MANAGER, "context", context, nullptr));
}

void account_manager_save(AccountManager *manager, ToolsPreferencesSnapshot *snapshot)
{
    g_return_if_fail(IS_ACCOUNT_MANAGER(manager));
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    GHashTableIter iter;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, manager->accounts);
    // Accounts are saved in table order, and a failed add-child in account_save skips only that
    // one account.
    while (g_hash_table_iter_next(&iter, nullptr, &value))
        account_save(ACCOUNT(value), snapshot);
}

// The result is one of the table's keys, so it points into an account and lasts only until the
// next rebuild or removal; it is NULL when no root matches, an empty table included.
const gchar *account_manager_get_storage_account(AccountManager *manager, const gchar *path)
{
    g_return_val_if_fail(IS_ACCOUNT_MANAGER(manager), NULL);
    g_return_val_if_fail(path != NULL, NULL);
    // Of nested shares the innermost root decides, so the credentials of "smb://s/a" never go to
    // "smb://s/a/b", which has its own; equal lengths are settled by the text, not the table order.
    const gchar *best = nullptr;
    size_t bestLength = 0;
    GHashTableIter iter;
    gpointer key = nullptr;
    g_hash_table_iter_init(&iter, manager->accounts);
    while (g_hash_table_iter_next(&iter, &key, nullptr)) {
        const gchar *root = static_cast<const gchar *>(key);
        if (!tools_uri_is_in_root(path, root))
            continue;
        const size_t length = strlen(root);
        if (!best || length > bestLength || (length == bestLength && strcmp(root, best) < 0)) {
            best = root;
            bestLength = length;
        }
    }
    return best;
}

const gchar *account_manager_get_username(AccountManager *manager, const gchar *account_id)
{
    g_return_val_if_fail(IS_ACCOUNT_MANAGER(manager), NULL);
    g_return_val_if_fail(account_id != NULL, NULL);
    Account *account = lookup(manager, account_id);
    // NULL here means either an unknown id or an unset user name; the has_ functions also treat ""
    // as unset.
    return account ? account->username : nullptr;
}

const gchar *account_manager_get_password(AccountManager *manager, const gchar *account_id)
{
    g_return_val_if_fail(IS_ACCOUNT_MANAGER(manager), NULL);
    g_return_val_if_fail(account_id != NULL, NULL);
    Account *account = lookup(manager, account_id);
    return account ? account->password : nullptr;
}

gboolean account_manager_has_username(AccountManager *manager, const gchar *account_id)
{
    g_return_val_if_fail(IS_ACCOUNT_MANAGER(manager), FALSE);
    g_return_val_if_fail(account_id != NULL, FALSE);
    Account *account = lookup(manager, account_id);
    return account && account_has_username(account);
}

gboolean account_manager_has_password(AccountManager *manager, const gchar *account_id)
{
    g_return_val_if_fail(IS_ACCOUNT_MANAGER(manager), FALSE);
    g_return_val_if_fail(account_id != NULL, FALSE);
    Account *account = lookup(manager, account_id);
    return account && account_has_password(account);
}

const gchar *account_manager_create_account(AccountManager *manager, const gchar *id)
{
    g_return_val_if_fail(IS_ACCOUNT_MANAGER(manager), NULL);
    g_return_val_if_fail(id != NULL, NULL);
    // An existing account is returned unchanged. A new one lives only in the table until
    // account_manager_save writes it, and the next rebuild drops it otherwise.
    Account *account = lookup(manager, id);
    if (!account) {
        account = account_new(id);
        g_hash_table_replace(manager->accounts, account->id, account);
    }
    return account->id;
}

void account_manager_set_username(AccountManager *manager, const gchar *id, const gchar *username)
{
    g_return_if_fail(IS_ACCOUNT_MANAGER(manager));
    g_return_if_fail(id != NULL);
    // An unknown id is ignored; use create_account first.
    if (Account *account = lookup(manager, id))
        account_set_username(account, username);
}

void account_manager_set_password(AccountManager *manager, const gchar *id, const gchar *password)
{
    g_return_if_fail(IS_ACCOUNT_MANAGER(manager));
    g_return_if_fail(id != NULL);
    if (Account *account = lookup(manager, id))
        account_set_password(account, password);
}

// Works on the given snapshot only; the manager's table changes only through a later rebuild.
void cleanup_unused_smb_accounts(ToolsPreferencesSnapshot *snapshot)
{
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    gchar **accounts = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT);
    gchar **storages = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_STORAGES, PREFS_OBJECT_STORAGE);
    for (gchar **account = accounts; account && *account; ++account) {
        if (!g_str_has_prefix(*account, "smb://"))
            continue;
        gchar *lowerAccount = g_ascii_strdown(*account, -1);
        bool referenced = false;
        // The search stops at the first storage that refers to the account.
        for (gchar **storage = storages; !referenced && storage && *storage; ++storage) {
            if (!**storage)
                continue;
            gchar *ref = nullptr;
            if (tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_STORAGES, PREFS_OBJECT_STORAGE, *storage,
                                                     "AccountRef", &ref) == 0 &&
                ref) {
                gchar *lowerRef = g_ascii_strdown(ref, -1);
                referenced = g_str_has_prefix(ref, *account) || g_str_has_prefix(lowerRef, lowerAccount);
                g_free(lowerRef);
            }
            g_free(ref);
        }
        g_free(lowerAccount);
        if (!referenced) {
            g_message("%s: removing unreferenced storage account '%s'", "cleanup_unused_smb_accounts", *account);
            // The ids array is this function's own copy, freed below with g_strfreev, so removing
            // a child does not disturb the loop.
            tools_preferences_snapshot_remove_child(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, *account);
        }
    }
    g_strfreev(accounts);
    g_strfreev(storages);
}

} // extern "C"
