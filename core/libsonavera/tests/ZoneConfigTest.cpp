// ctest: net
// The zone configuration on preference documents: placement, values and kinds, renderer names,
// the edits with their collection of what nothing refers to, and activity and the renderer check
// against UPnP devices this process hosts on the sandbox's private loopback.
#include "setup/setup_utils.h"
#include "setup/zone_config.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <map>
#include <string>
#include <vector>

using namespace TraceTesting;
using namespace UpnpTesting;

namespace
{

// The fixture document covers each edge case the tests rely on. Zone-3 has no rooms. Room-e has an
// empty ZoneRef, room-n has none, and room-x refers to the absent zone-9. Room-twice has two Name
// elements. Renderer r-free has no room, r-x sits in the lost room, and r-n sits in the zoneless
// room-n.
const char c_document[] =
    "<Preferences revision=\"1\"><ZoneConfig>"
    "<Zones><Zone id=\"uuid:zone-1\"><Name>Down</Name></Zone><Zone id=\"uuid:zone-2\"><Name>Up</Name></Zone>"
    "<Zone id=\"uuid:zone-3\"/></Zones>"
    "<Rooms>"
    "<Room id=\"room-k\"><Name>Kitchen</Name><ZoneRef>uuid:zone-1</ZoneRef></Room>"
    "<Room id=\"room-b\"><Name>Bath</Name><ZoneRef>uuid:zone-1</ZoneRef></Room>"
    "<Room id=\"room-e\"><Name>Empty ref</Name><ZoneRef></ZoneRef></Room>"
    "<Room id=\"room-n\"><Name>No ref</Name></Room>"
    "<Room id=\"room-x\"><Name>Lost</Name><ZoneRef>uuid:zone-9</ZoneRef></Room>"
    "<Room id=\"room-u\"><Name>Upstairs</Name><ZoneRef>uuid:zone-2</ZoneRef></Room>"
    "<Room id=\"room-twice\"><Name>One</Name><Name>Two</Name></Room>"
    "</Rooms>"
    "<Renderers>"
    "<Renderer id=\"uuid:r-k\"><Name>Kitchen speaker</Name><RoomRef>room-k</RoomRef><HardwareType>13</HardwareType>"
    "<PlaybackContext>radio</PlaybackContext></Renderer>"
    "<Renderer id=\"uuid:r-b\"><Name>Bath box</Name><RoomRef>room-b</RoomRef><Model>Sonavera Stream</Model>"
    "<PlaybackContext>tv</PlaybackContext></Renderer>"
    "<Renderer id=\"uuid:r-free\"><Name>Loose</Name><HardwareType>abc</HardwareType></Renderer>"
    "<Renderer id=\"uuid:r-x\"><Name>In lost room</Name><RoomRef>room-x</RoomRef><HardwareType>99</HardwareType>"
    "</Renderer>"
    "<Renderer id=\"uuid:r-u\"><Name>Speaker Unnamed</Name><RoomRef>room-u</RoomRef><HardwareType>6</HardwareType>"
    "</Renderer>"
    "<Renderer id=\"uuid:r-n\"><Name>Speaker Unnamed #2</Name><RoomRef>room-n</RoomRef></Renderer>"
    "</Renderers></ZoneConfig></Preferences>";

// Maps null to "(null)", so expectations can compare possibly-null strings and failure messages
// stay printable.
std::string show(const gchar *text)
{
    return text ? text : "(null)";
}

// Copies a NULL-terminated id array without taking ownership of it; a null array gives an empty
// vector.
std::vector<std::string> listOf(const gchar *const *ids)
{
    std::vector<std::string> result;
    for (; ids && *ids; ++ids)
        result.push_back(*ids);
    return result;
}

// Owns and frees the array returned by the query. A null result becomes an empty vector through
// listOf.
std::vector<std::string> idsOf(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *kind)
{
    gchar **ids = tools_preferences_snapshot_query_ids(snapshot, path, kind);
    std::vector<std::string> result = listOf(ids);
    g_strfreev(ids);
    return result;
}

// Any nonzero status from get_value is reported as "(none)", which keeps a missing object or key
// apart from an empty value.
std::string valueOf(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *kind, const gchar *id,
                    const gchar *key)
{
    gchar *value = nullptr;
    if (tools_preferences_snapshot_get_value(snapshot, path, kind, id, key, &value) != 0)
        return "(none)";
    return take(value);
}

// Parses the XML text and builds a snapshot from it. The parsed document is freed as soon as the
// snapshot exists.
ToolsPreferencesSnapshot *snapshotOf(const std::string &xml)
{
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), nullptr, nullptr, 0);
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(doc, 1);
    xmlFreeDoc(doc);
    return snapshot;
}

