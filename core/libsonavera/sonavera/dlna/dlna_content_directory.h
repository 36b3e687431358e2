/* The control-point side of a media server's ContentDirectory service: the evented update ids, the
 * search capabilities, and the editing actions with the product's RenameQueue. The browsers
 * (dlna_content_browser.h) send their requests through it. */
#ifndef SONAVERA_DLNA_DLNA_CONTENT_DIRECTORY_H
#define SONAVERA_DLNA_DLNA_CONTENT_DIRECTORY_H

#include <sonavera/dlna/dlna_service_proxy.h>

G_BEGIN_DECLS

#define DLNA_CONTENT_DIRECTORY_SERVICE_TYPE "urn:schemas-upnp-org:service:ContentDirectory:1"

#define DLNA_TYPE_CONTENT_DIRECTORY (dlna_content_directory_get_type())
G_DECLARE_DERIVABLE_TYPE(DlnaContentDirectory, dlna_content_directory, DLNA, CONTENT_DIRECTORY, DlnaServiceProxy)

struct _DlnaContentDirectoryClass {
    DlnaServiceProxyClass parent_class;
    /* Signal "queue-renamed": a RenameQueue was answered with the name the server gave. */
    void (*queue_renamed)(DlnaContentDirectory *directory, const gchar *queue_id, const gchar *given_name);
};

/* NULL when the device has no content directory. */
DlnaContentDirectory *dlna_content_directory_new(DlnaDeviceProxy *device);
/* G_MAXUINT32 until the first event. */
guint32 dlna_content_directory_get_system_update_id(DlnaContentDirectory *directory);
/* FALSE when the last ContainerUpdateIDs event did not list the container. */
gboolean dlna_content_directory_get_container_update_id(DlnaContentDirectory *directory, const gchar *container,
                                                        guint32 *update_id);
void dlna_content_directory_update_search_capabilities(DlnaContentDirectory *directory);

/* Without a callback the action goes out fire-and-forget; with one, the callback gets the action to
 * finish (dlna_service_proxy_end_action). */
void dlna_content_directory_create_object(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback,
                                          gpointer user_data, const gchar *container, const gchar *elements);
void dlna_content_directory_destroy_object(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback,
                                           gpointer user_data, const gchar *object);
/* Pairs of current and new tag values follow the first pair, ended by NULL. */
void dlna_content_directory_update_object(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback,
                                          gpointer user_data, const gchar *object, const gchar *first_current_value,
                                          const gchar *first_new_value, ...) G_GNUC_NULL_TERMINATED;
void dlna_content_directory_create_reference(DlnaContentDirectory *directory, GUPnPServiceProxyActionCallback callback,
                                             gpointer user_data, const gchar *container, const gchar *object);
/* The answer comes as "queue-renamed". */
void dlna_content_directory_rename_queue(DlnaContentDirectory *directory, const gchar *queue, const gchar *name);

G_END_DECLS

#endif
