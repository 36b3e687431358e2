/* An evented variable whose value is a member of an enumeration, sent as the member's value name
 * without a common prefix ("PLAYING"). */
#ifndef SONAVERA_DLNA_DLNA_EVENTED_ENUM_H
#define SONAVERA_DLNA_DLNA_EVENTED_ENUM_H

#include <sonavera/dlna/dlna_evented_variable.h>

G_BEGIN_DECLS

#define DLNA_TYPE_EVENTED_ENUM (dlna_evented_enum_get_type())
G_DECLARE_FINAL_TYPE(DlnaEventedEnum, dlna_evented_enum, DLNA, EVENTED_ENUM, DlnaEventedVariable)

/* service may be NULL: the value is then only stored. prefix may be NULL. */
DlnaEventedEnum *dlna_evented_enum_new(GUPnPService *service, const gchar *name, GType enum_type, const gchar *prefix);
void dlna_evented_enum_changed(DlnaEventedEnum *variable, gint value);

G_END_DECLS

#endif
