#pragma once

// The messages of the WAMP v2 basic profile in their JSON form: reading a message text with full
// checks of arity and element types, and writing one.

#include <sonaveramessaging/wamp/Types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

enum class MessageType : int {
    Hello = 1,
    Welcome = 2,
    Abort = 3,
    Goodbye = 6,
    Error = 8,
    Publish = 16,
    Published = 17,
    Subscribe = 32,
    Subscribed = 33,
    Unsubscribe = 34,
    Unsubscribed = 35,
    Event = 36,
    Call = 48,
    Result = 50,
    Register = 64,
    Registered = 65,
    Unregister = 66,
    Unregistered = 67,
    Invocation = 68,
    Yield = 70,
};

// "HELLO", "CALL", ...; "UNKNOWN" for a value that is no message type of the basic profile.
const char *messageTypeName(MessageType type);

// Which end reads a message: each end accepts only the messages its peer may send.
enum class Role {
    Router, // reads what clients send: HELLO, GOODBYE, ABORT, ERROR (of an INVOCATION), PUBLISH,
            // SUBSCRIBE, UNSUBSCRIBE, CALL, REGISTER, UNREGISTER, YIELD
    Client, // reads what routers send: WELCOME, ABORT, GOODBYE, ERROR, PUBLISHED, SUBSCRIBED,
            // UNSUBSCRIBED, EVENT, RESULT, REGISTERED, UNREGISTERED, INVOCATION
};

// One message. Which fields a type uses:
//   HELLO        uri = realm, details
//   WELCOME      id = session, details
//   ABORT        details, uri = reason
//   GOODBYE      details, uri = reason
//   ERROR        requestType, requestId, details, uri = error, arguments
//   PUBLISH      requestId, details = options, uri = topic, arguments
//   PUBLISHED    requestId, id = publication
//   SUBSCRIBE    requestId, details = options, uri = topic
//   SUBSCRIBED   requestId, id = subscription
//   UNSUBSCRIBE  requestId, id = subscription
//   UNSUBSCRIBED requestId
//   EVENT        id = subscription, publicationId, details, arguments
//   CALL         requestId, details = options, uri = procedure, arguments
//   RESULT       requestId, details, arguments
//   REGISTER     requestId, details = options, uri = procedure
//   REGISTERED   requestId, id = registration
//   UNREGISTER   requestId, id = registration
//   UNREGISTERED requestId
//   INVOCATION   requestId, id = registration, details, arguments
//   YIELD        requestId, details = options, arguments
struct Message {
    MessageType type = MessageType::Hello;
    MessageType requestType = MessageType::Hello;
    Id requestId = 0;
    Id id = 0;
    Id publicationId = 0;
    nlohmann::json details = nlohmann::json::object();
    std::string uri;
    Arguments arguments;
    // The arguments as received, as JSON text that ends a message ("", ",[...]" or
    // ",[...],{...}"), kept instead of arguments when a message is read to be passed on. When not
    // empty, serializeMessage writes it in place of arguments.
    std::string rawArguments;
};

// Deeper JSON than this is refused before parsing: writing it out again would recurse that deep.
constexpr unsigned c_maxNestingDepth = 100;

// Reads one message text as the given role receives it. Returns false, with a short description
// of what is wrong in error, for text that is not JSON, nested too deeply, not an array starting
// with a known message type, a type this role does not receive, a wrong number of elements or an
// element of the wrong type (ids must be integers 0 to 2^53, URIs strings, options and details
// objects, arguments an array and keyword arguments an object). URIs are not checked here; see
// isValidUri.
//
// With decodeArguments false the arguments are not decoded but kept as text in rawArguments (a
// router passes them on as they came); decodeArguments() decodes them later.
bool parseMessage(std::string_view text, Role role, Message &out, std::string &error, bool decodeArguments = true);

// Decodes rawArguments into arguments (and empties rawArguments).
void decodeArguments(Message &message);

// The message as compact JSON text. Arguments are left out when empty (keyword arguments when
// the dictionary is empty). Text that is not valid UTF-8 is written with U+FFFD in its place.
std::string serializeMessage(const Message &message);

// Appends the JSON text of a value (invalid UTF-8 replaced, never throws).
void appendJson(std::string &to, const nlohmann::json &value);
// Appends the arguments as they end a message: nothing, ",[...]" or ",[...],{...}".
void appendArguments(std::string &to, const Arguments &arguments);

// The loose URI rule of WAMP: one or more non-empty components separated by ".", none holding
// white space or "#".
bool isValidUri(std::string_view uri);

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
