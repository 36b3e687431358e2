// Reading and writing WAMP messages, URIs, and the mapping of errno values to error URIs.

#include <sonaveramessaging/wamp/ErrorUri.h>
#include <sonaveramessaging/wamp/Message.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

using namespace Morvex::Messaging::Wamp;
using json = nlohmann::json;

namespace
{

// Each text is parsed as the given end receives it, then written back, and the two must match byte
// for byte. So the writer emits compact JSON and keeps optional trailing elements exactly as sent:
// the ERROR without arguments stays without them, and the empty argument array before keywords in
// the last case stays. 9007199254740992 (2^53) is accepted as an id; 2^53+1 is refused further
// down.
TEST(WampMessageTest, EveryMessageTypeSurvivesWritingAndReading)
{
    // As each end receives them; written by serializeMessage and read back unchanged.
    const struct {
        // The role of the receiver: Router cases are messages a client sends (HELLO, CALL,
        // PUBLISH), Client cases are those a router sends (WELCOME, RESULT, EVENT).
        Role role;
        const char *text;
    } cases[] = {
        {Role::Router, R"([1,"sonavera",{"roles":{"caller":{}}}])"},
        {Role::Client, R"([2,9007199254740992,{"roles":{"broker":{},"dealer":{}}}])"},
        {Role::Client, R"([3,{"message":"no"},"wamp.error.no_such_realm"])"},
        {Role::Router, R"([6,{},"wamp.close.close_realm"])"},
        {Role::Router, R"([8,68,5,{},"com.example.error",[1],{"a":2}])"},
        {Role::Client, R"([8,48,5,{},"wamp.error.no_such_procedure"])"},
        {Role::Router, R"([16,1,{"acknowledge":true},"com.example.topic",["x"]])"},
        {Role::Client, R"([17,1,77])"},
        {Role::Router, R"([32,2,{},"com.example.topic"])"},
        {Role::Client, R"([33,2,3])"},
        {Role::Router, R"([34,4,3])"},
        {Role::Client, R"([35,4])"},
        {Role::Client, R"([36,3,77,{},[1,2],{"k":null}])"},
        {Role::Router, R"([48,5,{},"com.example.proc",[-1,2.5]])"},
        {Role::Client, R"([50,5,{}])"},
        {Role::Router, R"([64,6,{"invoke":"replace"},"com.example.proc"])"},
        {Role::Client, R"([65,6,8])"},
        {Role::Router, R"([66,7,8])"},
        {Role::Client, R"([67,7])"},
        {Role::Client, R"([68,1,8,{},[{"a":[true]}]])"},
        {Role::Router, R"([70,1,{},[],{"only":"keywords"}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Message message;
        std::string error;
        // ASSERT inside the loop returns from the whole test on the first parse failure, with the
        // parser's reason appended.
        ASSERT_TRUE(parseMessage(c.text, c.role, message, error)) << error;
        EXPECT_EQ(serializeMessage(message), c.text);
    }
}

// The reason must match exactly, so it is part of the contract. "[4, ...]" passes the integer
// check and fails as unknown; a well-formed WELCOME fails only on role. Ids must be non-negative
// integers no larger than 2^53, so 1.0, -3 and 2^53+1 are all bad. Invalid UTF-8 inside a string
// is reported as "not JSON".
TEST(WampMessageTest, MalformedMessagesAreRefusedWithAReason)
{
    const struct {
        Role role;
        std::string text;
        // Compared with EXPECT_EQ against the error string, so any rewording of a parser message
        // breaks these cases.
        const char *reason;
    } cases[] = {
        {Role::Router, "", "not JSON"},
        {Role::Router, "[1, \"sonavera\", {}", "not JSON"},
        {Role::Router, "{\"type\": 1}", "not a non-empty array"},
        {Role::Router, "[]", "not a non-empty array"},
        {Role::Router, "[\"1\"]", "message type is not an integer"},
        {Role::Router, "[-1]", "message type is not an integer"},
        {Role::Router, "[1.5, \"sonavera\", {}]", "message type is not an integer"},
        {Role::Router, "[4, \"ticket\", {}]", "unknown message type 4"},
        {Role::Router, "[49, 1, {}]", "unknown message type 49"},
        {Role::Router, "[2, 1, {}]", "WELCOME is not expected by a router"},
        {Role::Client, "[48, 1, {}, \"a.b\"]", "CALL is not expected by a client"},
        {Role::Router, "[1, \"sonavera\"]", "HELLO has 2 elements"},
        {Role::Router, "[1, \"sonavera\", {}, []]", "HELLO has 4 elements"},
        {Role::Router, "[1, 5, {}]", "HELLO: bad URI"},
        {Role::Router, "[1, \"sonavera\", []]", "HELLO: bad details or options"},
        {Role::Router, "[48, 9007199254740993, {}, \"a.b\"]", "CALL: bad request id"},
        {Role::Router, "[48, -3, {}, \"a.b\"]", "CALL: bad request id"},
        {Role::Router, "[48, 1.0, {}, \"a.b\"]", "CALL: bad request id"},
        {Role::Router, "[48, 1, {}, \"a.b\", {}]", "CALL: arguments are not an array"},
        {Role::Router, "[48, 1, {}, \"a.b\", [], []]", "CALL: keyword arguments are not an object"},
        {Role::Router, "[48, 1, {}, \"a.b\", [], {}, 0]", "CALL has 7 elements"},
        {Role::Router, "[8, 2, 1, {}, \"a.b\"]", "ERROR: bad request type"},
        {Role::Router, "[8, 300, 1, {}, \"a.b\"]", "ERROR: bad request type"},
        {Role::Client, "[36, 1, \"2\", {}]", "EVENT: bad publication id"},
        {Role::Router,
         "[48, 1, {}, \"a.b\", " + std::string(c_maxNestingDepth, '[') + std::string(c_maxNestingDepth, ']') + "]",
         "nested too deeply"},
        {Role::Router, "[48, 1, {}, \"a\xff\"]", "not JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Message message;
        std::string error;
        // Only the false return and the reason are checked. What the message holds after a refusal
        // is left unspecified.
        EXPECT_FALSE(parseMessage(c.text, c.role, message, error));
        EXPECT_EQ(error, c.reason);
    }
}

// Depth counts every open bracket. Here that is the outer array, the argument array and
// c_maxNestingDepth - 2 more, which is exactly c_maxNestingDepth and is accepted. The refused case
// above puts c_maxNestingDepth brackets inside the outer array, one too many.
TEST(WampMessageTest, NestingUpToTheLimitIsRead)
{
    // The surrounding outer array and argument array account for the two missing levels.
    const std::string depth(c_maxNestingDepth - 2, '[');
    const std::string text = "[48, 1, {}, \"a.b\", [" + depth + std::string(c_maxNestingDepth - 2, ']') + "]]";
    Message message;
    std::string error;
    // The second parse puts 500 '[' and an escaped quote inside one string. A depth counter that
    // ignored string or escape state would refuse it.
    EXPECT_TRUE(parseMessage(text, Role::Router, message, error)) << error;
    // Brackets inside strings do not count.
    EXPECT_TRUE(
        parseMessage("[48, 1, {}, \"a.b\", [\"" + std::string(500, '[') + "\\\"\"]]", Role::Router, message, error))
        << error;
}

// The writer does not fail on invalid UTF-8. Each bad byte becomes U+FFFD (EF BF BD), and details
// left empty are written as {}.
TEST(WampMessageTest, InvalidTextIsWrittenWithReplacementCharacters)
{
    Message message;
    message.type = MessageType::Result;
    message.requestId = 3;
    message.arguments = Arguments::single("bad \xff byte");
    const std::string text = serializeMessage(message);
    EXPECT_EQ(text, "[50,3,{},[\"bad \xEF\xBF\xBD byte\"]]");
    // The same message is reused. As an ERROR it gains the request type 48 before the request id
    // and the URI after the details, while its arguments carry over. Quotes in the URI are
    // JSON-escaped, not refused.
    message.type = MessageType::Error;
    message.requestType = MessageType::Call;
    message.uri = "com.example.\"quoted\"";
    EXPECT_EQ(serializeMessage(message), "[8,48,3,{},\"com.example.\\\"quoted\\\"\",[\"bad \xEF\xBF\xBD byte\"]]");
}

// Components must be non-empty and dot-separated, and may contain '-', ':', '_' and non-ASCII
// UTF-8. Whitespace, '#' and empty components are refused, which is why old text errors such as
// "Invalid argument" are not URIs.
TEST(WampMessageTest, LooseUriRule)
{
    for (const char *valid : {"com", "com.example.x", "com.sonavera.devices.uuid_4f2a_0001.settings.volume", "a-b.c:d",
                              "wamp.error.invalid_argument", "com.example.\xc3\xa4"}) {
        EXPECT_TRUE(isValidUri(valid)) << valid;
    }
    for (const char *invalid :
         {"", ".", "com.", ".com", "com..example", "com.exa mple", "com.example#", "a\tb", "Invalid argument"}) {
        EXPECT_FALSE(isValidUri(invalid)) << invalid;
    }
}

// errno values with a WAMP meaning map to wamp.error names. The others become
// com.sonavera.error.errno followed by the decimal value, and toErrorCode turns either form back
// into a generic_category code with the same value.
TEST(WampMessageTest, ErrnoValuesTravelAsUrisAndComeBack)
{
    const struct {
        int value;
        const char *uri;
    } cases[] = {
        {ENOTCONN, "wamp.error.no_such_procedure"},      {EINVAL, "wamp.error.invalid_argument"},
        {EEXIST, "wamp.error.procedure_already_exists"}, {ECANCELED, "wamp.error.canceled"},
        {ENETDOWN, "wamp.error.network_failure"},        {EOPNOTSUPP, "com.sonavera.error.errno.95"},
        {ETIMEDOUT, "com.sonavera.error.errno.110"},     {EPERM, "com.sonavera.error.errno.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        const std::error_code code(c.value, std::generic_category());
        EXPECT_EQ(ErrorUri::fromErrorCode(code), c.uri);
        // Every URI the mapping produces must itself pass the URI rule, since it is sent as an
        // ERROR URI.
        EXPECT_TRUE(isValidUri(ErrorUri::fromErrorCode(code)));
        EXPECT_EQ(ErrorUri::toErrorCode(c.uri), code);
        // The system category carries the same errno values.
        EXPECT_EQ(ErrorUri::fromErrorCode(std::error_code(c.value, std::system_category())), c.uri);
    }
    // A code from a category that is not errno-based is not read as an errno, whatever its value,
    // and falls back to invalid_argument.
    EXPECT_EQ(ErrorUri::fromErrorCode(std::make_error_code(std::future_errc::broken_promise)),
              "wamp.error.invalid_argument");
}

// Several names fold into one value: all three no_such_* URIs give ENOTCONN. Anything unknown,
// including old text errors, gives EINVAL. An errno suffix is taken only in canonical decimal from
// 1 to 4095: 0, a leading zero, 4096, non-digits and an empty suffix all give EINVAL.
TEST(WampMessageTest, ReceivedErrorUrisMapToErrnoValues)
{
    const struct {
        const char *uri;
        int value;
    } cases[] = {
        {"wamp.error.canceled", ECANCELED},
        {"wamp.error.invalid_argument", EINVAL},
        {"wamp.error.no_such_registration", ENOTCONN},
        {"wamp.error.no_such_subscription", ENOTCONN},
        {"wamp.error.no_such_procedure", ENOTCONN},
        {"wamp.error.network_failure", ENETDOWN},
        {"wamp.error.procedure_already_exists", EEXIST},
        {"wamp.error.invalid_uri", EINVAL},
        {"com.example.whatever", EINVAL},
        // Older peers sent the error's text.
        {"Invalid argument", EINVAL},
        {"Operation not supported", EINVAL},
        {"com.sonavera.error.errno.0", EINVAL},
        {"com.sonavera.error.errno.095", EINVAL},
        {"com.sonavera.error.errno.4096", EINVAL},
        {"com.sonavera.error.errno.4095", 4095},
        {"com.sonavera.error.errno.9a", EINVAL},
        {"com.sonavera.error.errno.", EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(ErrorUri::toErrorCode(c.uri), std::error_code(c.value, std::generic_category()));
    }
    // An empty URI means success: value 0 in system_category, the same as a default-constructed
    // std::error_code, which tests false.
    const std::error_code success = ErrorUri::toErrorCode("");
    EXPECT_EQ(success.value(), 0);
    EXPECT_EQ(success.category(), std::system_category());
}

} // namespace