// The device type that the control point searches for, and the default type of the hosted devices.
const char c_renderer[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
// The default service list, blank-separated as description() expects it.
const char c_allServices[] = "AVTransport ConnectionManager RenderingControl";

// A root device description; services is a blank-separated list of service names.
std::string description(const std::string &udn, const std::string &type, const std::string &modelDescription,
                        const std::string &services)
{
    // Builds a UPnP device description in which only the type, model description, UDN and services
    // vary per device.
    std::string text = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion>"
                       "<major>1</major><minor>0</minor></specVersion><device><deviceType>" +
                       type + "</deviceType><friendlyName>Test</friendlyName><modelDescription>" + modelDescription +
                       "</modelDescription><UDN>" + udn + "</UDN><serviceList>";
    // Splitting on single blanks leaves empty pieces for doubled blanks; for example "AVTransport
    // ConnectionManager" yields an empty middle piece.
    gchar **names = g_strsplit(services.c_str(), " ", -1);
    for (gchar **name = names; *name; ++name) {
        // Empty pieces are skipped, so stray blanks add no nameless service.
        if (!**name)
            continue;
        // Every service name fills the type, the id and the SCPD, control and event URLs in the
        // same pattern, for example "/RenderingControl/control".
        text += std::string("<service><serviceType>urn:schemas-upnp-org:service:") + *name +
                ":1</serviceType><serviceId>urn:upnp-org:serviceId:" + *name + "</serviceId><SCPDURL>/" + *name +
                ".xml</SCPDURL><controlURL>/" + *name + "/control</controlURL><eventSubURL>/" + *name +
                "/event</eventSubURL></service>";
    }
    g_strfreev(names);
    return text + "</serviceList></device></root>\n";
}

// Creates a fresh snapshot for each test. The config, contexts and devices are made lazily, so
// tests that need no network never open one. TearDown releases the config first, then the control
// point, the hosted roots, the hosting context and the snapshot, and finally deletes the temporary
// description folder.
class ZoneConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { m_snapshot = snapshotOf(c_document); }
    void TearDown() override
    {
        if (m_config)
            g_object_unref(m_config);
        if (m_controlPoint)
            g_object_unref(m_controlPoint);
        for (GUPnPRootDevice *root : m_roots)
            g_object_unref(root);
        if (m_context)
            g_object_unref(m_context);
        g_object_unref(m_snapshot);
        if (!m_dir.empty())
            removeTree(m_dir);
    }

    // The config is bound to whatever control point exists at its first call. Tests that check
    // activity must call hostDevices before config(); elsewhere the control point is null.
    ZoneConfig *config()
    {
        if (!m_config)
            m_config = zone_config_new(m_controlPoint, m_snapshot);
        return m_config;
    }

    // The hosting context and the temporary folder for description files are created together.
    // m_dir therefore stays empty, and TearDown removes nothing, unless a device was hosted.
    GUPnPContext *context()
    {
        if (!m_context) {
            m_context = loopbackContext();
            gchar *dir = g_dir_make_tmp("zone-XXXXXX", nullptr);
            m_dir = dir;
            g_free(dir);
        }
        return m_context;
    }

    // The description file is named after the UDN without its first five characters, so "uuid:r-k"
    // is served as "r-k.xml" from m_dir. A failed creation is recorded as a test failure and
    // returned as null.
    GUPnPRootDevice *rootDevice(const std::string &udn, const std::string &type = c_renderer,
                                const std::string &modelDescription = "Player",
                                const std::string &services = c_allServices)
    {
        GUPnPContext *hostContext = context();
        const std::string file = udn.substr(5) + ".xml";
        writeFile(m_dir + "/" + file, description(udn, type, modelDescription, services));
        GError *error = nullptr;
        GUPnPRootDevice *root = gupnp_root_device_new(hostContext, file.c_str(), m_dir.c_str(), &error);
        EXPECT_NE(root, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (root)
            m_roots.push_back(root);
        return root;
    }

    // Hosts renderer devices of these UDNs and waits until a control point sees them all.
    void hostDevices(const std::vector<std::string> &udns)
    {
        REQUIRE_PRIVATE_NETWORK();
        // The control point browses for renderers on a loopback context of its own, apart from the
        // hosting context. The local reference to that context is dropped once it has been handed
        // to the control point.
        GUPnPContext *clientContext = loopbackContext();
        m_controlPoint = gupnp_control_point_new(clientContext, c_renderer);
        g_object_unref(clientContext);
        // An MX of 1 keeps the search responses quick; activating the browser starts the search.
        gssdp_resource_browser_set_mx(GSSDP_RESOURCE_BROWSER(m_controlPoint), 1);
        gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(m_controlPoint), TRUE);
        for (const std::string &udn : udns) {
            GUPnPRootDevice *root = rootDevice(udn);
            ASSERT_NE(root, nullptr);
            // A short message delay on the device's SSDP resource group speeds up its
            // announcements, so discovery fits into waitFor.
            g_object_set(gupnp_root_device_get_ssdp_resource_group(root), "message-delay", 10, nullptr);
            gupnp_root_device_set_available(root, TRUE);
        }
        // Waits until the control point holds one proxy per hosted UDN; any other count fails the
        // test at this point.
        ASSERT_TRUE(waitFor([&] {
            return g_list_length(const_cast<GList *>(gupnp_control_point_list_device_proxies(m_controlPoint))) ==
                   udns.size();
        })) << "the hosted devices were not all found";
    }

    // Owned references, released in TearDown; m_roots keeps each hosted root device alive for the
    // whole test.
    ToolsPreferencesSnapshot *m_snapshot = nullptr;
    ZoneConfig *m_config = nullptr;
    GUPnPContext *m_context = nullptr;
    GUPnPControlPoint *m_controlPoint = nullptr;
    std::vector<GUPnPRootDevice *> m_roots;
    std::string m_dir;
};

} // namespace

