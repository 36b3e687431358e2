// The time-server and updates-server kinds: their JSON forms, what the brokers accept of them, and
// the order the discovery plug-in keys its publishers by.

#include <sonaveradiscovery/TimeServerInfo.h>
#include <sonaveradiscovery/UpdatesServerInfo.h>

#include <gtest/gtest.h>

using namespace Morvex::Discovery;
using json = nlohmann::json;

namespace
{

// The strings the publishers and subscribers pass as each kind's type.
TEST(KindsTest, TypeNames)
{
    EXPECT_STREQ(getDiscoverableType<TimeServerInfo>(), "time-server");
    EXPECT_STREQ(getDiscoverableType<UpdatesServerInfo>(), "updates-server");
}

TEST(KindsTest, TimeServerJson)
{
    // Writing adds "id" from ip and port next to the three fields.
    EXPECT_EQ(json(TimeServerInfo{"dev1", "10.0.0.5", 4950}),
              json::parse(R"({"id": "10.0.0.5:4950", "deviceId": "dev1", "ip": "10.0.0.5", "port": 4950})"));
    // The cast in to_json makes the port an unsigned JSON number, not a signed one.
    EXPECT_TRUE(json(TimeServerInfo{"dev1", "10.0.0.5", 4950})["port"].is_number_unsigned());
    // An IPv6 address is joined without brackets, and an empty deviceId is written as it is.
    EXPECT_EQ(json(TimeServerInfo{"", "fe80::1", 65535})["id"], "fe80::1:65535");

    // Each case holds a record's text, whether isValidDiscoverable accepts it, and what from_json
    // then reads.
    const struct {
        const char *text;
        bool valid;
        TimeServerInfo read;
    } cases[] = {
        {R"({"deviceId": "dev1", "ip": "10.0.0.5", "port": 4950})", true, {"dev1", "10.0.0.5", 4950}},
        // "id" is not read.
        {R"({"id": "other", "deviceId": "d", "ip": "i", "port": 1})", true, {"d", "i", 1}},
        {R"({"id": 7, "deviceId": "d", "ip": "i", "port": 65535})", true, {"d", "i", 65535}},
        {R"({"deviceId": "d", "ip": "i", "port": 65536})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": 70000})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": 0})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": -1})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": 1.5})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": 4950.0})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": "4950"})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": true})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": 18446744073709551615})", false, {}},
        {R"({"deviceId": "d", "ip": "i", "port": -9223372036854775808})", false, {}},
        {R"({"deviceId": "d", "ip": "i"})", false, {}},
        {R"({"ip": "i", "port": 1})", false, {}},
        {R"({"deviceId": 5, "ip": "i", "port": 1})", false, {}},
        {R"({"deviceId": "d", "ip": null, "port": 1})", false, {}},
        {R"(["d", "i", 1])", false, {}},
        {R"("d")", false, {}},
        {R"(null)", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const json value = json::parse(c.text);
        // The validity check and from_json run on the same text, so they must agree case by case.
        EXPECT_EQ(isValidDiscoverable<TimeServerInfo>(value), c.valid);
        // Starting values that differ from every case show whether a refused record touched any
        // field.
        TimeServerInfo read{"before", "before", 9};
        if (c.valid) {
            from_json(value, read);
            EXPECT_EQ(read, c.read);
        } else {
            EXPECT_ANY_THROW(from_json(value, read));
            // A refused record changes nothing.
            EXPECT_EQ(read, (TimeServerInfo{"before", "before", 9}));
        }
    }
}

// Checks every pair both ways: operator< must match the array's order strictly, and operator==
// must hold only for an entry with itself.
TEST(KindsTest, TimeServerOrder)
{
    // The last deviceId extends "b", so it sorts last despite its empty ip and port 0, which shows
    // deviceId is compared first.
    const TimeServerInfo sorted[] = {
        {"a", "10.0.0.2", 1}, {"a", "10.0.0.2", 2}, {"a", "10.0.0.3", 1}, {"b", "10.0.0.1", 1}, {"b\xc3\xa4", "", 0}};
    for (size_t i = 0; i < std::size(sorted); ++i) {
        for (size_t j = 0; j < std::size(sorted); ++j) {
            EXPECT_EQ(sorted[i] < sorted[j], i < j) << i << " " << j;
            EXPECT_EQ(sorted[i] == sorted[j], i == j) << i << " " << j;
        }
    }
}

TEST(KindsTest, UpdatesServerJson)
{
    // An updates server's JSON is only its url under "id".
    EXPECT_EQ(json(UpdatesServerInfo{"http://10.0.0.5:55553/"}), json::parse(R"({"id": "http://10.0.0.5:55553/"})"));
    const struct {
        const char *text;
        // Any string is accepted as id, even an empty one; other types, other keys and non-objects
        // are refused.
        bool valid;
    } cases[] = {
        {R"({"id": "http://10.0.0.5:55553/"})", true},
        {R"({"id": "any string"})", true},
        {R"({"id": ""})", true},
        {R"({"id": 5})", false},
        {R"({"url": "x"})", false},
        {R"("x")", false},
        {R"([{"id": "x"}])", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidDiscoverable<UpdatesServerInfo>(json::parse(c.text)), c.valid);
    }
    // Ordered by url alone.
    EXPECT_LT(UpdatesServerInfo{"a"}, UpdatesServerInfo{"b"});
    // Keys other than "id" are ignored when reading.
    EXPECT_EQ(json::parse(R"({"id": "u", "other": 1})").get<UpdatesServerInfo>(), UpdatesServerInfo{"u"});
}

} // namespace
