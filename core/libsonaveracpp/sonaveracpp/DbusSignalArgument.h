#pragma once

#include <sonaveracpp/String.h>

#include <glib-object.h>

#include <string>
#include <type_traits>

namespace Morvex
{
namespace Tools
{

// How a watcher passes one argument of a proxy's GObject signal on to its listeners: Raw is the
// argument as the GObject signal carries it (its GType is checked before connecting), and
// convert() makes the listener's value of it. Enumerations travel as D-Bus "u".
template <typename A, typename = void> struct DbusSignalArgument;
template <typename A> struct DbusSignalArgument<A, std::enable_if_t<std::is_enum_v<A>>> {
    using Raw = guint;
    static GType gtype() { return G_TYPE_UINT; }
    static A convert(Raw raw) { return static_cast<A>(raw); }
};
#define SONAVERACPP_DBUS_SIGNAL_ARGUMENT(Type, RawType, GTypeValue, conversion)                                        \
    template <> struct DbusSignalArgument<Type> {                                                                      \
        using Raw = RawType;                                                                                           \
        static GType gtype() { return GTypeValue; }                                                                    \
        static Type convert(Raw raw) { return conversion; }                                                            \
    };
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(bool, gboolean, G_TYPE_BOOLEAN, raw != FALSE)
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(unsigned char, guchar, G_TYPE_UCHAR, raw)
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(int, gint, G_TYPE_INT, raw)
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(unsigned int, guint, G_TYPE_UINT, raw)
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(long, gint64, G_TYPE_INT64, static_cast<long>(raw))
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(unsigned long, guint64, G_TYPE_UINT64, static_cast<unsigned long>(raw))
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(double, gdouble, G_TYPE_DOUBLE, raw)
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(String, const gchar *, G_TYPE_STRING, String(raw))
SONAVERACPP_DBUS_SIGNAL_ARGUMENT(std::string, const gchar *, G_TYPE_STRING, std::string(raw ? raw : ""))
#undef SONAVERACPP_DBUS_SIGNAL_ARGUMENT

} // namespace Tools
} // namespace Morvex
