/* The masked printer of preferences documents, on text already read. */
#ifndef SONAVERA_TOOLS_TOOLS_PREFS_UTILS_PRIVATE_H
#define SONAVERA_TOOLS_TOOLS_PREFS_UTILS_PRIVATE_H

#include <glib.h>

G_BEGIN_DECLS

/* Appends the document text re-indented, user names, passwords and passphrases masked; stops
 * quietly at a parse error. */
void _prefs_log_markup(const gchar *text, gssize length, GString *output);

G_END_DECLS

#endif
