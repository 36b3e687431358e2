// ctest: sandbox
// The setup tree written as and read from setup XML and built from preferences, and the persistent
// UDN files under the sandbox's own /var.
#include "setup/setup_conf.h"
#include "setup/setup_udn.h"

#include "UpnpTestHelpers.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using namespace TraceTesting;
using namespace UpnpTesting;

namespace
{

const std::string c_declaration = "<?xml version=\"1.0\"?>\n";

// The setup XML written for the configuration read from xml, without its declaration line.
std::string roundTrip(const std::string &xml)
{
    // A length of -1 reads the whole string; the empty case below yields an empty `<zones/>` tree.
    SetupConf *conf = setup_conf_new_from_xml(xml.c_str(), -1);
    // A text that gives no configuration shows up as "(none)" in the comparison instead of a null
    // pointer being used.
    if (!conf)
        return "(none)";
    std::string written = take(setup_conf_to_xml(conf));
    g_object_unref(conf);
    // The writer starts with the declaration and ends with a line end, as the preferences test
    // checks in full; both are cut off so the cases compare only the element tree.
    if (written.compare(0, c_declaration.size(), c_declaration) == 0)
        written.erase(0, c_declaration.size());
    if (!written.empty() && written.back() == '\n')
        written.pop_back();
    return written;
}

ToolsPreferencesSnapshot *snapshotOf(const std::string &xml)
{
    // The second argument is the byte count, so the string needs no terminating NUL.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(doc, 1);
    // The document is freed as soon as the snapshot is built, and the snapshot is used after that
    // in the tests.
    xmlFreeDoc(doc);
    return snapshot;
}

std::string udnFile(const std::string &name)
{
    return std::string(SETUP_UDN_DIRECTORY) + "/" + name;
}

// 41 is the 5 bytes of "uuid:" plus the 36 characters of a canonical UUID, and the part after the
// prefix must be a valid UUID string for GLib.
bool isUdn(const std::string &text)
{
    return text.size() == 41 && text.compare(0, 5, "uuid:") == 0 && g_uuid_string_is_valid(text.c_str() + 5);
}

} // namespace

// Elements are taken in document order. Each room joins the latest zone and each renderer the
// latest room, however the tags are nested.
TEST(SetupConf, XmlOrderGivesTheNesting)
{
    struct Case {
        const char *read;
        const char *written;
    } const cases[] = {
        // Everything a setup holds comes back in the same order; renderer names are not written.
        {"<zones><zone uuid=\"z1\"><friendly-name>Down &amp; out</friendly-name>"
         "<room uuid=\"r1\"><friendly-name>Kitchen</friendly-name><renderer uuid=\"d1\"><known-latency>40"
         "</known-latency></renderer><renderer uuid=\"d2\"><known-latency>-5</known-latency></renderer></room>"
         "<room uuid=\"r2\"><friendly-name>Bath</friendly-name></room></zone>"
         "<zone uuid=\"z2\"><friendly-name>Up</friendly-name></zone></zones>",
         "<zones><zone uuid=\"z1\"><friendly-name>Down &amp; out</friendly-name>"
         "<room uuid=\"r1\"><friendly-name>Kitchen</friendly-name><renderer uuid=\"d1\"><known-latency>40"
         "</known-latency></renderer><renderer uuid=\"d2\"><known-latency>-5</known-latency></renderer></room>"
         "<room uuid=\"r2\"><friendly-name>Bath</friendly-name></room></zone>"
         "<zone uuid=\"z2\"><friendly-name>Up</friendly-name></zone></zones>"},
        // Nesting comes from the order: a room written after its zone closed still belongs to it.
        {"<zones><zone uuid=\"z1\"/><room uuid=\"r1\"><friendly-name>K</friendly-name></room>"
         "<renderer uuid=\"d1\"/></zones>",
         "<zones><zone uuid=\"z1\"><friendly-name></friendly-name><room uuid=\"r1\"><friendly-name>K</friendly-name>"
         "<renderer uuid=\"d1\"><known-latency>0</known-latency></renderer></room></zone></zones>"},
        // A room before any zone, and a renderer before any room of the last zone, have no parent.
        {"<zones><room uuid=\"r0\"><friendly-name>Orphan</friendly-name><renderer uuid=\"d0\">"
         "<known-latency>7</known-latency></renderer></room><zone uuid=\"z1\"><renderer uuid=\"d1\">"
         "<known-latency>9</known-latency></renderer><friendly-name>Z</friendly-name></zone></zones>",
         "<zones><zone uuid=\"z1\"><friendly-name>Z</friendly-name></zone></zones>"},
        // Other elements are skipped; a latency that is no number is 0.
        {"<zones><zone uuid=\"z1\"><extra>x</extra><room uuid=\"r1\"><renderer uuid=\"d1\"><known-latency>soon"
         "</known-latency></renderer></room></zone></zones>",
         "<zones><zone uuid=\"z1\"><friendly-name></friendly-name><room uuid=\"r1\"><friendly-name></friendly-name>"
         "<renderer uuid=\"d1\"><known-latency>0</known-latency></renderer></room></zone></zones>"},
        // A text that breaks off keeps what was read before the break.
        {"<zones><zone uuid=\"z1\"><friendly-name>A</friendly-name></zone><zone uuid=",
         "<zones><zone uuid=\"z1\"><friendly-name>A</friendly-name></zone></zones>"},
        {"", "<zones/>"},
    };
    // On a mismatch the input is printed, because several cases write the same output.
    for (const Case &c : cases)
        EXPECT_EQ(roundTrip(c.read), c.written) << c.read;

    // Only length bytes are read.
    const char head[] = "<zones><zone uuid=\"z1\"/>";
    // The length is `sizeof head - 1`, which leaves out the NUL. The parser therefore stops after
    // z1 and never sees z2, and exactly one zone results.
    SetupConf *conf =
        setup_conf_new_from_xml((std::string(head) + "<zone uuid=\"z2\"/></zones>").c_str(), sizeof head - 1);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(tools_gobjectlist_get_length(conf->zones), 1u);
    g_object_unref(conf);

    // Each null argument fails a precondition. The call returns NULL and logs the failed check's
    // text under this domain, which the catcher collects.
    LogCatcher log("Sonavera:Setup");
    EXPECT_EQ(setup_conf_new_from_xml(nullptr, -1), nullptr);
    EXPECT_EQ(setup_conf_to_xml(nullptr), nullptr);
    EXPECT_EQ(setup_zone_get_udn(nullptr), nullptr);
    EXPECT_TRUE(log.saw("xml != NULL"));
    EXPECT_TRUE(log.saw("SETUP_IS_CONF(conf)"));
    EXPECT_TRUE(log.saw("SETUP_IS_ZONE(zone)"));
}

