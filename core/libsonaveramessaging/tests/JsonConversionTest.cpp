// How one JSON value travels as WAMP arguments, kinds kept.

#include <sonaveramessaging/JsonConversion.h>
#include <sonaveramessaging/wamp/Message.h>

#include <gtest/gtest.h>

using namespace Morvex::Messaging;
using json = nlohmann::json;

namespace
{

// Sent by one end and read back by the other, through the message text.
json roundTrip(const json &value)
{
    // Only the arguments matter here. Type, request id and URI are fixed just so the message
    // serializes and parses as a valid Call.
    Wamp::Message message;
    message.type = Wamp::MessageType::Call;
    message.requestId = 1;
    message.uri = "com.example.x";
    message.arguments = Detail::toTheirArguments(value);
    Wamp::Message received;
    std::string error;
    // A parse failure is reported with its error text. The function still converts whatever
    // arguments were received.
    EXPECT_TRUE(Wamp::parseMessage(Wamp::serializeMessage(message), Wamp::Role::Router, received, error)) << error;
    return Detail::toOurJson(received.arguments);
}

TEST(JsonConversionTest, ValuesKeepTheirKind)
{
    // "18446744073709551615" is the largest 64-bit unsigned value; it must stay number_unsigned
    // without overflowing or turning into a float.
    const struct {
        const char *text;
        json::value_t kind;
    } cases[] = {
        {"5", json::value_t::number_unsigned}, {"-5", json::value_t::number_integer},
        {"2.5", json::value_t::number_float},  {"18446744073709551615", json::value_t::number_unsigned},
        {"true", json::value_t::boolean},      {"\"text\"", json::value_t::string},
        {"null", json::value_t::null},         {"[1, [2, {\"a\": [3]}]]", json::value_t::array},
        {"{}", json::value_t::object},         {"{\"a\": {\"b\": [1, -2, 0.5, null]}}", json::value_t::object},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const json value = json::parse(c.text);
        // The converted value must already have the expected kind, and converting it back must
        // restore the original exactly.
        const json converted = Detail::toTheirJson(value);
        EXPECT_EQ(converted.type(), c.kind);
        EXPECT_EQ(Detail::toOurJson(converted), value);
        const json back = roundTrip(value);
        EXPECT_EQ(back, value);
        EXPECT_EQ(back.type(), c.kind);
    }
}

TEST(JsonConversionTest, NumbersOfEachKindComeBackAsThatKind)
{
    EXPECT_TRUE(roundTrip(json(5u)).is_number_unsigned());
    EXPECT_TRUE(roundTrip(json(-5)).is_number_integer());
    EXPECT_FALSE(roundTrip(json(-5)).is_number_unsigned());
    EXPECT_TRUE(roundTrip(json(2.5)).is_number_float());
    EXPECT_EQ(roundTrip(json(2.5)), json(2.5));
}

TEST(JsonConversionTest, DiscardedAndBinaryValuesBecomeNull)
{
    // With exceptions off, nlohmann::json::parse returns a discarded value for the unfinished "{"
    // instead of throwing.
    const json discarded = json::parse("{", nullptr, false);
    ASSERT_TRUE(discarded.is_discarded());
    EXPECT_TRUE(Detail::toTheirJson(discarded).is_null());
    EXPECT_TRUE(Detail::toOurJson(json::binary({1, 2})).is_null());
    // A discarded value nested inside an object becomes null while its key is kept.
    EXPECT_EQ(Detail::toTheirJson(json{{"a", discarded}}), json({{"a", nullptr}}));
}

TEST(JsonConversionTest, ReceivedArgumentsBecomeOneValue)
{
    // A single positional argument is unwrapped, so [[1, 2]] gives [1, 2]. Several positional
    // arguments stay an array. A single keyword argument gives its value, so {"a": 1} gives 1.
    // Several keyword arguments give the object. Positional and keyword arguments together give
    // {"args", "kwargs"}.
    const struct {
        const char *args;
        const char *kwargs;
        const char *expected;
    } cases[] = {
        {"[]", "{}", "null"},
        {"[null]", "{}", "null"},
        {"[7]", "{}", "7"},
        {"[[1, 2]]", "{}", "[1, 2]"},
        {"[1, 2]", "{}", "[1, 2]"},
        {"[]", "{\"a\": 1}", "1"},
        {"[]", "{\"a\": 1, \"b\": 2}", "{\"a\": 1, \"b\": 2}"},
        {"[1, 2]", "{\"x\": true}", "{\"args\": [1, 2], \"kwargs\": {\"x\": true}}"},
        {"[1]", "{\"x\": true}", "{\"args\": [1], \"kwargs\": {\"x\": true}}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.kwargs);
        const Wamp::Arguments arguments(json::parse(c.args), json::parse(c.kwargs));
        EXPECT_EQ(Detail::toOurJson(arguments), json::parse(c.expected));
    }
}

TEST(JsonConversionTest, ValueIsSentAsTheSingleArgument)
{
    // Every value, null and arrays included, travels as exactly one positional argument. This is
    // why the single argument can be unwrapped on receipt.
    EXPECT_EQ(Detail::toTheirArguments(nullptr).args, json::array({nullptr}));
    EXPECT_EQ(Detail::toTheirArguments(json::array({1, 2})).args, json::array({json::array({1, 2})}));
    // The keyword arguments stay empty even for an object, so an object is never split into
    // keyword arguments.
    EXPECT_TRUE(Detail::toTheirArguments(json{{"a", 1}}).kwargs.empty());
}

} // namespace
