// Marshallers for signals that carry two or three strings and return nothing. Each one takes the
// emitter and the user data from the closure, unpacks the strings from the GValue array, and calls
// a C callback with them in that order. Swapped closures and a marshal_data override of the
// callback are both honoured.
#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_marshal.h"

namespace
{

// The instance and the user data change places when the closure is swapped.
void endpoints(GClosure *closure, const GValue *param_values, gpointer &first, gpointer &last)
{
    // For a swapped closure, as made by g_signal_connect_swapped, the user data goes first and the
    // emitter last.
    if (G_CCLOSURE_SWAP_DATA(closure)) {
        first = closure->data;
        last = g_value_peek_pointer(param_values + 0);
    } else {
        first = g_value_peek_pointer(param_values + 0);
        last = closure->data;
    }
}

} // namespace

extern "C" {

void tools_marshal_VOID__STRING_STRING(GClosure *closure, GValue *, guint n_param_values, const GValue *param_values,
                                       gpointer, gpointer marshal_data)
{
    typedef void (*Callback)(gpointer, const gchar *, const gchar *, gpointer);
    // param_values[0] is the emitter, so three values carry two strings. Any other count logs a
    // critical and calls nothing.
    g_return_if_fail(n_param_values == 3);
    gpointer first, last;
    endpoints(closure, param_values, first, last);
    // A non-NULL marshal_data is called in place of the closure's own callback.
    auto callback =
        reinterpret_cast<Callback>(marshal_data ? marshal_data : reinterpret_cast<GCClosure *>(closure)->callback);
    callback(first, g_value_get_string(param_values + 1), g_value_get_string(param_values + 2), last);
}

void tools_marshal_VOID__STRING_STRING_STRING(GClosure *closure, GValue *, guint n_param_values,
                                              const GValue *param_values, gpointer, gpointer marshal_data)
{
    typedef void (*Callback)(gpointer, const gchar *, const gchar *, const gchar *, gpointer);
    // Four values: the emitter and three strings.
    g_return_if_fail(n_param_values == 4);
    gpointer first, last;
    endpoints(closure, param_values, first, last);
    auto callback =
        reinterpret_cast<Callback>(marshal_data ? marshal_data : reinterpret_cast<GCClosure *>(closure)->callback);
    callback(first, g_value_get_string(param_values + 1), g_value_get_string(param_values + 2),
             g_value_get_string(param_values + 3), last);
}

} // extern "C"
