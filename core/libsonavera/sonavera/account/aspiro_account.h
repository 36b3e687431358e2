/* A service account with a subscription type and sound qualities, and the TIDAL kind built on it. */
#ifndef SONAVERA_ACCOUNT_ASPIRO_ACCOUNT_H
#define SONAVERA_ACCOUNT_ASPIRO_ACCOUNT_H

#include <sonavera/account/service_account.h>

G_BEGIN_DECLS

typedef enum {
    /* Zero is the value of a new account and the one that save never writes. */
    ASPIRO_SUBSCRIPTION_UNKNOWN = 0,
    ASPIRO_SUBSCRIPTION_FREE = 1,
    ASPIRO_SUBSCRIPTION_BASIC = 2,
    ASPIRO_SUBSCRIPTION_PREMIUM = 3,
    ASPIRO_SUBSCRIPTION_HIFI = 4,
    ASPIRO_SUBSCRIPTION_PROFESSIONAL = 5
} AspiroSubscription;

typedef enum {
    /* Zero here too; the values run from LOW to LOSSLESS_HD in rising quality. */
    ASPIRO_SOUND_QUALITY_UNKNOWN = 0,
    ASPIRO_SOUND_QUALITY_LOW = 1,
    ASPIRO_SOUND_QUALITY_HIGH = 2,
    ASPIRO_SOUND_QUALITY_LOSSLESS = 3,
    ASPIRO_SOUND_QUALITY_LOSSLESS_HD = 4
} AspiroSoundQuality;

/* Registering these types supplies the nicks under which values are stored in preferences. */
GType aspiro_subscription_get_type(void);
GType aspiro_sound_quality_get_type(void);
#define TYPE_ASPIRO_SUBSCRIPTION (aspiro_subscription_get_type())
#define TYPE_ASPIRO_SOUND_QUALITY (aspiro_sound_quality_get_type())

#define TYPE_ASPIRO_ACCOUNT (aspiro_account_get_type())
#define ASPIRO_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_ASPIRO_ACCOUNT, AspiroAccount))
#define IS_ASPIRO_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_ASPIRO_ACCOUNT))

typedef struct _AspiroAccount AspiroAccount;
typedef struct _AspiroAccountClass AspiroAccountClass;

struct _AspiroAccount {
    ServiceAccount parent_instance;
    /* Read through the getters and set through the matching GObject properties. */
    AspiroSubscription subscription_type;
    AspiroSoundQuality highest_sound_quality;
    AspiroSoundQuality selected_sound_quality;
};

struct _AspiroAccountClass {
    ServiceAccountClass parent_class;
};

GType aspiro_account_get_type(void);
AspiroSubscription aspiro_account_get_subscription_type(AspiroAccount *account);
AspiroSoundQuality aspiro_account_get_highest_sound_quality(AspiroAccount *account);
AspiroSoundQuality aspiro_account_get_selected_sound_quality(AspiroAccount *account);
/* The only field with a public setter; it notifies only when the value changes. */
void aspiro_account_set_selected_sound_quality(AspiroAccount *account, AspiroSoundQuality quality);

#define TYPE_TIDAL_ACCOUNT (tidal_account_get_type())
#define TIDAL_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_TIDAL_ACCOUNT, TidalAccount))
#define IS_TIDAL_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_TIDAL_ACCOUNT))

typedef struct _TidalAccount TidalAccount;
typedef struct _TidalAccountClass TidalAccountClass;

/* Adds no fields; it differs only in its class data and fixed id. */
struct _TidalAccount {
    AspiroAccount parent_instance;
};

struct _TidalAccountClass {
    AspiroAccountClass parent_class;
};

GType tidal_account_get_type(void);
/* Each new object has the fixed TIDAL account id. */
TidalAccount *tidal_account_new(void);
AspiroSubscription tidal_account_get_subscription_type(TidalAccount *account);
AspiroSoundQuality tidal_account_get_highest_sound_quality(TidalAccount *account);
AspiroSoundQuality tidal_account_get_selected_sound_quality(TidalAccount *account);
void tidal_account_set_selected_sound_quality(TidalAccount *account, AspiroSoundQuality quality);

G_END_DECLS

#endif
