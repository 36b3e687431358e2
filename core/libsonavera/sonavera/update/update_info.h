/* One update as an update location describes it. Immutable once made. */
#ifndef SONAVERA_UPDATE_UPDATE_INFO_H
#define SONAVERA_UPDATE_UPDATE_INFO_H

#include <glib-object.h>

G_BEGIN_DECLS

#define UPDATE_TYPE_INFO (update_info_get_type())
G_DECLARE_FINAL_TYPE(UpdateInfo, update_info, UPDATE, INFO, GObject)

/* Length of an update id: the SHA-256 of the image as lower-case hexadecimal. */
#define UPDATE_INFO_ID_LENGTH 64

UpdateInfo *update_info_new(const gchar *location, const gchar *id, const gchar *description, const gchar *version);
/* The update of the key file's first group (the group name is the id), or NULL without a group.
 * The id is taken as written: see update_info_is_valid_id(). */
UpdateInfo *update_info_new_from_keyfile(const gchar *location, GKeyFile *keyfile);

/* TRUE only for exactly UPDATE_INFO_ID_LENGTH lower-case hexadecimal digits. Update ids become
 * file names in the update folder and parts of URLs, so no other text is ever used as one. */
gboolean update_info_is_valid_id(const gchar *id);

const gchar *update_info_get_location(UpdateInfo *info);
const gchar *update_info_get_id(UpdateInfo *info);
const gchar *update_info_get_description(UpdateInfo *info);
const gchar *update_info_get_version(UpdateInfo *info);
gint update_info_get_error_after_num_files(UpdateInfo *info);

G_END_DECLS

#endif
