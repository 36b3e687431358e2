#pragma once

// The error and close reasons of WAMP that this layer sends, and the two-way mapping between the
// errno values the messaging library reports and the error URIs that travel.

#include <string>
#include <system_error>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{
namespace ErrorUri
{

constexpr const char *c_invalidUri = "wamp.error.invalid_uri";
constexpr const char *c_noSuchProcedure = "wamp.error.no_such_procedure";
constexpr const char *c_procedureAlreadyExists = "wamp.error.procedure_already_exists";
constexpr const char *c_noSuchRegistration = "wamp.error.no_such_registration";
constexpr const char *c_noSuchSubscription = "wamp.error.no_such_subscription";
constexpr const char *c_invalidArgument = "wamp.error.invalid_argument";
constexpr const char *c_canceled = "wamp.error.canceled";
constexpr const char *c_networkFailure = "wamp.error.network_failure";
constexpr const char *c_noSuchRealm = "wamp.error.no_such_realm";
constexpr const char *c_protocolViolation = "wamp.error.protocol_violation";
constexpr const char *c_notAuthorized = "wamp.error.not_authorized";

constexpr const char *c_closeRealm = "wamp.close.close_realm";
constexpr const char *c_goodbyeAndOut = "wamp.close.goodbye_and_out";
constexpr const char *c_systemShutdown = "wamp.close.system_shutdown";
constexpr const char *c_transportLost = "wamp.close.transport_lost";

// errno values without a WAMP error of their own travel as this prefix and the decimal number.
constexpr const char *c_errnoPrefix = "com.sonavera.error.errno.";

// The error URI for a failure: ENOTCONN no_such_procedure, EINVAL invalid_argument, EEXIST
// procedure_already_exists, ECANCELED canceled, ENETDOWN network_failure, any other errno value
// c_errnoPrefix and its number. Codes of other categories than generic and system become
// invalid_argument. Must not be called for success.
std::string fromErrorCode(const std::error_code &code);

// The errno value (generic category) an error URI stands for: the standard URIs as above, plus
// no_such_registration and no_such_subscription as ENOTCONN, c_errnoPrefix with a number from 1
// to 4095 as that number, and every other text as EINVAL. An empty URI is success (value 0 of
// the system category).
std::error_code toErrorCode(const std::string &uri);

} // namespace ErrorUri
} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
