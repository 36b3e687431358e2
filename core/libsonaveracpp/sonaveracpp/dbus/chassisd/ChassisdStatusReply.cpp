/*
 * Turns the hardware daemon's status codes, JSON failures and general failures into GErrors in
 * GIO's D-Bus error domain, and uses them to answer method invocations. Messages are built as
 * std::string and passed to g_error_new_literal, so a caller's name is only ever text. complete
 * either returns an empty tuple or passes the error to completeWithError, which hands it to the
 * invocation.
 */
#include "ChassisdStatusReply.h"

#include <string>

namespace Morvex
{
namespace Tools
{

namespace
{

GError *dbusError(GDBusError code, const std::string &message)
{
    return g_error_new_literal(G_DBUS_ERROR, code, message.c_str());
}

std::string quoted(const char *name)
{
    // A null name is quoted as '' so the message still has its usual shape.
    return std::string("'") + (name ? name : "") + "'";
}

} // namespace

GError *ChassisdStatusReply::errorForStatus(int status, const char *name)
{
    switch (status) {
    case c_accepted:
        return nullptr;
    case c_unknownProperty:
        return dbusError(G_DBUS_ERROR_UNKNOWN_PROPERTY, quoted(name) + ": Unknown or unsupported property");
    case c_readOnly:
        return dbusError(G_DBUS_ERROR_PROPERTY_READ_ONLY, quoted(name) + ": Read only property");
    // Covers c_invalidValue and every code not listed above, such as 7 or -1.
    default:
        return dbusError(G_DBUS_ERROR_INVALID_ARGS, quoted(name) + ": Invalid property value");
    }
}

GError *ChassisdStatusReply::errorForInvalidJson(const char *name)
{
    return dbusError(G_DBUS_ERROR_INVALID_ARGS, "Argument for " + quoted(name) + " must be valid json");
}

GError *ChassisdStatusReply::errorForFailure(const char *message)
{
    return dbusError(G_DBUS_ERROR_FAILED, message ? message : "");
}

void ChassisdStatusReply::complete(GDBusMethodInvocation *invocation, int status, const char *name)
{
    GError *error = errorForStatus(status, name);
    if (error) {
        completeWithError(invocation, error);
    } else {
        // The empty tuple "()" is a reply with no out arguments. The invocation is consumed here
        // just as on the error path.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
    }
}

void ChassisdStatusReply::completeWithError(GDBusMethodInvocation *invocation, GError *error)
{
    // Takes ownership of both the error, which it frees, and the invocation, so the caller must
    // use neither one afterwards.
    g_dbus_method_invocation_take_error(invocation, error);
}

} // namespace Tools
} // namespace Morvex
