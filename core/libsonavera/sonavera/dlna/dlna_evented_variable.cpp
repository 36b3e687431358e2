// Limits the rate at which one evented state variable of a hosted GUPnP service is notified. A
// change stores its value under value_lock and, under source_lock, marks it pending; if nothing is
// scheduled and the variable is not frozen, an idle source sends it on the creating thread's main
// context. When the idle fires it opens a window lasting rate milliseconds, and changes made
// during the window stay pending until windowEnd sends the latest value. Each source holds a
// reference to the variable and is destroyed outside source_lock. Freeze drops the sources, thaw
// reschedules them, and set_rate and flush_soon can shorten an open window.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_evented_variable.h"
#include "dlna/dlna_evented_variable_private.h"

namespace
{

// The default window length; the rate property accepts values from DLNA_EVENTED_VARIABLE_MIN_RATE
// up to G_MAXINT.
const gint c_defaultRate = 200;
// flush_soon() and the thaw cut an open window to this.
const gint c_soonMilliseconds = 200;

enum { PROP_0, PROP_SERVICE, PROP_INSTANCE_ID, PROP_VARIABLE, PROP_RATE, N_PROPERTIES };
// Kept so that set_rate can notify by pspec.
GParamSpec *s_properties[N_PROPERTIES];

enum { SIGNAL_FLUSH, N_SIGNALS };
guint s_signals[N_SIGNALS];

} // namespace

struct DlnaEventedVariablePrivate {
    // NULL for a variable that only stores its value. In that case notify and thaw never attach a
    // source.
    GUPnPService *service;
    guint instance_id;
    gchar *variable;
    // Window length in milliseconds. Written under the source lock.
    gint rate;
    // Under the source lock.
    gboolean frozen;
    // Under the value lock; unset until the first change.
    GValue value;
    // Under the source lock: a change waits to be handed to the service.
    gboolean pending;
    // Where both locks are taken, value_lock comes first, because changed() calls notify, which
    // takes source_lock, while holding value_lock.
    GMutex value_lock;
    GMutex source_lock;
    // Under the source lock. Each holds a reference of the variable (its callback data), so nothing
    // pending is lost when the owner lets go first. Sources are destroyed and released only outside
    // the lock: releasing one may release the variable.
    GSource *idle;
    GSource *window;
    // Monotonic time in microseconds at which the last window opened ends (or ended).
    gint64 deadline;
    // The main context of the thread that made the variable, where the service sends from.
    GMainContext *context;
};

G_DEFINE_TYPE_WITH_PRIVATE(DlnaEventedVariable, dlna_evented_variable, G_TYPE_OBJECT)

