/* Helpers shared by the update classes' sources (C++ only, not installed). */
#ifndef SONAVERA_UPDATE_UPDATE_PRIVATE_H
#define SONAVERA_UPDATE_UPDATE_PRIVATE_H

#include <glib-object.h>

namespace UpdatePrivate
{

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

inline bool isCancelled(const GError *error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace UpdatePrivate

#endif
