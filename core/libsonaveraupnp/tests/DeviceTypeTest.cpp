// Device types and their URNs, the UPnP device record (USN, equality, JSON form and what readers
// refuse), and which types a publisher serves, on a session that never connects.

#include <sonaveraupnp/DeviceType.h>
#include <sonaveraupnp/Publisher.h>
#include <sonaveraupnp/UpnpDeviceInfo.h>

#include "LogLinesCapture.h"
#include "TestSessionProvider.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Morvex::Upnp;
using LogLinesTesting::LogLinesCapture;
using json = nlohmann::json;

namespace
{

// Each listed type must map to its URN and back, in both lookup modes; only AnyRootDevice lacks a
// discovery base path, and its lookup throws std::out_of_range.
TEST(DeviceTypeTest, UrnLookups)
{
    // basePath is null for the one type that has no discovery base path.
    const struct {
        DeviceType type;
        const char *urn;
        const char *basePath;
    } table[] = {
        {AnyRootDevice, "upnp:rootdevice", nullptr},
        {MediaRenderer, "urn:schemas-upnp-org:device:MediaRenderer:1", "com.sonavera.upnpDevices.MediaRenderer"},
        {MediaServer, "urn:schemas-upnp-org:device:MediaServer:1", "com.sonavera.upnpDevices.MediaServer"},
        {ConfigDevice, "urn:schemas-sonavera-com:device:ConfigDevice:1", "com.sonavera.upnpDevices.ConfigDevice"},
        {SonaveraDevice, "urn:schemas-sonavera-com:device:SonaveraDevice:1", "com.sonavera.upnpDevices.SonaveraDevice"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.urn);
        EXPECT_EQ(getStringForDeviceType(row.type), row.urn);
        // For a listed URN both modes return the same type; the flag only matters for unlisted
        // text, as the second loop shows.
        EXPECT_EQ(getDeviceTypeForString(row.urn, false), row.type);
        EXPECT_EQ(getDeviceTypeForString(row.urn, true), row.type);
        if (row.basePath) {
            EXPECT_EQ(getDiscoveryBasePathForDeviceType(row.type), row.basePath);
        } else {
            EXPECT_THROW(getDiscoveryBasePathForDeviceType(row.type), std::out_of_range);
        }
    }
    // -1, 5 and 1000 lie outside the five types; the lookup fails with the "map::at" text that
    // std::map::at throws, not with a message of its own.
    for (int outside : {-1, 5, 1000}) {
        try {
            getStringForDeviceType(static_cast<DeviceType>(outside));
            ADD_FAILURE() << outside << " has a URN";
        } catch (const std::out_of_range &error) {
            EXPECT_STREQ(error.what(), "map::at");
        }
    }

    // Unlisted texts: exact and case-sensitive, no trimming, no prefixes.
    LogLinesCapture log;
    // Each case misses a listed URN in one way: lower case, a leading or trailing space, a dropped
    // version suffix, empty text, or a search target that is not a device type.
    for (const char *urn : {"urn:schemas-upnp-org:device:mediarenderer:1", " upnp:rootdevice", "upnp:rootdevice ",
                            "urn:schemas-upnp-org:device:MediaRenderer", "", "ssdp:all"}) {
        SCOPED_TRACE(urn);
        // Cleared on each pass so the checks below only see lines from this URN.
        log.clear();
        // In lenient mode an unknown text quietly becomes AnyRootDevice and nothing is logged.
        EXPECT_EQ(getDeviceTypeForString(urn, true), AnyRootDevice);
        EXPECT_TRUE(log.lines().empty());
        // The strict mode's exception text and its log line are the same text; the log line only
        // adds the "error " level prefix.
        const std::string text = std::string("getDeviceTypeForString(): unsupported device-type ") + urn + " given!";
        try {
            getDeviceTypeForString(urn, false);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(error.what(), text);
        }
        // Exactly one error line per strict failure, written before the throw reaches the caller.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"error " + text});
    }
}

// A complete MediaRenderer record used as the base of the record tests and the publisher test;
// every field is set, so JSON round trips and inequality checks cover all of them.
UpnpDeviceInfo renderer()
{
    UpnpDeviceInfo info;
    info.location = "http://10.0.0.5:49152/description.xml";
    info.type = MediaRenderer;
    info.udn = "uuid:1234";
    info.description = "Player";
    info.name = "Kitchen";
    return info;
}

TEST(DeviceTypeTest, RecordUsnEqualityAndJson)
{
    const UpnpDeviceInfo info = renderer();
    // The USN is the UDN, "::", and the URN of the type. A default record has an empty UDN and
    // type AnyRootDevice, which gives "::upnp:rootdevice".
    EXPECT_EQ(info.getUsn(), "uuid:1234::urn:schemas-upnp-org:device:MediaRenderer:1");
    EXPECT_EQ(UpnpDeviceInfo().getUsn(), "::upnp:rootdevice");
    EXPECT_STREQ(Morvex::Discovery::getDiscoverableType<UpnpDeviceInfo>(), "upnp-device");

    // The JSON form has six keys: "id" repeats the location, and the type is written as its number
    // (MediaRenderer is 1).
    const json written = info;
    EXPECT_EQ(written, json::parse(R"({"id": "http://10.0.0.5:49152/description.xml", "udn": "uuid:1234", "type": 1,
        "location": "http://10.0.0.5:49152/description.xml", "description": "Player", "name": "Kitchen"})"));
    EXPECT_EQ(written.get<UpnpDeviceInfo>(), info);
    // Appending "x" to any one string member, reached through a member pointer, must make the
    // records unequal, so equality compares each of the four strings as well as the type.
    for (auto field :
         {&UpnpDeviceInfo::location, &UpnpDeviceInfo::udn, &UpnpDeviceInfo::description, &UpnpDeviceInfo::name}) {
        UpnpDeviceInfo other = info;
        other.*field += "x";
        EXPECT_NE(other, info);
    }
    UpnpDeviceInfo otherType = info;
    otherType.type = MediaServer;
    EXPECT_NE(otherType, info);
}

TEST(DeviceTypeTest, ReadingRecords)
{
    const json full = renderer();
    // with and without each return a changed copy of the full record, so every case differs from
    // it in exactly one key.
    auto with = [&full](const char *key, const json &value) {
        json changed = full;
        changed[key] = value;
        return changed;
    };
    auto without = [&full](const char *key) {
        json changed = full;
        changed.erase(key);
        return changed;
    };
    // Numbers 0 through 4 are accepted; a boolean counts as a number, and 2.7 is truncated. Values
    // past 2^32 are rejected rather than wrapped: 4294967297 does not become 1.
    const struct {
        const char *what;
        json value;
        // Empty when valid; otherwise the exception's text or a part of it.
        const char *error;
    } cases[] = {
        {"all six keys", full, ""},
        {"an id that differs from the location", with("id", "http://elsewhere/"), ""},
        {"no id", without("id"), ""},
        {"an unknown key", with("extra", json::array()), ""},
        {"type 0", with("type", 0), ""},
        {"type 4", with("type", 4), ""},
        {"type as a boolean", with("type", true), ""},
        {"type 2.7 (truncated)", with("type", 2.7), ""},
        {"type 5", with("type", 5), "device type 5 is invalid."},
        {"type -1", with("type", -1), "device type -1 is invalid."},
        {"type 2^32 + 1", with("type", 4294967297ull), "device type 4294967297 is invalid."},
        {"type -2^32 + 1", with("type", -4294967295ll), "device type -4294967295 is invalid."},
        {"type 1e300", with("type", 1e300), "is invalid."},
        {"type as text", with("type", "1"), "type must be number, but is string"},
        {"type null", with("type", nullptr), "type must be number, but is null"},
        {"no type", without("type"), "key 'type' not found"},
        {"no udn", without("udn"), "key 'udn' not found"},
        {"no location", without("location"), "key 'location' not found"},
        {"no description", without("description"), "key 'description' not found"},
        {"no name", without("name"), "key 'name' not found"},
        {"a numeric name", with("name", 5), "type must be string, but is number"},
        {"a null udn", with("udn", nullptr), "type must be string, but is null"},
        {"not an object", json::array({full}), "cannot use operator[] with a string argument with array"},
        {"a text", json("x"), "cannot use operator[] with a string argument with string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // isValidDiscoverable must agree with from_json: it is true exactly when the case expects
        // no error.
        EXPECT_EQ(Morvex::Discovery::isValidDiscoverable<UpnpDeviceInfo>(c.value), c.error[0] == '\0');
        UpnpDeviceInfo read;
        try {
            // A success must belong to a case with no expected error. A failure must contain the
            // expected fragment and belong to a case that expects one.
            from_json(c.value, read);
            EXPECT_STREQ(c.error, "");
        } catch (const std::exception &error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
            EXPECT_NE(c.error[0], '\0') << error.what();
        }
    }
    // The location is read from "location", never from "id".
    EXPECT_EQ(with("id", "http://elsewhere/").get<UpnpDeviceInfo>().location, "http://10.0.0.5:49152/description.xml");
    // 2.7 is truncated to 2, which is MediaServer.
    EXPECT_EQ(with("type", 2.7).get<UpnpDeviceInfo>().type, MediaServer);
    // Fields are assigned as they are read: a failure at "name" keeps what came before.
    UpnpDeviceInfo partly;
    EXPECT_ANY_THROW(from_json(with("name", 5), partly));
    EXPECT_EQ(partly.udn, "uuid:1234");
    EXPECT_EQ(partly.type, MediaRenderer);
    EXPECT_EQ(partly.description, "Player");
    // The name keeps its default because its read threw, while udn, type and description were
    // already assigned.
    EXPECT_EQ(partly.name, "");
}

TEST(DeviceTypeTest, PublishersServeTheirOwnTypes)
{
    MessagingTestSupport::installTestSession(); // never connected: records are kept, not sent
    LogLinesCapture log;
    UpnpDeviceInfo info = renderer();
    {
        // A publisher for MediaServer refuses a MediaRenderer record for both adding and removing.
        // Each refusal returns false and logs one error naming the record's URN.
        Publisher servers(MediaServer);
        EXPECT_FALSE(servers.addDevice(info));
        EXPECT_FALSE(servers.removeDevice(info));
        EXPECT_EQ(log.linesStartingWith("error UpnpDiscovery:"),
                  (std::vector<std::string>{"error UpnpDiscovery: addDevice() called with unsupported type "
                                            "urn:schemas-upnp-org:device:MediaRenderer:1",
                                            "error UpnpDiscovery: removeDevice() called with unsupported type "
                                            "urn:schemas-upnp-org:device:MediaRenderer:1"}));

        // Cleared so the next check only sees the errors of the AnyRootDevice publisher.
        log.clear();
        // A publisher for AnyRootDevice accepts each of the four concrete types but refuses a
        // record whose own type is AnyRootDevice.
        Publisher all(AnyRootDevice);
        for (DeviceType type : {MediaRenderer, MediaServer, ConfigDevice, SonaveraDevice}) {
            info.type = type;
            EXPECT_TRUE(all.addDevice(info)) << type;
        }
        info.type = AnyRootDevice;
        EXPECT_FALSE(all.addDevice(info));
        EXPECT_EQ(
            log.linesStartingWith("error UpnpDiscovery:"),
            std::vector<std::string>{"error UpnpDiscovery: addDevice() called with unsupported type upnp:rootdevice"});

        // 7 is none of the five types; such a publisher refuses even a MediaRenderer record.
        Publisher none(static_cast<DeviceType>(7));
        info.type = MediaRenderer;
        EXPECT_FALSE(none.addDevice(info));
    }
    // Installs a fresh TestSessionProvider once the block's publishers are destroyed, so the
    // session used here is not the one later cases get.
    Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
}

} // namespace
