// Sorts the music-service accounts stored in a preferences snapshot into two lists of lower-case
// ids, one for enabled services and one for disabled services, for the device-information upload.
// Each of five accounts is created, loaded from the snapshot, judged and released in turn. Spotify
// also has to pass the in-use check below. The caller owns both NULL-terminated vectors.
#define G_LOG_DOMAIN "Sonavera:Systems"

#include "systems/device_info_private.h"

#include <sonavera/account/account.h>
#include <sonavera/account/aspiro_account.h>
#include <sonavera/account/service_account.h>
#include <sonavera/account/service_account_kinds.h>

namespace
{

// Spotify counts as in use only when some renderer names exactly one user, or its account object
// exists.
bool spotifyInUse(ToolsPreferencesSnapshot *snapshot)
{
    gchar **renderers =
        tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER);
    bool inUse = false;
    // Stops at the first renderer whose SpotifyUser lookup returns 0. A NULL vector from the query
    // leaves inUse false, and only the account check below can then make it true.
    for (gchar **renderer = renderers; renderer && *renderer && !inUse; ++renderer) {
        inUse = tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                                     *renderer, "SpotifyUser", nullptr) == 0;
    }
    g_strfreev(renderers);
    return inUse || tools_preferences_snapshot_has_object(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT,
                                                          PREFS_ID_ACCOUNT_SPOTIFY) > 0;
}

} // namespace

void device_info_music_services_from_snapshot(ToolsPreferencesSnapshot *snapshot, gchar ***enabled, gchar ***disabled)
{
    // The five kinds, each made with its id set, in this order.
    ServiceAccount *const accounts[] = {SERVICE_ACCOUNT(gc4a_account_new()), SERVICE_ACCOUNT(soundcloud_account_new()),
                                        SERVICE_ACCOUNT(spotify_account_new()), SERVICE_ACCOUNT(tidal_account_new()),
                                        SERVICE_ACCOUNT(tunein_account_new())};
    GPtrArray *on = g_ptr_array_new();
    GPtrArray *off = g_ptr_array_new();
    for (ServiceAccount *account : accounts) {
        account_load(ACCOUNT(account), snapshot);
        // The copy belongs to this loop until it goes into one of the arrays, or is freed below.
        gchar *id = g_ascii_strdown(account_get_id(ACCOUNT(account)), -1);
        bool isEnabled = service_account_is_enabled(account);
        // Spotify's own enabled flag is not enough: the service must also be in use by a renderer
        // or have its account object.
        if (isEnabled && IS_SPOTIFY_ACCOUNT(account)) {
            isEnabled = spotifyInUse(snapshot);
        }
        if (isEnabled) {
            g_ptr_array_add(on, id);
        } else if (service_account_is_disabled(account)) {
            g_ptr_array_add(off, id);
        } else {
            // An account that is neither enabled nor disabled goes in neither list.
            g_free(id);
        }
        g_object_unref(account);
    }
    // With the NULL terminators, the data that g_ptr_array_free(..., FALSE) gives back is a vector
    // for g_strfreev. A list with no ids comes back as a vector holding only NULL.
    g_ptr_array_add(on, nullptr);
    g_ptr_array_add(off, nullptr);
    *enabled = reinterpret_cast<gchar **>(g_ptr_array_free(on, FALSE));
    *disabled = reinterpret_cast<gchar **>(g_ptr_array_free(off, FALSE));
}