TEST(SetupConf, FromPreferencesPlacesOnlyWhatHasAParent)
{
    // Rooms link to zones through ZoneRef and renderers link to rooms through RoomRef. Empty,
    // missing or dangling refs drop the room. A renderer in a dropped room is dropped too
    // (d-lost), and so is one with no RoomRef (d-free). z2 has no Name and is written with an
    // empty friendly-name.
    ToolsPreferencesSnapshot *snapshot =
        snapshotOf("<Preferences revision=\"1\"><ZoneConfig>"
                   "<Zones><Zone id=\"z1\"><Name>Down</Name></Zone><Zone id=\"z2\"/></Zones>"
                   "<Rooms><Room id=\"r1\"><Name>Kitchen</Name><ZoneRef>z1</ZoneRef></Room>"
                   "<Room id=\"r-empty\"><Name>Empty</Name><ZoneRef></ZoneRef></Room>"
                   "<Room id=\"r-none\"><Name>None</Name></Room>"
                   "<Room id=\"r-lost\"><Name>Lost</Name><ZoneRef>z9</ZoneRef></Room>"
                   "<Room id=\"r2\"><Name>Bath</Name><ZoneRef>z1</ZoneRef></Room>"
                   "<Room id=\"r3\"><ZoneRef>z2</ZoneRef></Room></Rooms>"
                   "<Renderers><Renderer id=\"d1\"><Name>Speaker</Name><RoomRef>r2</RoomRef></Renderer>"
                   "<Renderer id=\"d-lost\"><Name>In lost room</Name><RoomRef>r-lost</RoomRef></Renderer>"
                   "<Renderer id=\"d-free\"><Name>Loose</Name></Renderer>"
                   "<Renderer id=\"d2\"><Name>Box</Name><RoomRef>r2</RoomRef></Renderer></Renderers>"
                   "</ZoneConfig></Preferences>");
    SetupConf *conf = setup_conf_new_from_preferences(snapshot);
    EXPECT_EQ(take(setup_conf_to_xml(conf)),
              c_declaration +
                  "<zones><zone uuid=\"z1\"><friendly-name>Down</friendly-name>"
                  "<room uuid=\"r1\"><friendly-name>Kitchen</friendly-name></room>"
                  "<room uuid=\"r2\"><friendly-name>Bath</friendly-name>"
                  "<renderer uuid=\"d1\"><known-latency>0</known-latency></renderer>"
                  "<renderer uuid=\"d2\"><known-latency>0</known-latency></renderer></room></zone>"
                  "<zone uuid=\"z2\"><friendly-name></friendly-name><room uuid=\"r3\"><friendly-name></friendly-name>"
                  "</room></zone></zones>\n");
    // Index 0 is z1. Room index 1 within z1 is r2, and renderer index 1 within r2 is d2, so
    // document order is kept in every list.
    auto *zone = static_cast<SetupZone *>(tools_gobjectlist_get_nth(conf->zones, 0));
    auto *room = static_cast<SetupRoom *>(tools_gobjectlist_get_nth(zone->rooms, 1));
    auto *renderer = static_cast<SetupRenderer *>(tools_gobjectlist_get_nth(room->renderers, 1));
    EXPECT_STREQ(setup_zone_get_name(zone), "Down");
    EXPECT_STREQ(setup_room_get_id(room), "r2");
    EXPECT_STREQ(setup_renderer_get_udn(renderer), "d2");
    // The renderer name is held in the object even though the XML writer never outputs it.
    EXPECT_STREQ(renderer->name, "Box");
    // A zone without a Name has none.
    EXPECT_EQ(setup_zone_get_name(static_cast<SetupZone *>(tools_gobjectlist_get_nth(conf->zones, 1))), nullptr);
    g_object_unref(conf);
    g_object_unref(snapshot);
}

