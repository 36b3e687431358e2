// Three GClosure marshallers for the content-directory signals. Each one unpacks the signal's
// GValues and calls a C handler with the instance first, the typed arguments next and the user
// data last. A shared helper picks the handler to call. It also swaps the instance and the user
// data when the closure was made swapped. Every marshaller checks the value count before calling
// and ignores the return value.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_marshal.h"

namespace
{

// The handler from the marshal data or the closure; instance and user data swapped when asked.
template <typename Callback>
Callback handlerOf(GClosure *closure, const GValue *params, gpointer marshal_data, gpointer &instance, gpointer &data)
{
    // The first parameter value holds the emitting instance; with swapped data it goes last in the
    // call and the closure's data goes first.
    const bool swapped = G_CCLOSURE_SWAP_DATA(closure);
    instance = swapped ? closure->data : g_value_peek_pointer(params);
    data = swapped ? g_value_peek_pointer(params) : closure->data;
    // A non-null marshal_data is used as the handler; otherwise the GCClosure's own callback is
    // called.
    return reinterpret_cast<Callback>(marshal_data ? marshal_data : reinterpret_cast<GCClosure *>(closure)->callback);
}

} // namespace

extern "C" {

void dlna_marshal_VOID__OBJECT_UINT(GClosure *closure, GValue *, guint n_param_values, const GValue *param_values,
                                    gpointer, gpointer marshal_data)
{
    typedef void (*Callback)(gpointer, gpointer, guint, gpointer);
    // Instance plus two arguments; a wrong count logs a critical and calls nothing.
    g_return_if_fail(n_param_values == 3);
    gpointer instance, data;
    auto callback = handlerOf<Callback>(closure, param_values, marshal_data, instance, data);
    // g_value_get_object takes no reference, so the handler gets a borrowed object.
    callback(instance, g_value_get_object(param_values + 1), g_value_get_uint(param_values + 2), data);
}

void dlna_marshal_VOID__STRING_STRING(GClosure *closure, GValue *, guint n_param_values, const GValue *param_values,
                                      gpointer, gpointer marshal_data)
{
    typedef void (*Callback)(gpointer, const gchar *, const gchar *, gpointer);
    g_return_if_fail(n_param_values == 3);
    gpointer instance, data;
    auto callback = handlerOf<Callback>(closure, param_values, marshal_data, instance, data);
    // The strings stay owned by the GValues and may be NULL.
    callback(instance, g_value_get_string(param_values + 1), g_value_get_string(param_values + 2), data);
}

void dlna_marshal_VOID__STRING_UINT_UINT_UINT(GClosure *closure, GValue *, guint n_param_values,
                                              const GValue *param_values, gpointer, gpointer marshal_data)
{
    typedef void (*Callback)(gpointer, const gchar *, guint, guint, guint, gpointer);
    // Instance plus four arguments.
    g_return_if_fail(n_param_values == 5);
    gpointer instance, data;
    auto callback = handlerOf<Callback>(closure, param_values, marshal_data, instance, data);
    callback(instance, g_value_get_string(param_values + 1), g_value_get_uint(param_values + 2),
             g_value_get_uint(param_values + 3), g_value_get_uint(param_values + 4), data);
}

} // extern "C"
