/* One device described to the maker's cloud: identity, roles, update locations, local addresses
 * and the state of the music services, rendered as a JSON document and uploaded with an HTTP POST
 * after a delay. The answer tells how soon the next upload may follow; two descriptions tell
 * whether an upload is due at once, later or not at all. The caller decides when to upload and
 * when to try again. Main loop only. */
#ifndef SONAVERA_SYSTEMS_DEVICE_INFO_H
#define SONAVERA_SYSTEMS_DEVICE_INFO_H

#include <glib-object.h>
#include <libsoup/soup.h>

#include <sonavera/tools/tools_preferences_snapshot.h>

G_BEGIN_DECLS

typedef enum {
    DEVICE_INFO_STATE_IDLE = 0,
    DEVICE_INFO_STATE_UPLOADING = 1,
    DEVICE_INFO_STATE_UPLOADED = 2,
    DEVICE_INFO_STATE_FAILED = 3,
    DEVICE_INFO_STATE_CANCELLED = 4
} DeviceInfoState;

typedef enum {
    DEVICE_INFO_DONT_UPLOAD = 0,
    DEVICE_INFO_UPLOAD_IMMEDIATELY = 1,
    DEVICE_INFO_UPLOAD_DELAYED = 2
} DeviceInfoUploadAdvice;

typedef enum /*< flags >*/ {
    DEVICE_ROLE_NONE = 0,
    DEVICE_ROLE_HOST = 1,
    DEVICE_ROLE_RENDERER = 2,
    DEVICE_ROLE_CONTROLLER = 4
} DeviceRoles;

typedef enum {
    GOOGLE_CAST_ACKNOWLEDGEMENT_UNKNOWN = 0,
    GOOGLE_CAST_ACKNOWLEDGEMENT_MISSING = 1,
    GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN = 2
} GoogleCastAcknowledgementState;

GType device_info_state_get_type(void);
GType device_info_upload_advice_get_type(void);
GType device_roles_get_type(void);
GType google_cast_acknowledgement_state_get_type(void);
#define TYPE_DEVICE_INFO_STATE (device_info_state_get_type())
#define TYPE_DEVICE_INFO_UPLOAD_ADVICE (device_info_upload_advice_get_type())
#define TYPE_DEVICE_ROLES (device_roles_get_type())
#define TYPE_GOOGLE_CAST_ACKNOWLEDGEMENT_STATE (google_cast_acknowledgement_state_get_type())

#define TYPE_DEVICE_INFO (device_info_get_type())
#define DEVICE_INFO(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TYPE_DEVICE_INFO, DeviceInfo))
#define IS_DEVICE_INFO(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TYPE_DEVICE_INFO))

typedef struct _DeviceInfo DeviceInfo;
typedef struct _DeviceInfoClass DeviceInfoClass;

struct _DeviceInfoClass {
    GObjectClass parent_class;
    /* Signal "gc4a-token-received" (run first): the cast authentication token the cloud returned. */
    void (*gc4a_token_received)(DeviceInfo *info, const gchar *token);
};

/* The retry interval the answer may set lies in this range (milliseconds). */
#define DEVICE_INFO_MIN_RETRY_INTERVAL_MS 2000
#define DEVICE_INFO_MAX_RETRY_INTERVAL_MS 86400000
#define DEVICE_INFO_DEFAULT_RETRY_INTERVAL_MS 60000
/* The API path uploads go to when no URI is given. */
#define DEVICE_INFO_API_PATH "systems/v1/svos"

GType device_info_get_type(void);

/* device_id and system_id must be given; the lists and the snapshot may be NULL. With a snapshot the
 * enabled and disabled music services are read from its accounts. */
DeviceInfo *device_info_new(const gchar *device_id, const gchar *system_id, DeviceRoles roles,
                            const gchar *const *update_locations, const gchar *const *local_ips,
                            ToolsPreferencesSnapshot *preferences_snapshot);

/* The JSON document (free with g_free). Texts are JSON-escaped, so the document is valid whatever
 * they hold. */
gchar *device_info_as_json_string(DeviceInfo *device_info);

/* Uploads after delay_ms milliseconds to a copy of uri, or without one to the URI of the API path
 * DEVICE_INFO_API_PATH. A running or pending upload is cancelled first. The upload verifies the
 * server's certificate: it carries the device secret and the access token. */
void device_info_upload(DeviceInfo *device_info, guint delay_ms);
void device_info_upload_to(DeviceInfo *device_info, GUri *uri, guint delay_ms);
void device_info_cancel_upload(DeviceInfo *device_info);

DeviceInfoState device_info_get_state(DeviceInfo *device_info);
gint device_info_get_minimum_retry_interval_ms(DeviceInfo *device_info);
/* The HTTP status of the last completed upload (0 before any); transport failures are statuses
 * below 100: 2 the name did not resolve, 4 no connection, 6 TLS failure, 7 any other. */
guint device_info_get_http_result_status(DeviceInfo *device_info);

DeviceInfoUploadAdvice device_info_get_upload_advice(DeviceInfo *device_info_old, DeviceInfo *device_info_new);

/* The 64-byte constant the access token ("X-Sact") is made with. NULL restores the built-in one.
 * Never logged. */
#define DEVICE_INFO_ACCESS_TOKEN_CONSTANT_LENGTH 64
void device_info_set_access_token_constant(const guint8 *constant);
/* The access token of a device id: Base64 (44 characters) of the version byte and the SHA-256 of
 * the id followed by the constant. Free with g_free. */
gchar *device_info_create_access_token(const gchar *device_id);

G_END_DECLS

#endif
