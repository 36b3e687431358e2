/* Internal hooks of the platform identity: only the library and its tests use them. */
#ifndef SONAVERA_SYSTEMS_SONAVERA_PLATFORM_PRIVATE_H
#define SONAVERA_SYSTEMS_SONAVERA_PLATFORM_PRIVATE_H

#include <glib.h>

G_BEGIN_DECLS

/* Files the detection reads. A PC has no device tree, so tests point these elsewhere. */
typedef struct {
    const gchar *device_tree_model;    /* "/proc/device-tree/model" */
    const gchar *device_tree_revision; /* "/proc/device-tree/hw-revision" */
    const gchar *cpuinfo;              /* "/proc/cpuinfo" */
} SonaveraPlatformSources;

/* Replaces the detection sources (NULL restores the device's own) and forgets every cached
 * identity, so the next call detects again. Not for concurrent use with other calls. */
void _sonavera_platform_reset_for_tests(const SonaveraPlatformSources *sources);

G_END_DECLS

#endif