TEST(SetupUdn, CreatedOnceAndKept)
{
    const std::string created = take(setup_udn_create());
    EXPECT_TRUE(isUdn(created)) << created;
    // Index 19 is 5 prefix bytes plus 14: eight hex digits, a dash, four digits and a dash. That
    // places it on the first character of the third group, which holds the UUID version digit.
    EXPECT_EQ(created[5 + 14], '4') << "a version 4 UUID";
    // Each call makes a fresh UDN and stores nothing.
    EXPECT_NE(take(setup_udn_create()), created);

    struct Case {
        const char *name;
        const char *before; // nullptr: no file
        bool kept;          // the file's UDN is answered and the file is not rewritten
    } const cases[] = {
        {"renderer", nullptr, false},
        {"with-line-end", "uuid:0f5c2d4e-8b1a-4c3d-9e2f-112233445566\n", true},
        {"longer", "uuid:0f5c2d4e-8b1a-4c3d-9e2f-112233445566 and more", true},
        {"empty", "", false},
        {"forty-bytes", "uuid:0f5c2d4e-8b1a-4c3d-9e2f-11223344556", false},
        {"no-prefix", "0f5c2d4e-8b1a-4c3d-9e2f-112233445566-------", false},
    };
    for (const Case &c : cases) {
        const std::string file = udnFile(c.name);
        if (c.before) {
            // The folder is made only to seed a file. The first case has no file, so
            // `setup_udn_get` must create the folder itself, and its mode is checked at the end.
            g_mkdir_with_parents(SETUP_UDN_DIRECTORY, 0755);
            writeFile(file, c.before);
        }
        const std::string udn = take(setup_udn_get(c.name));
        EXPECT_TRUE(isUdn(udn)) << c.name << ": " << udn;
        if (c.kept) {
            // The answer is just the first 41 bytes, so a trailing line end or extra text is not
            // part of the UDN.
            EXPECT_EQ(udn, std::string(c.before).substr(0, 41)) << c.name;
            EXPECT_EQ(readFile(file), c.before) << c.name;
        } else {
            // A newly written file holds exactly the UDN, with no line end.
            EXPECT_EQ(readFile(file), udn) << c.name;
        }
        // A second call returns the stored value, so the UDN stays the same across calls.
        EXPECT_EQ(take(setup_udn_get(c.name)), udn) << c.name;
    }
    struct stat info {
    };
    ASSERT_EQ(stat(SETUP_UDN_DIRECTORY, &info), 0);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(SetupUdn, NamesThatLeaveTheFolderAreRefused)
{
    // Making this folder means a name escaping through "../system-id" could actually be written.
    // The check below would then see it.
    g_mkdir_with_parents("/var/sonavera-1.0", 0755);
    // Refused names are the empty one, "." and "..", anything with a slash, and anything
    // containing ".." even in the middle, as in "x..y".
    for (const char *name : {"", ".", "..", "../system-id", "a/b", "/etc/passwd", "x..y"}) {
        LogCatcher log("Sonavera:Setup");
        EXPECT_EQ(setup_udn_get(name), nullptr) << name;
        EXPECT_TRUE(log.saw("Refusing the device name")) << name;
    }
    EXPECT_FALSE(g_file_test("/var/sonavera-1.0/system-id", G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test(SETUP_UDN_DIRECTORY "/a", G_FILE_TEST_EXISTS));
}

TEST(SetupUdn, AnUnwritableFolderStillGivesAUdn)
{
    // A file where the folder should be (an earlier case may have made the folder): the folder
    // cannot be made.
    g_mkdir_with_parents("/var/sonavera-1.0", 0755);
    // Earlier tests may have left the folder with files in it, so it is removed with everything
    // inside.
    std::filesystem::remove_all(SETUP_UDN_DIRECTORY);
    // A regular file at the folder's path makes creating the folder fail.
    writeFile(SETUP_UDN_DIRECTORY, "in the way");
    LogCatcher log("Sonavera:Setup");
    const std::string first = take(setup_udn_get("renderer"));
    const std::string second = take(setup_udn_get("renderer"));
    EXPECT_TRUE(isUdn(first));
    // Storing fails, yet each call still answers a valid UDN, and each one is new.
    EXPECT_NE(first, second) << "nothing was stored";
    EXPECT_TRUE(log.saw("Error storing the UDN: Could not create directory '" SETUP_UDN_DIRECTORY "': "));
    // The blocking file is removed so later tests can create the folder.
    g_unlink(SETUP_UDN_DIRECTORY);
}
