/* A list that owns one reference to each of its GObjects. */
#ifndef SONAVERA_TOOLS_TOOLS_GOBJECTLIST_H
#define SONAVERA_TOOLS_TOOLS_GOBJECTLIST_H

#include <glib-object.h>

G_BEGIN_DECLS

#define TOOLS_TYPE_GOBJECTLIST (tools_gobjectlist_get_type())
G_DECLARE_FINAL_TYPE(ToolsGObjectList, tools_gobjectlist, TOOLS, GOBJECTLIST, GObject)

ToolsGObjectList *tools_gobjectlist_new(void);
void tools_gobjectlist_append(ToolsGObjectList *list, gpointer object);
gboolean tools_gobjectlist_remove(ToolsGObjectList *list, gpointer object);
gboolean tools_gobjectlist_expropriate(ToolsGObjectList *list, gpointer object);
gboolean tools_gobjectlist_grab(ToolsGObjectList *list, ToolsGObjectList *other_list, gpointer object);
gboolean tools_gobjectlist_is_empty(ToolsGObjectList *list);
guint tools_gobjectlist_get_length(ToolsGObjectList *list);
gpointer tools_gobjectlist_get_nth(ToolsGObjectList *list, guint n);
gpointer tools_gobjectlist_get_last(ToolsGObjectList *list);
/* Set *cursor to NULL before the first call; each call answers the next element, NULL at the end. */
gpointer tools_gobjectlist_iterate(ToolsGObjectList *list, gpointer *cursor);

G_END_DECLS

#endif
