/* Closure marshallers of the content-directory signals. */
#ifndef SONAVERA_DLNA_DLNA_MARSHAL_H
#define SONAVERA_DLNA_DLNA_MARSHAL_H

#include <glib-object.h>

/* C linkage lets signal definitions name these as GSignalCMarshaller functions. */
G_BEGIN_DECLS

void dlna_marshal_VOID__OBJECT_UINT(GClosure *closure, GValue *return_value, guint n_param_values,
                                    const GValue *param_values, gpointer invocation_hint, gpointer marshal_data);
/* The handler takes the instance, two strings and the user data. */
void dlna_marshal_VOID__STRING_STRING(GClosure *closure, GValue *return_value, guint n_param_values,
                                      const GValue *param_values, gpointer invocation_hint, gpointer marshal_data);
/* The handler takes the instance, a string, three unsigned numbers and the user data. */
void dlna_marshal_VOID__STRING_UINT_UINT_UINT(GClosure *closure, GValue *return_value, guint n_param_values,
                                              const GValue *param_values, gpointer invocation_hint,
                                              gpointer marshal_data);

G_END_DECLS

#endif