TEST_F(ZoneConfigTest, ListsAndPlacement)
{
    ZoneConfig *c = config();
    EXPECT_EQ(listOf(zone_config_get_zones(c)),
              (std::vector<std::string>{"uuid:zone-1", "uuid:zone-2", "uuid:zone-3"}));
    // All seven rooms are counted, including room-twice and the rooms with empty, missing or
    // dangling zone references.
    EXPECT_EQ(zone_config_number_of_rooms(c), 7u);
    EXPECT_TRUE(zone_config_has_rooms(c));
    EXPECT_TRUE(zone_config_has_room(c, "room-e"));
    EXPECT_FALSE(zone_config_has_room(c, nullptr));
    EXPECT_TRUE(zone_config_has_renderer(c, "uuid:r-free"));
    EXPECT_FALSE(zone_config_has_zone(c, "uuid:zone-9"));

    // room, zone asked about (null: none), answer
    struct RoomCase {
        const char *room, *zone;
        bool inZone;
    } const rooms[] = {
        {"room-k", "uuid:zone-1", true}, {"room-k", nullptr, false},      {"room-e", nullptr, true},
        {"room-n", nullptr, true},       {"room-x", "uuid:zone-9", true}, {"room-u", "uuid:zone-1", false},
        {"room-missing", nullptr, true},
    };
    // The cases show how a null zone is treated. Rooms with an empty or absent ZoneRef, and even
    // an unknown room id, count as being in no zone. Room-x counts as in zone-9 although that zone
    // does not exist.
    for (const RoomCase &r : rooms)
        EXPECT_EQ(bool(zone_config_room_is_in_zone(c, r.room, r.zone)), r.inZone) << r.room << " " << show(r.zone);
    EXPECT_EQ(show(zone_config_room_get_zone(c, "room-e")), "(null)");
    EXPECT_EQ(show(zone_config_room_get_zone(c, "room-k")), "uuid:zone-1");

    struct RendererCase {
        const char *renderer, *room, *zone;
        bool inRoom, inZone;
    } const renderers[] = {
        {"uuid:r-k", "room-k", "uuid:zone-1", true, true}, {"uuid:r-k", nullptr, nullptr, false, false},
        {"uuid:r-free", nullptr, nullptr, true, true},     {"uuid:r-free", "room-k", "uuid:zone-1", false, false},
        {"uuid:r-n", nullptr, nullptr, false, true},       {"uuid:r-x", "room-x", "uuid:zone-9", true, true},
    };
    // Renderer r-free, which has no room, counts as in the null room and the null zone. Renderer
    // r-n is in room-n, so it is not in the null room. Because room-n has no zone, r-n is still in
    // the null zone.
    for (const RendererCase &r : renderers) {
        EXPECT_EQ(bool(zone_config_renderer_is_in_room(c, r.renderer, r.room)), r.inRoom)
            << r.renderer << " " << show(r.room);
        EXPECT_EQ(bool(zone_config_renderer_is_in_zone(c, r.renderer, r.zone)), r.inZone)
            << r.renderer << " " << show(r.zone);
    }
    EXPECT_EQ(take(zone_config_renderer_get_room_name(c, "uuid:r-k")), "Kitchen");
    EXPECT_EQ(take(zone_config_renderer_get_room_name(c, "uuid:r-free")), "(null)");
    // Zone-1 is referred to by room-k and room-b. Zone-3 has no rooms, so its count is zero rather
    // than an error.
    EXPECT_EQ(zone_config_zone_get_room_count(c, "uuid:zone-1"), 2u);
    EXPECT_EQ(zone_config_zone_get_room_count(c, "uuid:zone-3"), 0u);
    EXPECT_EQ(zone_config_room_get_renderer_count(c, "room-k"), 1u);
    EXPECT_EQ(zone_config_room_get_renderer_count(c, "room-e"), 0u);

    // Cached values are not refreshed: a later change of the snapshot is not seen.
    tools_preferences_snapshot_set_value(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-k",
                                         "ZoneRef", "uuid:zone-2");
    EXPECT_EQ(show(zone_config_room_get_zone(c, "room-k")), "uuid:zone-1");
}

