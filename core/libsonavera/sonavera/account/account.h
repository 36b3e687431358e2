/* One account of the household preferences: an id, a user name and a password, loaded from and
 * saved into a preferences snapshot. The base of the service accounts; the account manager keeps
 * plain accounts. */
#ifndef SONAVERA_ACCOUNT_ACCOUNT_H
#define SONAVERA_ACCOUNT_ACCOUNT_H

#include <glib-object.h>

#include <sonavera/tools/tools_preferences_snapshot.h>

G_BEGIN_DECLS

#define TYPE_ACCOUNT (account_get_type())
#define ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_ACCOUNT, Account))
#define ACCOUNT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), TYPE_ACCOUNT, AccountClass))
#define IS_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_ACCOUNT))
#define IS_ACCOUNT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), TYPE_ACCOUNT))
#define ACCOUNT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), TYPE_ACCOUNT, AccountClass))

typedef struct _Account Account;
typedef struct _AccountClass AccountClass;

struct _Account {
    GObject parent_instance;
    gchar *id;
    gchar *username;
    gchar *password;
};

struct _AccountClass {
    GObjectClass parent_class;
    guint uses_email_address_as_username : 1;
    guint uses_phone_number_as_username : 1;
    void (*set_username)(Account *account, const gchar *username);
    void (*set_password)(Account *account, const gchar *password);
    void (*load)(Account *account, ToolsPreferencesSnapshot *snapshot);
    void (*save)(Account *account, ToolsPreferencesSnapshot *snapshot);
};

GType account_get_type(void);
Account *account_new(const gchar *id);

/* The id can be set once. */
void account_set_id(Account *account, const gchar *id);
const gchar *account_get_id(Account *account);
const gchar *account_get_username(Account *account);
const gchar *account_get_password(Account *account);
gboolean account_has_username(Account *account);
gboolean account_has_password(Account *account);
/* A new user name drops the password. */
void account_set_username(Account *account, const gchar *username);
void account_set_password(Account *account, const gchar *password);
/* Every property that changed is notified once, after the whole load. */
void account_load(Account *account, ToolsPreferencesSnapshot *snapshot);
void account_save(Account *account, ToolsPreferencesSnapshot *snapshot);
gboolean account_uses_email_address_as_username(Account *account);
gboolean account_uses_phone_number_as_username(Account *account);

G_END_DECLS

#endif
