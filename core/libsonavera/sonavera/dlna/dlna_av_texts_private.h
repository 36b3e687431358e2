/* The texts the AV control points read out of events and answers themselves: time texts
 * ("1:02:05"), per-room lists ("Kitchen=PLAYING, Bath=STOPPED") and container update id lists
 * ("10,3,12,7"). Outside input, so each reader takes any text. */
#ifndef SONAVERA_DLNA_DLNA_AV_TEXTS_PRIVATE_H
#define SONAVERA_DLNA_DLNA_AV_TEXTS_PRIVATE_H

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

/* Hours, minutes and seconds from the start of the text; fractions and other trailing text are
 * ignored. 0 when fewer than three numbers are read, minutes or seconds exceed 59, or the total does
 * not fit 32 bits. */
guint32 _dlna_time_text_to_seconds(const gchar *text);

/* The entries of a per-room list: split at ",", each entry at its last "="; the room is trimmed of
 * white space, the value after "=" is kept as it stands. Entries without "=" or with an empty room
 * are left out. */
std::vector<std::pair<std::string, std::string>> _dlna_room_entries(const gchar *text);

/* The decimal integer at the start of a room value (white space and a sign allowed), clamped to the
 * range of gint; 0 when none can be read. */
gint _dlna_room_number(const std::string &text);

/* Looks the container up in a list of container id, update id pairs separated by commas; a comma
 * right after a backslash is part of the id or value. The value is read as strtoul reads it with base
 * 0. FALSE when the container is not listed. */
gboolean _dlna_container_update_id_lookup(const gchar *list, const gchar *container, guint32 *update_id);

#endif