TEST_F(ZoneConfigTest, ValuesKindsAndModelNames)
{
    ZoneConfig *c = config();
    EXPECT_EQ(take(zone_config_room_get_name(c, "room-b")), "Bath");
    EXPECT_EQ(take(zone_config_renderer_get_value(c, "uuid:r-b", "PlaybackContext")), "tv");
    EXPECT_EQ(take(zone_config_renderer_get_value(c, "uuid:r-b", "Missing")), "(null)");
    {
        LogCatcher log("Sonavera:Setup");
        // Room-twice has two Name children. The lookup fails, returns null and logs the warning
        // checked below, instead of picking one of the names.
        EXPECT_EQ(take(zone_config_room_get_name(c, "room-twice")), "(null)");
        EXPECT_TRUE(log.saw("zone_config_room_get_value: get-value failed asking for 'Name' of 'room-twice'??"));
    }

    // renderer, hardware type, model name, player, streambox, speaker, pair, mono, auto standby
    struct Case {
        const char *renderer;
        int type;
        const char *model;
        bool player, streambox, speaker, pair, mono, standby;
    } const cases[] = {
        {"uuid:r-k", 13, "Sonavera Mono", true, false, true, false, true, true},
        {"uuid:r-b", 3, "Sonavera Stream", true, true, false, false, false, false},
        {"uuid:r-u", 6, "Sonavera Tower", true, false, true, true, false, false},
        {"uuid:r-free", 0, "(null)", false, false, false, false, false, false},
        {"uuid:r-x", 0, "(null)", false, false, false, false, false, false},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(zone_config_renderer_get_hardware_type(c, k.renderer), k.type) << k.renderer;
        EXPECT_EQ(show(zone_config_renderer_get_model_name(c, k.renderer)), k.model) << k.renderer;
        EXPECT_EQ(bool(zone_config_renderer_is_sonavera_player(c, k.renderer)), k.player) << k.renderer;
        EXPECT_EQ(bool(zone_config_renderer_is_sonavera_streambox(c, k.renderer)), k.streambox) << k.renderer;
        EXPECT_EQ(bool(zone_config_renderer_is_sonavera_speaker(c, k.renderer)), k.speaker) << k.renderer;
        EXPECT_EQ(bool(zone_config_renderer_is_sonavera_speaker_pair(c, k.renderer)), k.pair) << k.renderer;
        EXPECT_EQ(bool(zone_config_renderer_is_sonavera_mono_speaker(c, k.renderer)), k.mono) << k.renderer;
        EXPECT_EQ(bool(zone_config_renderer_has_auto_standby_feature(c, k.renderer)), k.standby) << k.renderer;
    }

    // Each null argument trips a precondition check, which returns a null or false result and logs
    // the failed expression captured here.
    LogCatcher log("Sonavera:Setup");
    EXPECT_EQ(zone_config_get_zones(nullptr), nullptr);
    EXPECT_FALSE(zone_config_room_is_in_zone(c, nullptr, nullptr));
    EXPECT_EQ(zone_config_new(nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.saw("IS_ZONE_CONFIG(config)"));
    EXPECT_TRUE(log.saw("room != NULL"));
    EXPECT_TRUE(log.saw("TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot)"));
}

TEST_F(ZoneConfigTest, RendererNames)
{
    // The expected names follow from the document. "Speaker Unnamed" and "#2" already exist, so
    // the next one is "#3", and "Loose" gets "#2" for the same reason. Stream models take a
    // "Streambox" or "Mini" prefix. Host and unknown models keep the model name. An empty model
    // keeps the given name, and both null give "Unnamed".
    struct Case {
        const char *name, *model, *created;
    } const cases[] = {
        {nullptr, "Sonavera Mono", "Speaker Unnamed #3"},
        {"Den", "Sonavera Stream", "Streambox Den"},
        {"Den", "Sonavera Stream Mini", "Mini Den"},
        {"Den", "Sonavera Host", "Sonavera Host"},
        {"Den", "Unknown Model", "Unknown Model"},
        {"Den", "", "Den"},
        {"Loose", nullptr, "Loose #2"},
        {nullptr, nullptr, "Unnamed"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(take(zone_config_renderer_create_name(config(), k.name, k.model)), k.created)
            << show(k.name) << " " << show(k.model);
}

TEST_F(ZoneConfigTest, CreatingAZoneMovesRoomsAndCollects)
{
    LogCatcher log("Sonavera:Setup");
    // The room list is trimmed around commas and empty entries are ignored, so " room-k , ,room-b
    // " names exactly room-k and room-b. Zone-2 already exists, so no new zone object appears.
    zone_config_create_zone(config(), nullptr, m_snapshot, "uuid:zone-2", " room-k , ,room-b ");
    EXPECT_EQ(valueOf(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-k", "ZoneRef"), "uuid:zone-2");
    EXPECT_EQ(valueOf(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-b", "ZoneRef"), "uuid:zone-2");
    // Moving a room clears the PlaybackContext of each renderer in it.
    EXPECT_EQ(
        valueOf(m_snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER, "uuid:r-k", "PlaybackContext"),
        "(none)");
    EXPECT_EQ(
        valueOf(m_snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER, "uuid:r-b", "PlaybackContext"),
        "(none)");
    // Rooms without renderers go first, then the zones they left empty.
    EXPECT_EQ(idsOf(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM),
              (std::vector<std::string>{"room-k", "room-b", "room-n", "room-x", "room-u"}));
    EXPECT_EQ(idsOf(m_snapshot, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE),
              (std::vector<std::string>{"uuid:zone-2"}));
    EXPECT_TRUE(log.saw("zone_config_garbage_collect_zones: removing unreferenced zone 'uuid:zone-1'"));
    EXPECT_TRUE(log.saw("zone_config_garbage_collect_rooms: removing unreferenced room 'room-e'"));
}

TEST_F(ZoneConfigTest, CreatingAZoneWithNothingActiveStoresNothing)
{
    // No control point: no room is active, nothing moves and nothing is collected.
    zone_config_create_zone(config(), nullptr, m_snapshot, "uuid:zone-new", nullptr);
    EXPECT_EQ(idsOf(m_snapshot, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE),
              (std::vector<std::string>{"uuid:zone-1", "uuid:zone-2", "uuid:zone-3", "uuid:zone-new"}));
    EXPECT_EQ(idsOf(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM).size(), 7u);
    EXPECT_FALSE(zone_config_has_active_rooms(config()));
    EXPECT_EQ(show(zone_config_get_active_zone(config())), "(null)");
    EXPECT_FALSE(zone_config_renderer_is_active(config(), "uuid:r-k"));
}

TEST_F(ZoneConfigTest, DroppingRooms)
{
    // The last room of zone-2: the zone goes; the room stays, it still has a renderer.
    zone_config_drop_room(nullptr, m_snapshot, "room-u");
    EXPECT_EQ(valueOf(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-u", "ZoneRef"), "(none)");
    EXPECT_EQ(idsOf(m_snapshot, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE),
              (std::vector<std::string>{"uuid:zone-1"}));
    EXPECT_EQ(
        tools_preferences_snapshot_has_object(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-u"), 1);
    // A room without renderers goes itself.
    zone_config_drop_room(nullptr, m_snapshot, "room-k");
    zone_config_drop_room(nullptr, m_snapshot, "room-e");
    EXPECT_EQ(
        tools_preferences_snapshot_has_object(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-e"), 0);
    EXPECT_EQ(idsOf(m_snapshot, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE),
              (std::vector<std::string>{"uuid:zone-1"}));
}

TEST_F(ZoneConfigTest, ActivityFollowsTheDevicesTheControlPointSees)
{
    // Hosting a device whose UDN equals a zone id makes that zone active. The two hosted renderers
    // make room-k and room-b active.
    hostDevices({"uuid:r-k", "uuid:r-b", "uuid:zone-1"});
    ZoneConfig *c = config();
    EXPECT_TRUE(zone_config_renderer_is_active(c, "uuid:r-k"));
    EXPECT_FALSE(zone_config_renderer_is_active(c, "uuid:r-u"));
    EXPECT_TRUE(zone_config_zone_is_active(c, "uuid:zone-1"));
    EXPECT_FALSE(zone_config_zone_is_active(c, "uuid:zone-2"));
    EXPECT_EQ(show(zone_config_get_active_zone(c)), "uuid:zone-1");
    EXPECT_TRUE(zone_config_room_is_active(c, "room-b"));
    EXPECT_FALSE(zone_config_room_is_active(c, "room-u"));
    EXPECT_EQ(zone_config_number_of_active_rooms(c), 2u);
    EXPECT_TRUE(zone_config_zone_has_active_rooms(c, "uuid:zone-1"));
    EXPECT_FALSE(zone_config_zone_has_active_rooms(c, "uuid:zone-2"));
    // A zone's name joins the names of its active rooms in document order; a zone without active
    // rooms gets an empty string, not null.
    EXPECT_EQ(take(zone_config_zone_get_name(c, "uuid:zone-1")), "Kitchen, Bath");
    EXPECT_EQ(take(zone_config_zone_get_name(c, "uuid:zone-2")), "");

    // Without a list, only the active rooms move.
    zone_config_create_zone(c, nullptr, m_snapshot, "uuid:zone-new", nullptr);
    EXPECT_EQ(valueOf(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-k", "ZoneRef"),
              "uuid:zone-new");
    EXPECT_EQ(valueOf(m_snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-u", "ZoneRef"), "uuid:zone-2");
    EXPECT_EQ(idsOf(m_snapshot, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE),
              (std::vector<std::string>{"uuid:zone-2", "uuid:zone-new"}));
}

TEST_F(ZoneConfigTest, RendererCheck)
{
    REQUIRE_PRIVATE_NETWORK();
    struct Case {
        const char *udn, *type, *modelDescription, *services;
        bool placeable;
    } const cases[] = {
        {"uuid:new-player", c_renderer, "Player", c_allServices, true},
        {"uuid:r-free", c_renderer, "Player", c_allServices, true},
        {"uuid:r-k", c_renderer, "Player", c_allServices, false},
        {"uuid:zone-1", c_renderer, "Player", c_allServices, false},
        {"uuid:virtual", c_renderer, "Virtual Media Player", c_allServices, false},
        {"uuid:no-rendering", c_renderer, "Player", "AVTransport ConnectionManager", false},
        {"uuid:renderer-2", "urn:schemas-upnp-org:device:MediaRenderer:2", "Player", c_allServices, true},
    };
    for (const Case &k : cases) {
        GUPnPRootDevice *root = rootDevice(k.udn, k.type, k.modelDescription, k.services);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(bool(setup_utils_check_renderer(config(), GUPNP_DEVICE_INFO(root))), k.placeable) << k.udn;
    }
    LogCatcher log("Sonavera:Setup");
    // A MediaServer fails the device-type precondition, which is logged instead of answered
    // quietly.
    GUPnPRootDevice *server = rootDevice("uuid:server", "urn:schemas-upnp-org:device:MediaServer:1");
    EXPECT_FALSE(setup_utils_check_renderer(config(), GUPNP_DEVICE_INFO(server)));
    EXPECT_TRUE(log.saw("setup_utils_check_renderer_device_type(info)"));
}