namespace
{

DlnaEventedVariablePrivate *privateOf(DlnaEventedVariable *self)
{
    return static_cast<DlnaEventedVariablePrivate *>(dlna_evented_variable_get_instance_private(self));
}

// Destroying the source removes it from its context so its callback cannot run again, and the
// unref drops the reference held in idle or window. Destroying can release the callback's variable
// reference, so this is called only after source_lock is released.
void dropSource(GSource *source)
{
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

gboolean idleFlush(gpointer data);
gboolean windowEnd(gpointer data);

// With the source lock held.
GSource *attach(DlnaEventedVariable *self, GSource *source, GSourceFunc callback)
{
    // Attaching to priv->context makes the callback run on the creating thread's loop, whichever
    // thread schedules it. The caller keeps the returned reference, and the context holds its own.
    DlnaEventedVariablePrivate *priv = privateOf(self);
    g_source_set_callback(source, callback, g_object_ref(self), g_object_unref);
    g_source_attach(source, priv->context);
    return source;
}

// With the source lock held.
void openWindow(DlnaEventedVariable *self, gint milliseconds)
{
    // Overwrites priv->window without releasing it, so callers either know the slot is empty or
    // keep the old source to drop later. For example, 200 ms opened at monotonic time T µs sets
    // deadline to T + 200000.
    DlnaEventedVariablePrivate *priv = privateOf(self);
    priv->window = attach(self, g_timeout_source_new(milliseconds), windowEnd);
    priv->deadline = g_get_monotonic_time() + gint64(milliseconds) * 1000;
}

// With the source lock held; answers the window it replaced, to be dropped after unlocking.
GSource *shortenWindow(DlnaEventedVariable *self, gint milliseconds)
{
    DlnaEventedVariablePrivate *priv = privateOf(self);
    // A window is replaced only when one is open, no idle is waiting (the idle will open a window
    // itself), and more time than requested remains. With 800 ms left and 200 requested, a new 200
    // ms window starts; with 150 ms left, the old window is kept.
    if (priv->idle || !priv->window || priv->deadline - g_get_monotonic_time() <= gint64(milliseconds) * 1000)
        return nullptr;
    GSource *old = priv->window;
    openWindow(self, milliseconds);
    return old;
}

// Hands the value to the service: outside the source lock, on the variable's main context.
void send(DlnaEventedVariable *self)
{
    DlnaEventedVariablePrivate *priv = privateOf(self);
    GValue value = G_VALUE_INIT;
    g_mutex_lock(&priv->value_lock);
    // get_value runs under value_lock only, so a change on another thread waits for this copy but
    // not for the notification. When get_value has nothing, neither the notification nor the flush
    // signal happens.
    const gboolean filled = DLNA_EVENTED_VARIABLE_GET_CLASS(self)->get_value(self, &value);
    g_mutex_unlock(&priv->value_lock);
    if (!filled)
        return;
    gupnp_service_notify_value(priv->service, priv->variable, &value);
    g_value_unset(&value);
    g_signal_emit(self, s_signals[SIGNAL_FLUSH], 0);
}

// Takes the pending flag and forgets the source, unless the source was replaced or removed meanwhile
// (it may already be dispatching when another thread freezes). Answers whether it is still current.
bool takeTurn(DlnaEventedVariable *self, GSource *DlnaEventedVariablePrivate::*slot, gboolean &pending)
{
    // slot is a member pointer to idle or to window, so both callbacks share this code. A dispatch
    // whose slot no longer holds the current source, because freeze dropped it or shortenWindow
    // replaced it, does nothing. When it is the idle's turn, it opens the window, so later changes
    // wait rate milliseconds; when it is the window's turn, nothing new is opened.
    DlnaEventedVariablePrivate *priv = privateOf(self);
    GSource *current = g_main_current_source();
    g_mutex_lock(&priv->source_lock);
    if (priv->*slot != current) {
        g_mutex_unlock(&priv->source_lock);
        return false;
    }
    pending = priv->pending;
    priv->pending = FALSE;
    priv->*slot = nullptr;
    if (slot == &DlnaEventedVariablePrivate::idle && !priv->window)
        openWindow(self, priv->rate);
    g_mutex_unlock(&priv->source_lock);
    // The dispatch holds the source until the callback returns.
    g_source_unref(current);
    return true;
}

gboolean idleFlush(gpointer data)
{
    auto *self = DLNA_EVENTED_VARIABLE(data);
    gboolean pending = FALSE;
    if (takeTurn(self, &DlnaEventedVariablePrivate::idle, pending) && pending)
        send(self);
    // Each idle and each window fires once; a later change schedules a new source.
    return G_SOURCE_REMOVE;
}

gboolean windowEnd(gpointer data)
{
    auto *self = DLNA_EVENTED_VARIABLE(data);
    gboolean pending = FALSE;
    // A window that ends with no pending change sends nothing, and the next change goes out
    // through a new idle.
    if (takeTurn(self, &DlnaEventedVariablePrivate::window, pending) && pending)
        send(self);
    return G_SOURCE_REMOVE;
}

gboolean copyStoredValue(DlnaEventedVariable *self, GValue *value)
{
    DlnaEventedVariablePrivate *priv = privateOf(self);
    // Before the first change the stored value is unset, so there is nothing to send. Otherwise
    // the caller's empty GValue is initialised to the stored type and filled with a copy.
    if (!G_IS_VALUE(&priv->value))
        return FALSE;
    g_value_init(value, G_VALUE_TYPE(&priv->value));
    g_value_copy(&priv->value, value);
    return TRUE;
}

} // namespace

static void dlna_evented_variable_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DlnaEventedVariable *self = DLNA_EVENTED_VARIABLE(object);
    DlnaEventedVariablePrivate *priv = privateOf(self);
    switch (id) {
    case PROP_SERVICE:
        // A NULL service leaves priv->service NULL, and the variable then only stores values.
        if (g_value_get_object(value)) {
            g_return_if_fail(priv->service == NULL);
            priv->service = GUPNP_SERVICE(g_value_dup_object(value));
        }
        break;
    case PROP_INSTANCE_ID:
        priv->instance_id = g_value_get_uint(value);
        break;
    case PROP_VARIABLE:
        if (g_value_get_string(value)) {
            g_return_if_fail(priv->variable == NULL);
            priv->variable = g_value_dup_string(value);
        }
        break;
    case PROP_RATE:
        // rate is a G_PARAM_CONSTRUCT property, so this runs during construction with the default
        // 200. Because init already set 200, set_rate returns early and emits no notification.
        dlna_evented_variable_set_rate(self, g_value_get_int(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_evented_variable_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaEventedVariablePrivate *priv = privateOf(DLNA_EVENTED_VARIABLE(object));
    switch (id) {
    case PROP_SERVICE:
        g_value_set_object(value, priv->service);
        break;
    case PROP_INSTANCE_ID:
        g_value_set_uint(value, priv->instance_id);
        break;
    case PROP_VARIABLE:
        g_value_set_string(value, priv->variable);
        break;
    case PROP_RATE:
        // rate is written under source_lock, so it is read under it as well.
        g_mutex_lock(&priv->source_lock);
        g_value_set_int(value, priv->rate);
        g_mutex_unlock(&priv->source_lock);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_evented_variable_dispose(GObject *object)
{
    // Takes any scheduled sources out under the lock, then destroys them after unlocking, which
    // releases the variable references they held. Changes still pending are not sent afterwards.
    DlnaEventedVariablePrivate *priv = privateOf(DLNA_EVENTED_VARIABLE(object));
    g_mutex_lock(&priv->source_lock);
    GSource *idle = priv->idle, *window = priv->window;
    priv->idle = priv->window = nullptr;
    g_mutex_unlock(&priv->source_lock);
    dropSource(idle);
    dropSource(window);
    G_OBJECT_CLASS(dlna_evented_variable_parent_class)->dispose(object);
}

static void dlna_evented_variable_finalize(GObject *object)
{
    DlnaEventedVariablePrivate *priv = privateOf(DLNA_EVENTED_VARIABLE(object));
    g_mutex_clear(&priv->value_lock);
    g_mutex_clear(&priv->source_lock);
    g_clear_object(&priv->service);
    g_free(priv->variable);
    if (G_IS_VALUE(&priv->value))
        g_value_unset(&priv->value);
    // Balances g_main_context_ref_thread_default in init.
    g_main_context_unref(priv->context);
    G_OBJECT_CLASS(dlna_evented_variable_parent_class)->finalize(object);
}

static void dlna_evented_variable_class_init(DlnaEventedVariableClass *klass)
{
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = dlna_evented_variable_set_property;
    object_class->get_property = dlna_evented_variable_get_property;
    object_class->dispose = dlna_evented_variable_dispose;
    object_class->finalize = dlna_evented_variable_finalize;
    // The default copies the stored value, and subclasses may override it to build what is sent.
    klass->get_value = copyStoredValue;

    const auto constructOnly =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    s_properties[PROP_SERVICE] = g_param_spec_object("service", "Service", "The hosted service the variable belongs to",
                                                     GUPNP_TYPE_SERVICE, constructOnly);
    s_properties[PROP_INSTANCE_ID] = g_param_spec_uint(
        "instance-id", "Instance id", "The instance the variable belongs to", 0, G_MAXUINT32, 0, constructOnly);
    s_properties[PROP_VARIABLE] =
        g_param_spec_string("variable", "Variable", "The state variable's name", nullptr, constructOnly);
    // G_PARAM_CONSTRUCT applies the default even when no rate is passed. G_PARAM_EXPLICIT_NOTIFY
    // means notify fires only when set_rate actually changes the value.
    s_properties[PROP_RATE] =
        g_param_spec_int("rate", "Rate", "The shortest time between two notifications, in milliseconds",
                         DLNA_EVENTED_VARIABLE_MIN_RATE, G_MAXINT, c_defaultRate,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_EXPLICIT_NOTIFY |
                                                  G_PARAM_STATIC_STRINGS));
    g_object_class_install_properties(object_class, N_PROPERTIES, s_properties);

    s_signals[SIGNAL_FLUSH] =
        g_signal_new("flush", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                     G_STRUCT_OFFSET(DlnaEventedVariableClass, flush), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void dlna_evented_variable_init(DlnaEventedVariable *self)
{
    DlnaEventedVariablePrivate *priv = privateOf(self);
    priv->rate = c_defaultRate;
    g_mutex_init(&priv->value_lock);
    g_mutex_init(&priv->source_lock);
    // GSSDP offers no way to ask a context for its main context: the creating thread's is taken.
    priv->context = g_main_context_ref_thread_default();
}

extern "C" {

void _dlna_evented_variable_lock(DlnaEventedVariable *variable)
{
    // Takes value_lock, the same lock get_value and send run under, so code changing state that
    // get_value reads can hold it.
    g_mutex_lock(&privateOf(variable)->value_lock);
}

void _dlna_evented_variable_unlock(DlnaEventedVariable *variable)
{
    g_mutex_unlock(&privateOf(variable)->value_lock);
}

// Expects value_lock to be held, as changed() does. Without a service, nothing is marked or
// scheduled. Otherwise pending is set, and a source is attached only when the variable is not
// frozen and nothing is scheduled. During a window the change waits for windowEnd; during a freeze
// it waits for thaw.
void _dlna_evented_variable_notify(DlnaEventedVariable *variable)
{
    DlnaEventedVariablePrivate *priv = privateOf(variable);
    if (!priv->service)
        return;
    g_mutex_lock(&priv->source_lock);
    priv->pending = TRUE;
    if (!priv->frozen && !priv->window && !priv->idle)
        priv->idle = attach(variable, g_idle_source_new(), idleFlush);
    g_mutex_unlock(&priv->source_lock);
}

DlnaEventedVariable *dlna_evented_variable_new(GUPnPService *service, const gchar *name)
{
    g_return_val_if_fail(GUPNP_IS_SERVICE(service), NULL);
    g_return_val_if_fail(name != NULL, NULL);
    return DLNA_EVENTED_VARIABLE(
        g_object_new(DLNA_TYPE_EVENTED_VARIABLE, "service", service, "variable", name, nullptr));
}

void dlna_evented_variable_changed(DlnaEventedVariable *variable, const GValue *value)
{
    g_return_if_fail(DLNA_IS_EVENTED_VARIABLE(variable));
    g_return_if_fail(value != NULL);
    DlnaEventedVariablePrivate *priv = privateOf(variable);
    g_mutex_lock(&priv->value_lock);
    if (G_IS_VALUE(&priv->value))
        g_value_unset(&priv->value);
    // The stored value is replaced even when its type differs, after the old one has been unset.
    g_value_init(&priv->value, G_VALUE_TYPE(value));
    g_value_copy(value, &priv->value);
    _dlna_evented_variable_notify(variable);
    g_mutex_unlock(&priv->value_lock);
}

gboolean dlna_evented_variable_get_value(DlnaEventedVariable *variable, GValue *value)
{
    g_return_val_if_fail(DLNA_IS_EVENTED_VARIABLE(variable), FALSE);
    g_return_val_if_fail(value != NULL, FALSE);
    DlnaEventedVariablePrivate *priv = privateOf(variable);
    g_mutex_lock(&priv->value_lock);
    // This is the same hook that send uses, so a subclass that empties itself in get_value is
    // emptied here as well.
    const gboolean filled = DLNA_EVENTED_VARIABLE_GET_CLASS(variable)->get_value(variable, value);
    g_mutex_unlock(&priv->value_lock);
    return filled;
}

void dlna_evented_variable_set_rate(DlnaEventedVariable *variable, gint milliseconds)
{
    g_return_if_fail(DLNA_IS_EVENTED_VARIABLE(variable));
    g_return_if_fail(milliseconds >= DLNA_EVENTED_VARIABLE_MIN_RATE);
    DlnaEventedVariablePrivate *priv = privateOf(variable);
    g_mutex_lock(&priv->source_lock);
    // Setting the same rate returns early without a notification.
    if (milliseconds == priv->rate) {
        g_mutex_unlock(&priv->source_lock);
        return;
    }
    priv->rate = milliseconds;
    // Only shortens an open window; a longer rate takes effect from the next window. For example,
    // going from 1000 to 300 with 900 ms left restarts the window at 300 ms.
    GSource *replaced = shortenWindow(variable, milliseconds);
    g_mutex_unlock(&priv->source_lock);
    dropSource(replaced);
    g_object_notify_by_pspec(G_OBJECT(variable), s_properties[PROP_RATE]);
}

void dlna_evented_variable_flush_soon(DlnaEventedVariable *variable)
{
    g_return_if_fail(DLNA_IS_EVENTED_VARIABLE(variable));
    DlnaEventedVariablePrivate *priv = privateOf(variable);
    g_mutex_lock(&priv->source_lock);
    // Has no effect when no window is open or an idle is queued, and a window with 200 ms or less
    // left is kept.
    GSource *replaced = shortenWindow(variable, c_soonMilliseconds);
    g_mutex_unlock(&priv->source_lock);
    dropSource(replaced);
}

void dlna_evented_variable_freeze(DlnaEventedVariable *variable)
{
    g_return_if_fail(DLNA_IS_EVENTED_VARIABLE(variable));
    DlnaEventedVariablePrivate *priv = privateOf(variable);
    g_mutex_lock(&priv->source_lock);
    if (priv->frozen) {
        g_mutex_unlock(&priv->source_lock);
        return;
    }
    // pending and deadline are kept, so changes made while frozen are sent by thaw, and thaw can
    // honour the interrupted window.
    priv->frozen = TRUE;
    GSource *idle = priv->idle, *window = priv->window;
    priv->idle = priv->window = nullptr;
    g_mutex_unlock(&priv->source_lock);
    dropSource(idle);
    dropSource(window);
}

void dlna_evented_variable_thaw(DlnaEventedVariable *variable)
{
    g_return_if_fail(DLNA_IS_EVENTED_VARIABLE(variable));
    DlnaEventedVariablePrivate *priv = privateOf(variable);
    g_mutex_lock(&priv->source_lock);
    if (!priv->frozen) {
        g_mutex_unlock(&priv->source_lock);
        return;
    }
    priv->frozen = FALSE;
    // What the freeze held goes out soon, but never before the window the freeze interrupted would
    // have ended (cut to the flush_soon() length), so thawing does not break the rate.
    const gint64 remaining = priv->deadline - g_get_monotonic_time();
    // Without a service nothing is scheduled, and the value stays stored.
    if (priv->service && remaining > 0) {
        // Rounds up to whole milliseconds and caps at 200, so 1500 µs left gives a 2 ms window and
        // 900 ms left gives 200 ms. This window opens even with nothing pending, in which case it
        // ends without sending.
        openWindow(variable, static_cast<gint>(MIN((remaining + 999) / 1000, gint64(c_soonMilliseconds))));
    } else if (priv->service && priv->pending) {
        // Once the deadline has passed, a held change goes out on the next idle, which then opens
        // a fresh window.
        priv->idle = attach(variable, g_idle_source_new(), idleFlush);
    }
    g_mutex_unlock(&priv->source_lock);
}

} // extern "C"
