// An evented variable whose values are members of one enumeration and are sent as text.
// dlna_evented_enum_changed checks a value against the enumeration's range, turns it into its
// value name with enum-prefix cut off, and passes that string to dlna_evented_variable_changed,
// which stores it and schedules sending. The type and prefix are construct-only properties set
// through dlna_evented_enum_new, and the object holds a reference to the class until it is
// finalised.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_evented_enum.h"
#include "dlna/dlna_enum.h"
#include "dlna/dlna_enum_private.h"

struct _DlnaEventedEnum {
    DlnaEventedVariable parent_instance;
    // Stays NULL until enum-type is set to a concrete enumeration; while it is NULL, every change
    // is refused.
    GEnumClass *enum_class;
    // May stay NULL, in which case names are sent whole.
    gchar *enum_prefix;
};

namespace
{

enum { PROP_0, PROP_ENUM_TYPE, PROP_ENUM_PREFIX, N_PROPERTIES };

} // namespace

G_DEFINE_TYPE(DlnaEventedEnum, dlna_evented_enum, DLNA_TYPE_EVENTED_VARIABLE)

static void dlna_evented_enum_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DlnaEventedEnum *self = DLNA_EVENTED_ENUM(object);
    switch (id) {
    case PROP_ENUM_TYPE: {
        const GType type = g_value_get_gtype(value);
        // G_TYPE_ENUM is the abstract base and also the property's default, which GObject applies
        // to construct-only properties that are not passed. It is therefore ignored and enum_class
        // stays NULL.
        if (!G_TYPE_IS_ENUM(type) || type == G_TYPE_ENUM)
            break;
        g_return_if_fail(self->enum_class == NULL);
        // One reference of our own, released at finalisation; the process keeps another.
        _dlna_enum_class(type);
        self->enum_class = static_cast<GEnumClass *>(g_type_class_ref(type));
        break;
    }
    case PROP_ENUM_PREFIX:
        // A NULL prefix, which is the default, leaves enum_prefix NULL.
        if (g_value_get_string(value)) {
            g_return_if_fail(self->enum_prefix == NULL);
            self->enum_prefix = g_value_dup_string(value);
        }
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_evented_enum_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaEventedEnum *self = DLNA_EVENTED_ENUM(object);
    switch (id) {
    case PROP_ENUM_TYPE:
        // Reports G_TYPE_NONE when no concrete enumeration was accepted, even if G_TYPE_ENUM was
        // passed in.
        g_value_set_gtype(value, self->enum_class ? G_TYPE_FROM_CLASS(self->enum_class) : G_TYPE_NONE);
        break;
    case PROP_ENUM_PREFIX:
        g_value_set_string(value, self->enum_prefix);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_evented_enum_finalize(GObject *object)
{
    DlnaEventedEnum *self = DLNA_EVENTED_ENUM(object);
    // Releases only this object's reference; the one taken by _dlna_enum_class remains.
    if (self->enum_class)
        g_type_class_unref(self->enum_class);
    g_free(self->enum_prefix);
    G_OBJECT_CLASS(dlna_evented_enum_parent_class)->finalize(object);
}

static void dlna_evented_enum_class_init(DlnaEventedEnumClass *klass)
{
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = dlna_evented_enum_set_property;
    object_class->get_property = dlna_evented_enum_get_property;
    object_class->finalize = dlna_evented_enum_finalize;
    const auto constructOnly =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(object_class, PROP_ENUM_TYPE,
                                    g_param_spec_gtype("enum-type", "Enumeration type",
                                                       "The enumeration the values belong to", G_TYPE_ENUM,
                                                       constructOnly));
    g_object_class_install_property(object_class, PROP_ENUM_PREFIX,
                                    g_param_spec_string("enum-prefix", "Enumeration prefix",
                                                        "The prefix cut off the value names", nullptr, constructOnly));
}

static void dlna_evented_enum_init(DlnaEventedEnum *self)
{
    self->enum_class = nullptr;
    self->enum_prefix = nullptr;
}

extern "C" {

DlnaEventedEnum *dlna_evented_enum_new(GUPnPService *service, const gchar *name, GType enum_type, const gchar *prefix)
{
    g_return_val_if_fail(service == NULL || GUPNP_IS_SERVICE(service), NULL);
    g_return_val_if_fail(name != NULL, NULL);
    g_return_val_if_fail(G_TYPE_IS_ENUM(enum_type), NULL);
    // A NULL service is passed on as a NULL object property, which the base class skips, so the
    // variable only stores its value.
    return DLNA_EVENTED_ENUM(g_object_new(DLNA_TYPE_EVENTED_ENUM, "service", service, "variable", name, "enum-type",
                                          enum_type, "enum-prefix", prefix, nullptr));
}

void dlna_evented_enum_changed(DlnaEventedEnum *variable, gint value)
{
    g_return_if_fail(DLNA_IS_EVENTED_ENUM(variable));
    // The type check and the range check each return early with a critical warning and notify
    // nothing. For DlnaPlayMode the range is 0 to 6, so 7 is refused, while 3 goes out as
    // "REPEAT_ALL" with prefix "DLNA_PLAY_MODE_".
    const GType enum_type = variable->enum_class ? G_TYPE_FROM_CLASS(variable->enum_class) : G_TYPE_NONE;
    g_return_if_fail(enum_type != G_TYPE_NONE);
    DlnaEventedEnum *priv = variable;
    g_return_if_fail(value >= priv->enum_class->minimum && value <= priv->enum_class->maximum);
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    // A gap in the enumeration gives a text value without text (and a warning).
    g_value_set_static_string(&text, dlna_enum_value_get_name(enum_type, variable->enum_prefix, value));
    dlna_evented_variable_changed(DLNA_EVENTED_VARIABLE(variable), &text);
    // Unsetting a value that holds a static string frees nothing.
    g_value_unset(&text);
}

} // extern "C"
