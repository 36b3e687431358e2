/*
 * Turns the update tool's one-word argument into a new NULL-terminated vector of repository
 * locations, for g_strfreev. A URL passes through unchanged, and a release version gives its
 * release location followed by its snapshot location. "current" with a named running version, or
 * any other word, becomes one snapshot location built from a branch name.
 */
#include "update_locations.h"

#include <libsoup/soup.h>
#include <sonavera/systems/sonavera_software_version.h>

#include <string.h>

const gchar update_locations_release_base[] = "https://repository.sonavera.com/com.sonavera.firmware-releases/updates/";
const gchar update_locations_snapshot_base[] =
    "https://repository.sonavera.com/com.sonavera.firmware-snapshots/updates/";

/* g_new0 zeroes both slots, so the second slot stays NULL as the terminator; the vector takes
   ownership of location. */
static gchar **one_location(gchar *location)
{
    gchar **locations = g_new0(gchar *, 2);
    locations[0] = location;
    return locations;
}

gchar **update_locations_from_branch_name(const gchar *name)
{
    static const char *const prefixes[] = {"feature-", "release-"};
    for (gsize i = 0; i < G_N_ELEMENTS(prefixes); ++i) {
        /* Only the first matching prefix is dropped; for example, "feature-a-b" becomes "a_b",
           giving the snapshot base plus "a_b-SNAPSHOT". */
        if (g_str_has_prefix(name, prefixes[i])) {
            name += strlen(prefixes[i]);
            break;
        }
    }
    /* The copy is needed because name is const and g_strdelimit rewrites its string in place. */
    gchar *branch = g_strdup(name);
    g_strdelimit(branch, "-", '_');
    gchar *location = g_strconcat(update_locations_snapshot_base, branch, "-SNAPSHOT", NULL);
    g_free(branch);
    return one_location(location);
}

gchar **update_locations_from_word(const gchar *word, const gchar *current_version)
{
    /* The URL test comes first, so a word that is a valid HTTP URI is never read as a version or
       branch. */
    if (g_uri_is_valid(word, SOUP_HTTP_URI_FLAGS, NULL))
        return one_location(g_strdup(word));
    if (sonavera_software_version_is_release_build(word)) {
        /* There are three slots: the release location, the snapshot location and the NULL
           terminator. */
        gchar **locations = g_new0(gchar *, 3);
        locations[0] = g_strconcat(update_locations_release_base, word, NULL);
        locations[1] = g_strconcat(update_locations_snapshot_base, word, "-SNAPSHOT", NULL);
        return locations;
    }
    /* "current" without a current_version falls through and is treated as an ordinary branch name. */
    if (strcmp(word, "current") == 0 && current_version) {
        gchar *name = sonavera_software_version_get_name(current_version);
        /* A running version without a name leaves "current" an ordinary branch name. */
        if (name) {
            gchar **locations = update_locations_from_branch_name(name);
            g_free(name);
            return locations;
        }
    }
    return update_locations_from_branch_name(word);
}
