/* Shared inside the dlna area. */
#ifndef SONAVERA_DLNA_DLNA_ENUM_PRIVATE_H
#define SONAVERA_DLNA_DLNA_ENUM_PRIVATE_H

#include <glib-object.h>

/* The class of an enumeration type; valid for the process. */
GEnumClass *_dlna_enum_class(GType enum_type);

#endif
