#pragma once

// How the hardware daemon answers a request that changes a setting (SetProperty, AdjustVolume,
// SetHiddenVolumeDelta on com.sonavera.chassisd). The request's status becomes:
//
//   0 accepted            empty reply
//   1 no such setting     org.freedesktop.DBus.Error.UnknownProperty   "'<name>': Unknown or unsupported property"
//   2 read-only setting   org.freedesktop.DBus.Error.PropertyReadOnly  "'<name>': Read only property"
//   anything else         org.freedesktop.DBus.Error.InvalidArgs       "'<name>': Invalid property value"
//
// <name> is the setting's key for SetProperty and the handler signal's name ("handle-adjust-volume",
// "handle-set-hidden-volume-delta") for the other two. A value or event that is no valid JSON text
// and any other failure while handling have replies of their own.
//
// Names come from the caller: they are copied into the message as text, never used as a format.

#include <gio/gio.h>

namespace Morvex
{
namespace Tools
{

class ChassisdStatusReply
{
public:
    static constexpr int c_accepted = 0;
    static constexpr int c_unknownProperty = 1;
    static constexpr int c_readOnly = 2;
    static constexpr int c_invalidValue = 3;

    // The error for a status, in GIO's D-Bus error domain, or null for an accepted request.
    // The caller owns the error.
    static GError *errorForStatus(int status, const char *name);
    // InvalidArgs "Argument for '<name>' must be valid json".
    static GError *errorForInvalidJson(const char *name);
    // Failed, with the failure's message as the whole text.
    static GError *errorForFailure(const char *message);

    // Answers the invocation (which is consumed) for the status: an empty reply or the error.
    static void complete(GDBusMethodInvocation *invocation, int status, const char *name);
    // Answers the invocation (consumed) with the error (freed).
    static void completeWithError(GDBusMethodInvocation *invocation, GError *error);
};

} // namespace Tools
} // namespace Morvex
