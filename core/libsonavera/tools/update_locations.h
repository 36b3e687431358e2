/* Update locations of the update tool's one-word argument: a URL, a release version, "current"
 * or a branch name. */
#ifndef SONAVERA_TOOLS_UPDATE_LOCATIONS_H
#define SONAVERA_TOOLS_UPDATE_LOCATIONS_H

#include <glib.h>

G_BEGIN_DECLS

/* Bases of the firmware repository: a release version or a branch name is appended. */
extern const gchar update_locations_release_base[];
extern const gchar update_locations_snapshot_base[];

/* The snapshot location of a branch: "feature-" or "release-" dropped, '-' becomes '_'. */
gchar **update_locations_from_branch_name(const gchar *name);
/* The locations word stands for; current_version is the running version (NULL when unknown).
 * Returns a new NULL-terminated vector (g_strfreev). */
gchar **update_locations_from_word(const gchar *word, const gchar *current_version);

G_END_DECLS

#endif
