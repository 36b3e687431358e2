/* All accounts of the household preferences as one configuration-service client sees them,
 * rebuilt whenever the accounts or features change, with the lookup of the storage account that
 * covers a share path; and the clean-up of storage accounts no storage refers to. */
#ifndef SONAVERA_ACCOUNT_ACCOUNT_MANAGER_H
#define SONAVERA_ACCOUNT_ACCOUNT_MANAGER_H

#include <sonavera/account/account.h>
#include <sonavera/tools/tools_config_service_proxy.h>

G_BEGIN_DECLS

#define TYPE_ACCOUNT_MANAGER (account_manager_get_type())
#define ACCOUNT_MANAGER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_ACCOUNT_MANAGER, AccountManager))
#define IS_ACCOUNT_MANAGER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_ACCOUNT_MANAGER))

typedef struct _AccountManager AccountManager;
typedef struct _AccountManagerClass AccountManagerClass;

struct _AccountManager {
    GObject parent_instance;
    ToolsConfigServiceProxy *context;
    gulong preferences_changed_handler;
    /* account id (the account's own text) -> Account */
    GHashTable *accounts;
};

struct _AccountManagerClass {
    GObjectClass parent_class;
    void (*synced)(AccountManager *manager);
};

GType account_manager_get_type(void);
/* Signal "synced": the table was rebuilt from the preferences. */
AccountManager *account_manager_new(ToolsConfigServiceProxy *context);
void account_manager_save(AccountManager *manager, ToolsPreferencesSnapshot *snapshot);
/* The id of the storage account whose root holds path; of several nested roots the longest. */
const gchar *account_manager_get_storage_account(AccountManager *manager, const gchar *path);
const gchar *account_manager_get_username(AccountManager *manager, const gchar *account_id);
const gchar *account_manager_get_password(AccountManager *manager, const gchar *account_id);
gboolean account_manager_has_username(AccountManager *manager, const gchar *account_id);
gboolean account_manager_has_password(AccountManager *manager, const gchar *account_id);
const gchar *account_manager_create_account(AccountManager *manager, const gchar *id);
void account_manager_set_username(AccountManager *manager, const gchar *id, const gchar *username);
void account_manager_set_password(AccountManager *manager, const gchar *id, const gchar *password);

/* Removes from snapshot the storage accounts ("smb://...") that no storage's AccountRef names;
 * the caller stores the snapshot. */
void cleanup_unused_smb_accounts(ToolsPreferencesSnapshot *snapshot);

G_END_DECLS

#endif
