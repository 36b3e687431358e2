/* One evented state variable of a hosted UPnP service, handed to GUPnP at a limited rate: a change in
 * a quiet moment goes out at once and opens a window (200 ms by default, never under 100 ms); changes
 * inside the window go out together, with the latest value, when it ends. May be changed from any
 * thread; sending happens on the main context that was the thread's default when the variable was
 * made. */
#ifndef SONAVERA_DLNA_DLNA_EVENTED_VARIABLE_H
#define SONAVERA_DLNA_DLNA_EVENTED_VARIABLE_H

#include <glib-object.h>
#include <libgupnp/gupnp.h>

G_BEGIN_DECLS

#define DLNA_EVENTED_VARIABLE_MIN_RATE 100

#define DLNA_TYPE_EVENTED_VARIABLE (dlna_evented_variable_get_type())
G_DECLARE_DERIVABLE_TYPE(DlnaEventedVariable, dlna_evented_variable, DLNA, EVENTED_VARIABLE, GObject)

struct _DlnaEventedVariableClass {
    GObjectClass parent_class;
    /* Fills the empty value with what is to be sent; FALSE when there is nothing. Called with the
     * value lock held. Composite variables empty themselves. */
    gboolean (*get_value)(DlnaEventedVariable *variable, GValue *value);
    /* Signal "flush": a value was handed to the service. */
    void (*flush)(DlnaEventedVariable *variable);
};

DlnaEventedVariable *dlna_evented_variable_new(GUPnPService *service, const gchar *name);
/* Stores a copy and schedules its sending. Any thread. */
void dlna_evented_variable_changed(DlnaEventedVariable *variable, const GValue *value);
/* Fills the empty value as a flush would; the caller unsets it when TRUE. */
gboolean dlna_evented_variable_get_value(DlnaEventedVariable *variable, GValue *value);
/* Milliseconds, at least DLNA_EVENTED_VARIABLE_MIN_RATE. An open window longer than the new rate
 * is cut to it. */
void dlna_evented_variable_set_rate(DlnaEventedVariable *variable, gint milliseconds);
/* An open window with more than 200 ms left ends 200 ms from now. */
void dlna_evented_variable_flush_soon(DlnaEventedVariable *variable);
/* Holds every change until the thaw; freezing twice is freezing once. */
void dlna_evented_variable_freeze(DlnaEventedVariable *variable);
/* Sends what the freeze held soon after, within the window that was open when it began. */
void dlna_evented_variable_thaw(DlnaEventedVariable *variable);

G_END_DECLS

#endif
