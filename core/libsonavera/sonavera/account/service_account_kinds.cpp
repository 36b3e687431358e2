// Declares four account kinds on top of ServiceAccount, each of which only sets its service name
// in class_init; GC4A, Spotify and TuneIn also carry the anonymous-account interface. Spotify adds
// the most behaviour. Its load runs the parent load first, then reads the Connect switch and
// pushes that value into feature-enabled. It also returns one fixed subscription URL. Every
// constructor passes a fixed preferences id as the construct "id" property, so the kind and its
// stored settings always match.
#define G_LOG_DOMAIN "Sonavera:Account"

#include "account/service_account_kinds.h"
#include "tools/tools_prefs_utils.h"

namespace
{

const char c_spotifySubscriptionUrl[] = "https://www.spotify.com/connect/";

} // namespace

// Fills in no member of the interface vtable, so implementing the interface only tags the type for
// type checks such as G_TYPE_CHECK_INSTANCE_TYPE.
static void anonymous_kind_iface_init(AnonymousServiceAccountInterface *) {}

G_DEFINE_TYPE_WITH_CODE(Gc4aAccount, gc4a_account, TYPE_SERVICE_ACCOUNT,
                        G_IMPLEMENT_INTERFACE(TYPE_ANONYMOUS_SERVICE_ACCOUNT, anonymous_kind_iface_init))
G_DEFINE_TYPE(SoundCloudAccount, soundcloud_account, TYPE_SERVICE_ACCOUNT)
G_DEFINE_TYPE_WITH_CODE(SpotifyAccount, spotify_account, TYPE_SERVICE_ACCOUNT,
                        G_IMPLEMENT_INTERFACE(TYPE_ANONYMOUS_SERVICE_ACCOUNT, anonymous_kind_iface_init))
G_DEFINE_TYPE_WITH_CODE(TuneinAccount, tunein_account, TYPE_SERVICE_ACCOUNT,
                        G_IMPLEMENT_INTERFACE(TYPE_ANONYMOUS_SERVICE_ACCOUNT, anonymous_kind_iface_init))

static void gc4a_account_class_init(Gc4aAccountClass *klass)
{
    SERVICE_ACCOUNT_CLASS(klass)->service_name = "GC4A";
}

static void gc4a_account_init(Gc4aAccount *) {}

static void soundcloud_account_class_init(SoundCloudAccountClass *klass)
{
    SERVICE_ACCOUNT_CLASS(klass)->service_name = "SoundCloud";
}

static void soundcloud_account_init(SoundCloudAccount *) {}

static void tunein_account_class_init(TuneinAccountClass *klass)
{
    SERVICE_ACCOUNT_CLASS(klass)->service_name = "TuneIn";
}

static void tunein_account_init(TuneinAccount *) {}

// Both arguments are ignored, so every Spotify account and every query string give the same
// constant address.
static const gchar *spotify_account_subscription_url(ServiceAccount *, const gchar *)
{
    return c_spotifySubscriptionUrl;
}

// The Connect switch decides whether the feature counts as enabled; "Enabled" alone does not.
static void spotify_account_real_load(Account *base, ToolsPreferencesSnapshot *snapshot)
{
    SpotifyAccount *account = SPOTIFY_ACCOUNT(base);
    // Notifications raised while the parent load and the g_object_set below run are held until
    // thaw, so listeners see feature-enabled only once the Connect value is in place.
    g_object_freeze_notify(G_OBJECT(account));
    ACCOUNT_CLASS(spotify_account_parent_class)->load(base, snapshot);
    // The value is stored in the field before it is set on the property, so
    // spotify_account_is_connect_feature_enabled already agrees when the held notifications are
    // sent.
    account->connect_feature_enabled = tools_preferences_snapshot_value_is_true(
        snapshot, PREFS_PATH_FEATURES, PREFS_OBJECT_FEATURE, PREFS_ID_ACCOUNT_SPOTIFY, "Connect");
    g_object_set(account, "feature-enabled", account->connect_feature_enabled, nullptr);
    g_object_thaw_notify(G_OBJECT(account));
}

static void spotify_account_class_init(SpotifyAccountClass *klass)
{
    // The override is installed on the class, and the parent's load is reached through
    // spotify_account_parent_class.
    ACCOUNT_CLASS(klass)->load = spotify_account_real_load;
    SERVICE_ACCOUNT_CLASS(klass)->service_name = "Spotify";
    SERVICE_ACCOUNT_CLASS(klass)->subscription_url = spotify_account_subscription_url;
}

static void spotify_account_init(SpotifyAccount *) {}

extern "C" {

Gc4aAccount *gc4a_account_new(void)
{
    return GC4A_ACCOUNT(g_object_new(TYPE_GC4A_ACCOUNT, "id", PREFS_ID_ACCOUNT_GC4A, nullptr));
}

SoundCloudAccount *soundcloud_account_new(void)
{
    return SOUNDCLOUD_ACCOUNT(g_object_new(TYPE_SOUNDCLOUD_ACCOUNT, "id", PREFS_ID_ACCOUNT_SOUNDCLOUD, nullptr));
}

SpotifyAccount *spotify_account_new(void)
{
    return SPOTIFY_ACCOUNT(g_object_new(TYPE_SPOTIFY_ACCOUNT, "id", PREFS_ID_ACCOUNT_SPOTIFY, nullptr));
}

TuneinAccount *tunein_account_new(void)
{
    return TUNEIN_ACCOUNT(g_object_new(TYPE_TUNEIN_ACCOUNT, "id", PREFS_ID_ACCOUNT_TUNEIN, nullptr));
}

gboolean spotify_account_is_connect_feature_enabled(SpotifyAccount *account)
{
    // Any object that is not a SpotifyAccount gives FALSE with a critical warning instead of
    // reading a field it does not have.
    g_return_val_if_fail(IS_SPOTIFY_ACCOUNT(account), FALSE);
    return account->connect_feature_enabled;
}

} // extern "C"
