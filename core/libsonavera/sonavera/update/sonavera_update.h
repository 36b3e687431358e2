/* Performing a verified update: the update kernel and the firmware files come out of the image,
 * the hardware daemon stops, the flashers run and the update kernel is booted. */
#ifndef SONAVERA_UPDATE_SONAVERA_UPDATE_H
#define SONAVERA_UPDATE_SONAVERA_UPDATE_H

#include <glib.h>

G_BEGIN_DECLS

/* Performs the update in the image at update_file. Does not return on success (the process
 * becomes kexec of the update kernel); reboots when a flasher fails; returns FALSE otherwise. */
gboolean sonavera_update_extract(const gchar *update_file, gint error_after_num_files, gboolean silent, gboolean force);
/* Runs the microcontroller flasher on the files in /tmp; TRUE when it exited with status 0. */
gboolean sonavera_update_mcu(gboolean force);
/* Runs the component flasher for component 0 (DSP) or 1 (HDMI); TRUE when it exited with 0. */
gboolean sonavera_update_component(gint component, gboolean force);
/* Sets SONAVERA_LOG_LEVEL to value (an existing value is replaced only with overwrite); an empty
 * or NULL value unsets it. Returns a copy of the previous value (or NULL); free it. */
gchar *update_env_set_log_level(const gchar *value, gboolean overwrite);

G_END_DECLS

#endif
