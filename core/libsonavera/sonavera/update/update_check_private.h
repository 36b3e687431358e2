/* The judgement of a loaded update description, shared by the check and its fuzz target. */
#ifndef SONAVERA_UPDATE_UPDATE_CHECK_PRIVATE_H
#define SONAVERA_UPDATE_UPDATE_CHECK_PRIVATE_H

#include <sonavera/update/update_info.h>

G_BEGIN_DECLS

/* The update a description offers, or NULL when it offers none that is usable: no group, an id
 * that is not a SHA-256 text, or (with version_check) no version newer than installed_version
 * (NULL: the running software's version). Logs why, except for a version that is not newer. */
UpdateInfo *_update_check_accept(const gchar *location, GKeyFile *keyfile, gboolean version_check,
                                 const gchar *installed_version);

G_END_DECLS

#endif
