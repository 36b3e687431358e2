/* Closure marshallers for signals that carry two or three strings and return nothing. */
#ifndef SONAVERA_TOOLS_TOOLS_MARSHAL_H
#define SONAVERA_TOOLS_TOOLS_MARSHAL_H

#include <glib-object.h>

G_BEGIN_DECLS

void tools_marshal_VOID__STRING_STRING(GClosure *closure, GValue *return_value, guint n_param_values,
                                       const GValue *param_values, gpointer invocation_hint, gpointer marshal_data);
void tools_marshal_VOID__STRING_STRING_STRING(GClosure *closure, GValue *return_value, guint n_param_values,
                                              const GValue *param_values, gpointer invocation_hint,
                                              gpointer marshal_data);

G_END_DECLS

#endif
