/* The ContainerUpdateIDs variable of a content directory: the latest update id of each container
 * changed since the last flush, sent as one "id,update,id,update" list. */
#ifndef SONAVERA_DLNA_DLNA_CONTAINER_UPDATES_H
#define SONAVERA_DLNA_DLNA_CONTAINER_UPDATES_H

#include <sonavera/dlna/dlna_evented_variable.h>

G_BEGIN_DECLS

#define DLNA_TYPE_CONTAINER_UPDATES (dlna_container_updates_get_type())
G_DECLARE_FINAL_TYPE(DlnaContainerUpdates, dlna_container_updates, DLNA, CONTAINER_UPDATES, DlnaEventedVariable)

/* service may be NULL: the list is then only collected. */
DlnaContainerUpdates *dlna_container_updates_new(GUPnPService *service);
void dlna_container_updates_add(DlnaContainerUpdates *updates, const gchar *container_id, guint32 update_id);

G_END_DECLS

#endif
