/* Identity of the running device and facts about every hardware type. */
#ifndef SONAVERA_SYSTEMS_SONAVERA_PLATFORM_H
#define SONAVERA_SYSTEMS_SONAVERA_PLATFORM_H

#include <glib.h>
#include <libsoup/soup.h>

G_BEGIN_DECLS

/* Hardware types: the device models, 1 to PLATFORM_LAST; 0 when no source names one. */
typedef enum { PLATFORM_UNKNOWN = 0, PLATFORM_PROTOTYPE = 1, PLATFORM_LAST = 27 } Platform;

/* Identity of the running device (detected once per process, then cached). */
gint sonavera_get_hardware_type(void);
guint8 sonavera_get_hardware_revision(void);
gboolean sonavera_is_virtualised_environment(void);
const gchar *sonavera_get_hardware_name(void);
const gchar *sonavera_get_hardware_model_number(void);
const gchar *sonavera_get_hardware_description(void);
gboolean sonavera_hardware_is_geode(void);
gboolean sonavera_hardware_is_pxa300(void);
gboolean sonavera_hardware_is_sue_q240(void);
gboolean sonavera_hardware_is_sue_q250(void);

const gchar *sonavera_get_device_id(void);
const gchar *sonavera_get_system_id_file(void);
const gchar *sonavera_get_system_id(void);
gboolean sonavera_is_system_id_available(void);
const gchar *sonavera_get_empty_system_id(void);
gboolean sonavera_set_system_id(const gchar *id, GError **error);
void sonavera_reset_system_id(void);
const gchar *sonavera_get_software_version(void);
const gchar *sonavera_get_kernel_version(void);

const gchar *sonavera_get_device_image_directory(void);
const gchar *sonavera_get_mcu_firmware_image_filename(void);
const gchar *sonavera_get_component_firmware_image_filename(gint component);

/* Questions about a given hardware type; false for every value outside 1..PLATFORM_LAST. */
gboolean sonavera_hardware_type_is_streambox(gint type);
gboolean sonavera_hardware_type_is_speaker(gint type);
gboolean sonavera_hardware_type_is_renderer(gint type);
gboolean sonavera_hardware_type_is_speaker_pair(gint type);
gboolean sonavera_hardware_type_is_mono_speaker(gint type);
gboolean sonavera_hardware_type_is_stereo_box(gint type);
gboolean sonavera_hardware_type_is_monobox(gint type);
gboolean sonavera_hardware_type_is_soundbar(gint type);
gboolean sonavera_hardware_type_is_soundbase(gint type);
gboolean sonavera_hardware_type_is_mediahost(gint type);
gboolean sonavera_hardware_type_has_internal_disk(gint type);
gboolean sonavera_hardware_type_has_auto_standby_feature(gint type);
gboolean sonavera_hardware_type_is_geode(gint type);
gboolean sonavera_hardware_type_is_pxa300(gint type);
gboolean sonavera_hardware_type_is_sue_q240(gint type);
gboolean sonavera_hardware_type_is_sue_q250(gint type);

/* Texts of a given hardware type, owned by the library. */
const gchar *sonavera_hardware_name_from_type(gint type);
const gchar *sonavera_hardware_model_number_from_type(gint type);
gint sonavera_hardware_type_from_name(const gchar *name, const gchar *model_number);
const gchar *sonavera_get_hostname_from_type(gint type);
const gchar *sonavera_get_device_image_filename(gint type);
gint platform_hardware_type_from_device_tree_model(const gchar *model);

/* Listening address of a libsoup server: a new reference (free with g_uri_unref) or NULL. */
GUri *server_get_uri(SoupServer *server);
guint server_get_port(SoupServer *server);

G_END_DECLS

#endif
