/* Helpers shared by the update classes' sources (C++ only, not installed). */
#ifndef SONAVERA_UPDATE_UPDATE_PRIVATE_H
#define SONAVERA_UPDATE_UPDATE_PRIVATE_H

#include "update/update_download.h"

#include <glib-object.h>
#include <libsoup/soup.h>

namespace UpdatePrivate
{

// What a download of each kind may bring at most. Descriptions and signatures are small; an
// image is bounded by the free space of its folder (and by its announced size).
constexpr guint64 c_descriptionSizeLimit = 64 * 1024;
constexpr guint64 c_signatureSizeLimit = 4 * 1024;

// Limits what the download accepts; a body past the limit fails it and its file is deleted.
// Before update_download_start only.
void setSizeLimit(UpdateDownload *download, guint64 limit);

// What an asynchronous operation keeps of the object that started it. The object is held
// weakly, so its owner may drop it while the operation runs; the callback gets it back only
// while it lives. A buffer the operation reads or writes is held strongly (a g_rc_box), since
// GIO may still use it after the object has gone.
struct Hold {
    GWeakRef object;
    gpointer buffer;
};

inline Hold *hold(gpointer object, gpointer buffer = nullptr)
{
    Hold *h = g_new0(Hold, 1);
    g_weak_ref_init(&h->object, object);
    h->buffer = buffer ? g_rc_box_acquire(buffer) : nullptr;
    return h;
}

// The held object as a new reference, or nullptr when it has gone; frees the hold.
template <typename T> T *release(gpointer data)
{
    Hold *h = static_cast<Hold *>(data);
    gpointer object = g_weak_ref_get(&h->object);
    g_weak_ref_clear(&h->object);
    if (h->buffer)
        g_rc_box_release(h->buffer);
    g_free(h);
    return static_cast<T *>(object);
}

// Drops a child object: first every handler the owner connected to it, so a child that
// someone else keeps alive never calls back into the owner.
template <typename T> void drop(T *&child, gpointer owner)
{
    T *object = child;
    child = nullptr;
    if (object) {
        g_signal_handlers_disconnect_by_data(object, owner);
        g_object_unref(object);
    }
}

// Construct-only properties that several update classes share.
constexpr GParamFlags c_constructOnly =
    GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);

inline GParamSpec *sessionProperty()
{
    return g_param_spec_object("session", "Session", "HTTP session", SOUP_TYPE_SESSION, c_constructOnly);
}

inline GParamSpec *stringProperty(const char *name, const char *blurb)
{
    return g_param_spec_string(name, name, blurb, nullptr, c_constructOnly);
}

inline GParamSpec *throttleProperty()
{
    return g_param_spec_int("throttle", "Throttle", "Bytes per millisecond, 0 for no limit", 0, G_MAXINT, 0,
                            c_constructOnly);
}

inline GParamSpec *versionCheckProperty()
{
    return g_param_spec_boolean("version-check", "Version check", "Accept only updates newer than the running software",
                                TRUE, c_constructOnly);
}

inline GParamSpec *progressProperty(const char *name)
{
    return g_param_spec_int(name, name, "Percent of the image written", 0, 100, 0,
                            GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
}

// A property kept as it is in a field of the instance (or private) struct.
struct Field {
    enum Kind { String, Int, Boolean, Strv, Object };
    guint id;
    gsize offset;
    Kind kind;
};

template <gsize N> const Field *fieldOf(const Field (&fields)[N], guint id)
{
    for (const Field &field : fields) {
        if (field.id == id)
            return &field;
    }
    return nullptr;
}

// Stores a property into its field; false when the id is not one of the fields.
template <gsize N> bool setField(gpointer instance, const Field (&fields)[N], guint id, const GValue *value)
{
    const Field *field = fieldOf(fields, id);
    if (!field)
        return false;
    gpointer slot = G_STRUCT_MEMBER_P(instance, field->offset);
    if (field->kind == Field::String) {
        g_free(*static_cast<gchar **>(slot));
        *static_cast<gchar **>(slot) = g_value_dup_string(value);
    } else if (field->kind == Field::Int) {
        *static_cast<gint *>(slot) = g_value_get_int(value);
    } else if (field->kind == Field::Boolean) {
        *static_cast<gboolean *>(slot) = g_value_get_boolean(value);
    } else if (field->kind == Field::Strv) {
        g_strfreev(*static_cast<gchar ***>(slot));
        *static_cast<gchar ***>(slot) = static_cast<gchar **>(g_value_dup_boxed(value));
    } else {
        g_set_object(static_cast<GObject **>(slot), G_OBJECT(g_value_get_object(value)));
    }
    return true;
}

// Reads a property from its field; false when the id is not one of the fields.
template <gsize N> bool getField(gpointer instance, const Field (&fields)[N], guint id, GValue *value)
{
    const Field *field = fieldOf(fields, id);
    if (!field)
        return false;
    gpointer slot = G_STRUCT_MEMBER_P(instance, field->offset);
    if (field->kind == Field::String)
        g_value_set_string(value, *static_cast<gchar **>(slot));
    else if (field->kind == Field::Int)
        g_value_set_int(value, *static_cast<gint *>(slot));
    else if (field->kind == Field::Boolean)
        g_value_set_boolean(value, *static_cast<gboolean *>(slot));
    else if (field->kind == Field::Strv)
        g_value_set_boxed(value, *static_cast<gchar ***>(slot));
    else
        g_value_set_object(value, *static_cast<GObject **>(slot));
    return true;
}

inline bool isCancelled(const GError *error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace UpdatePrivate

#endif
