// A GObject around a GList that holds one reference per entry. append takes over the reference the
// caller already holds, without adding one. remove drops that reference, expropriate unlinks the
// entry and hands the reference back to the caller, and grab moves an entry and its reference from
// another list. Finalizing releases every reference still held. iterate walks the list with a
// caller-held cursor that points at the next link.
#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_gobjectlist.h"

struct _ToolsGObjectList {
    GObject parent_instance;
    GList *objects;
};

G_DEFINE_TYPE(ToolsGObjectList, tools_gobjectlist, G_TYPE_OBJECT)

namespace
{

// The cursor's end mark: any address that is never a list link.
char s_endMark;

void tools_gobjectlist_finalize(GObject *object)
{
    ToolsGObjectList *self = TOOLS_GOBJECTLIST(object);
    g_list_free_full(self->objects, g_object_unref);
    self->objects = nullptr;
    G_OBJECT_CLASS(tools_gobjectlist_parent_class)->finalize(object);
}

// Removes only the first link that holds object, since append allows duplicates. When object is
// absent it answers false and touches nothing; on success the reference leaves the list with the
// link.
bool unlink(ToolsGObjectList *list, gpointer object)
{
    GList *link = g_list_find(list->objects, object);
    if (!link)
        return false;
    list->objects = g_list_delete_link(list->objects, link);
    return true;
}

} // namespace

static void tools_gobjectlist_class_init(ToolsGObjectListClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = tools_gobjectlist_finalize;
}

static void tools_gobjectlist_init(ToolsGObjectList *self)
{
    self->objects = nullptr;
}

extern "C" {

ToolsGObjectList *tools_gobjectlist_new(void)
{
    return TOOLS_GOBJECTLIST(g_object_new(TOOLS_TYPE_GOBJECTLIST, nullptr));
}

void tools_gobjectlist_append(ToolsGObjectList *list, gpointer object)
{
    g_return_if_fail(TOOLS_IS_GOBJECTLIST(list));
    g_return_if_fail(G_IS_OBJECT(object));
    list->objects = g_list_append(list->objects, object);
}

gboolean tools_gobjectlist_remove(ToolsGObjectList *list, gpointer object)
{
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(list), FALSE);
    if (!unlink(list, object))
        return FALSE;
    // Drops the reference the list held, so object may be finalized here.
    g_object_unref(object);
    return TRUE;
}

gboolean tools_gobjectlist_expropriate(ToolsGObjectList *list, gpointer object)
{
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(list), FALSE);
    return unlink(list, object);
}

gboolean tools_gobjectlist_grab(ToolsGObjectList *list, ToolsGObjectList *other_list, gpointer object)
{
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(list), FALSE);
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(other_list), FALSE);
    // Fails when other_list does not hold object. The reference moves unchanged from one list to
    // the other, so the object's count stays the same.
    if (!unlink(other_list, object))
        return FALSE;
    list->objects = g_list_append(list->objects, object);
    return TRUE;
}

gboolean tools_gobjectlist_is_empty(ToolsGObjectList *list)
{
    // An invalid list reads as empty.
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(list), TRUE);
    return list->objects == nullptr;
}

guint tools_gobjectlist_get_length(ToolsGObjectList *list)
{
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(list), 0);
    return g_list_length(list->objects);
}

gpointer tools_gobjectlist_get_nth(ToolsGObjectList *list, guint n)
{
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(list), NULL);
    return g_list_nth_data(list->objects, n);
}

gpointer tools_gobjectlist_get_last(ToolsGObjectList *list)
{
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(list), NULL);
    GList *last = g_list_last(list->objects);
    return last ? last->data : nullptr;
}

gpointer tools_gobjectlist_iterate(ToolsGObjectList *list, gpointer *cursor)
{
    g_return_val_if_fail(TOOLS_IS_GOBJECTLIST(list), NULL);
    g_return_val_if_fail(cursor != NULL, NULL);
    // The end mark, not NULL, records that the walk is done, because a NULL cursor means "start at
    // the head". For a list a, b the calls answer a, then b, then NULL, and later calls keep
    // answering NULL.
    if (*cursor == &s_endMark)
        return nullptr;
    // The cursor holds a link, so the element it points at must stay in the list until the next
    // call. An empty list answers NULL at once.
    GList *link = *cursor ? static_cast<GList *>(*cursor) : list->objects;
    if (!link)
        return nullptr;
    *cursor = link->next ? static_cast<gpointer>(link->next) : static_cast<gpointer>(&s_endMark);
    return link->data;
}

} // extern "C"
