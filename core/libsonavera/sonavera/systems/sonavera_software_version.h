/* Software version texts: parsing, comparison and naming. */
#ifndef SONAVERA_SYSTEMS_SONAVERA_SOFTWARE_VERSION_H
#define SONAVERA_SYSTEMS_SONAVERA_SOFTWARE_VERSION_H

#include <glib.h>

G_BEGIN_DECLS

/* The snapshot value of a release: newer than every snapshot of the same numbers. */
#define SONAVERA_RELEASE_SNAPSHOT G_MAXINT32
/* Longest branch name of a feature build; name buffers hold one byte more. */
#define SONAVERA_FEATURE_NAME_MAX 128

/* 1 when b is newer than a, -1 when a is newer than b, 0 when they are equal. */
gint sonavera_software_versions_compare(const gchar *a, const gchar *b);
gboolean _sonavera_software_version_is_newer_than(const gchar *a, const gchar *b);
gboolean sonavera_software_version_is_newer(const gchar *version);
gboolean sonavera_software_version_get_numbers(const gchar *version, gint *major, gint *minor, gint *micro);
gchar *sonavera_software_version_get_name(const gchar *version);
gboolean sonavera_software_version_is_release_build(const gchar *version);
gboolean sonavera_software_version_is_valid(const gchar *version);

gboolean _sonavera_version_is_feature_build(const gchar *version, gchar *name_buffer, gint *number);
gboolean _sonavera_version_is_version_number(const gchar *version, gint *major, gint *minor, gint *micro,
                                             gint *snapshot);

G_END_DECLS

#endif
