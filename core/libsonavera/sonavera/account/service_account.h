/* The account of one outside service: account state, session state, expiration date and feature
 * switch on top of the credentials, with the kind's service name and subscription address. Kinds
 * that can be used without credentials implement AnonymousServiceAccount. */
#ifndef SONAVERA_ACCOUNT_SERVICE_ACCOUNT_H
#define SONAVERA_ACCOUNT_SERVICE_ACCOUNT_H

#include <sonavera/account/account.h>
#include <sonavera/tools/tools_enum_types.h>

#include <time.h>

G_BEGIN_DECLS

#define TYPE_SERVICE_ACCOUNT (service_account_get_type())
#define SERVICE_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_SERVICE_ACCOUNT, ServiceAccount))
#define SERVICE_ACCOUNT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), TYPE_SERVICE_ACCOUNT, ServiceAccountClass))
#define IS_SERVICE_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_SERVICE_ACCOUNT))
#define IS_SERVICE_ACCOUNT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), TYPE_SERVICE_ACCOUNT))
#define SERVICE_ACCOUNT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), TYPE_SERVICE_ACCOUNT, ServiceAccountClass))

#define TYPE_ANONYMOUS_SERVICE_ACCOUNT (anonymous_service_account_get_type())
#define IS_ANONYMOUS_SERVICE_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_ANONYMOUS_SERVICE_ACCOUNT))

typedef struct _ServiceAccount ServiceAccount;
typedef struct _ServiceAccountClass ServiceAccountClass;
typedef struct _AnonymousServiceAccount AnonymousServiceAccount;
typedef struct _AnonymousServiceAccountInterface AnonymousServiceAccountInterface;

struct _ServiceAccount {
    Account parent_instance;
    PreferencesAccountState account_state;
    PreferencesSessionState session_state;
    gchar *expiration_date;
    gboolean feature_enabled;
    guint credentials_changed : 1;
};

struct _ServiceAccountClass {
    AccountClass parent_class;
    const gchar *service_name;
    /* The kind's constant subscription address; NULL for kinds without one. */
    const gchar *(*subscription_url)(ServiceAccount *account, const gchar *argument);
};

struct _AnonymousServiceAccountInterface {
    GTypeInterface parent_iface;
};

GType service_account_get_type(void);
GType anonymous_service_account_get_type(void);

const gchar *service_account_get_service_name(ServiceAccount *account);
gboolean service_account_is_anonymous(ServiceAccount *account);
PreferencesAccountState service_account_get_account_state(ServiceAccount *account);
PreferencesSessionState service_account_get_session_state(ServiceAccount *account);
gboolean service_account_is_trial(ServiceAccount *account);
gboolean service_account_is_registered_user(ServiceAccount *account);
gboolean service_account_is_configured(ServiceAccount *account);
gboolean service_account_is_disabled(ServiceAccount *account);
gboolean service_account_is_invalid(ServiceAccount *account);
gboolean service_account_is_enabled(ServiceAccount *account);
gboolean service_account_is_feature_enabled(ServiceAccount *account);
/* TRUE with *t set when the expiration date is set and parses as ISO 8601. */
gboolean service_account_get_expiration_date(ServiceAccount *account, time_t *t);
const gchar *service_account_get_subscription_url(ServiceAccount *account, const gchar *argument);
/* A change of state forgets the credentials. */
void service_account_set_disabled(ServiceAccount *account);
void service_account_set_trial(ServiceAccount *account);
void service_account_set_registered_user(ServiceAccount *account);

G_END_DECLS

#endif
