// Gathers container update ids for the ContainerUpdateIDs variable of the evented-variable base.
// dlna_container_updates_add records the latest id for a container under the base's value lock,
// then asks the base to notify. The base calls buildList as its get_value hook, again with the
// lock held; buildList joins the pairs into one list and empties the table, so each flush sends
// only the changes made since the last one.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_container_updates.h"
#include "dlna/dlna_evented_variable_private.h"

struct _DlnaContainerUpdates {
    DlnaEventedVariable parent_instance;
    // Container id to update id. Under the value lock.
    GHashTable *containers;
};

G_DEFINE_TYPE(DlnaContainerUpdates, dlna_container_updates, DLNA_TYPE_EVENTED_VARIABLE)

namespace
{

// Called with the value lock held.
gboolean buildList(DlnaEventedVariable *variable, GValue *value)
{
    DlnaContainerUpdates *self = DLNA_CONTAINER_UPDATES(variable);
    if (g_hash_table_size(self->containers) == 0)
        return FALSE;
    GString *list = g_string_new(nullptr);
    GHashTableIter iter;
    gpointer id = nullptr, update = nullptr;
    g_hash_table_iter_init(&iter, self->containers);
    while (g_hash_table_iter_next(&iter, &id, &update)) {
        if (list->len > 0)
            g_string_append_c(list, ',');
        g_string_append_printf(list, "%s,%u", static_cast<const char *>(id), GPOINTER_TO_UINT(update));
    }
    g_hash_table_remove_all(self->containers);
    g_value_init(value, G_TYPE_STRING);
    g_value_take_string(value, g_string_free(list, FALSE));
    return TRUE;
}

} // namespace

static void dlna_container_updates_finalize(GObject *object)
{
    g_hash_table_unref(DLNA_CONTAINER_UPDATES(object)->containers);
    G_OBJECT_CLASS(dlna_container_updates_parent_class)->finalize(object);
}

static void dlna_container_updates_class_init(DlnaContainerUpdatesClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = dlna_container_updates_finalize;
    DLNA_EVENTED_VARIABLE_CLASS(klass)->get_value = buildList;
}

static void dlna_container_updates_init(DlnaContainerUpdates *self)
{
    self->containers = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
}

extern "C" {

DlnaContainerUpdates *dlna_container_updates_new(GUPnPService *service)
{
    g_return_val_if_fail(service == NULL || GUPNP_IS_SERVICE(service), NULL);
    return DLNA_CONTAINER_UPDATES(
        g_object_new(DLNA_TYPE_CONTAINER_UPDATES, "service", service, "variable", "ContainerUpdateIDs", nullptr));
}

void dlna_container_updates_add(DlnaContainerUpdates *updates, const gchar *container_id, guint32 update_id)
{
    g_return_if_fail(DLNA_IS_CONTAINER_UPDATES(updates));
    g_return_if_fail(container_id != NULL);
    DlnaEventedVariable *base = DLNA_EVENTED_VARIABLE(updates);
    _dlna_evented_variable_lock(base);
    // Replacing keeps one entry per container, holding its latest update id.
    g_hash_table_replace(updates->containers, g_strdup(container_id), GUINT_TO_POINTER(update_id));
    // Notifying while the lock is still held keeps the new entry and its notification together.
    _dlna_evented_variable_notify(base);
    _dlna_evented_variable_unlock(base);
}

} // extern "C"
