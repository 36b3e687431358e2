/* The service kinds without details of their own beyond the base: GC4A, SoundCloud, Spotify and
 * TuneIn. Each is made with its fixed id set. */
#ifndef SONAVERA_ACCOUNT_SERVICE_ACCOUNT_KINDS_H
#define SONAVERA_ACCOUNT_SERVICE_ACCOUNT_KINDS_H

#include <sonavera/account/service_account.h>

/* The macro below declares, for each kind, the instance and class typedefs, a class struct adding
   nothing to ServiceAccountClass, the get_type function and a constructor without arguments; it is
   undefined right after its four uses so that includers never see it. */
G_BEGIN_DECLS

#define SONAVERA_DECLARE_SERVICE_KIND(Name, name)                                                                      \
    typedef struct _##Name Name;                                                                                       \
    typedef struct _##Name##Class Name##Class;                                                                         \
    struct _##Name##Class {                                                                                            \
        ServiceAccountClass parent_class;                                                                              \
    };                                                                                                                 \
    GType name##_get_type(void);                                                                                       \
    Name *name##_new(void);

SONAVERA_DECLARE_SERVICE_KIND(Gc4aAccount, gc4a_account)
SONAVERA_DECLARE_SERVICE_KIND(SoundCloudAccount, soundcloud_account)
SONAVERA_DECLARE_SERVICE_KIND(SpotifyAccount, spotify_account)
SONAVERA_DECLARE_SERVICE_KIND(TuneinAccount, tunein_account)

#undef SONAVERA_DECLARE_SERVICE_KIND

struct _Gc4aAccount {
    /* The parent instance must stay the first member so that casts between this struct,
       ServiceAccount and GObject pointers stay valid. */
    ServiceAccount parent_instance;
};
struct _SoundCloudAccount {
    ServiceAccount parent_instance;
};
struct _SpotifyAccount {
    ServiceAccount parent_instance;
    /* Holds the Connect switch as read by the Spotify load override; it is FALSE until the first
       load because GObject zero-fills new instances. */
    gboolean connect_feature_enabled;
};
struct _TuneinAccount {
    ServiceAccount parent_instance;
};

/* Each CAST macro checks the instance type at run time and warns when the object is of another
   kind; each IS_ macro only answers TRUE or FALSE. */
#define TYPE_GC4A_ACCOUNT (gc4a_account_get_type())
#define GC4A_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_GC4A_ACCOUNT, Gc4aAccount))
#define IS_GC4A_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_GC4A_ACCOUNT))
#define TYPE_SOUNDCLOUD_ACCOUNT (soundcloud_account_get_type())
#define SOUNDCLOUD_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_SOUNDCLOUD_ACCOUNT, SoundCloudAccount))
#define IS_SOUNDCLOUD_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_SOUNDCLOUD_ACCOUNT))
/* The Spotify cast is what spotify_account_is_connect_feature_enabled relies on before it reads
   connect_feature_enabled. */
#define TYPE_SPOTIFY_ACCOUNT (spotify_account_get_type())
#define SPOTIFY_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_SPOTIFY_ACCOUNT, SpotifyAccount))
#define IS_SPOTIFY_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_SPOTIFY_ACCOUNT))
#define TYPE_TUNEIN_ACCOUNT (tunein_account_get_type())
#define TUNEIN_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_TUNEIN_ACCOUNT, TuneinAccount))
#define IS_TUNEIN_ACCOUNT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_TUNEIN_ACCOUNT))

/* The "Connect" switch of the Spotify feature, which is also what feature-enabled reads. */
gboolean spotify_account_is_connect_feature_enabled(SpotifyAccount *account);

/* Closes the C linkage block opened by G_BEGIN_DECLS, so C++ callers link to these functions by
   their plain C names. */
G_END_DECLS

#endif
