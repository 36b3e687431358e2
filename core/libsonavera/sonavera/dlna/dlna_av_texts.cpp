// Readers for the renderer's own text formats: time texts, per-room state lists and container
// update id lists. Each takes null or malformed input and answers with 0, FALSE or an empty list
// instead of failing.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_av_texts_private.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Reads an unsigned number of at most 10 digits; false when there is none or it is longer.
bool readNumber(const gchar *&at, guint64 &number)
{
    number = 0;
    int digits = 0;
    while (g_ascii_isdigit(*at)) {
        // With at most ten digits, even 9999999999 hours times 3600 fits in guint64, so the only
        // range check needed is the one on the total.
        if (++digits > 10)
            return false;
        number = number * 10 + static_cast<guint64>(*at++ - '0');
    }
    return digits > 0;
}

} // namespace

guint32 _dlna_time_text_to_seconds(const gchar *text)
{
    if (!text)
        return 0;
    const gchar *at = text;
    guint64 hours = 0, minutes = 0, seconds = 0;
    // For example "1:02:05.500" reads 1, 2 and 5 and stops before ".500", giving 3600 + 120 + 5 =
    // 3725.
    if (!readNumber(at, hours) || *at++ != ':' || !readNumber(at, minutes) || *at++ != ':' || !readNumber(at, seconds))
        return 0;
    if (minutes > 59 || seconds > 59)
        return 0;
    const guint64 total = hours * 3600 + minutes * 60 + seconds;
    return total > G_MAXUINT32 ? 0 : static_cast<guint32>(total);
}

std::vector<std::pair<std::string, std::string>> _dlna_room_entries(const gchar *text)
{
    std::vector<std::pair<std::string, std::string>> entries;
    if (!text || !*text)
        return entries;
    gchar **parts = g_strsplit(text, ",", -1);
    for (gchar **part = parts; *part; ++part) {
        // The last "=" splits the entry, so "a=b=c" gives room "a=b" and value "c".
        const gchar *equals = strrchr(*part, '=');
        if (!equals)
            continue;
        gchar *room = g_strndup(*part, static_cast<gsize>(equals - *part));
        g_strstrip(room);
        if (*room)
            entries.emplace_back(room, equals + 1);
        g_free(room);
    }
    g_strfreev(parts);
    return entries;
}

gint _dlna_room_number(const std::string &text)
{
    const gint64 number = g_ascii_strtoll(text.c_str(), nullptr, 10);
    if (number > G_MAXINT)
        return G_MAXINT;
    if (number < G_MININT)
        return G_MININT;
    return static_cast<gint>(number);
}

gboolean _dlna_container_update_id_lookup(const gchar *list, const gchar *container, guint32 *update_id)
{
    if (!list || !container)
        return FALSE;
    // Cuts the list at its separating commas.
    std::vector<std::string> fields;
    std::string field;
    for (const gchar *at = list; *at; ++at) {
        // The backslash itself stays in the field, so a container id that holds an escaped comma
        // matches only when it is passed with its backslash.
        if (*at == ',' && !(at > list && at[-1] == '\\')) {
            fields.push_back(field);
            field.clear();
        } else {
            field += *at;
        }
    }
    fields.push_back(field);
    // Only even positions are compared as ids. In "10,3,12,7", container 12 gives 7, container 3
    // is not found, and a trailing field without a partner is ignored.
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i] != container)
            continue;
        // With base 0, "0x10" reads as 16 and "010" as 8. A value wider than 32 bits is cut to its
        // low 32 bits by the cast.
        const unsigned long value = strtoul(fields[i + 1].c_str(), nullptr, 0);
        if (update_id)
            *update_id = static_cast<guint32>(value);
        return TRUE;
    }
    return FALSE;
}
