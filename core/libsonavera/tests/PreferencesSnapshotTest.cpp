// The preferences snapshot: literals, the boolean words, reading and changing objects and keys, the
// least common changed node, merging, and names that must never reach an XPath expression.
#include "tools/tools_preferences_snapshot.h"
#include "tools/tools_preferences_snapshot_private.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <functional>
#include <string>
#include <vector>

using namespace UpnpTesting;

namespace
{

// Collects a null-terminated string vector into std::vector and then frees the vector. A null list
// gives an empty result because the loop tests item before dereferencing it, and g_strfreev does
// nothing on NULL.
std::vector<std::string> takeList(gchar **list)
{
    std::vector<std::string> result;
    for (gchar **item = list; item && *item; ++item)
        result.push_back(*item);
    g_strfreev(list);
    return result;
}

const char c_rooms[] = "/Preferences/ZoneConfig/Rooms";

// A snapshot of the document text (the revision of the constructor is 1).
ToolsPreferencesSnapshot *snapshotOf(const std::string &text, guint32 revision = 1)
{
    // XML_PARSE_NOBLANKS drops whitespace-only text between elements, so the text given here
    // serialises back without stray text nodes.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
    // EXPECT rather than ASSERT lets the function go on with a null doc; with the default revision
    // 1 the constructor then refuses it (see NewSnapshots), so the test gets a null snapshot.
    EXPECT_NE(doc, nullptr) << text;
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(doc, revision);
    // Freeing the parsed document straight away relies on the constructor taking a copy, which
    // NewSnapshots checks.
    xmlFreeDoc(doc);
    return snapshot;
}

std::string xmlOf(ToolsPreferencesSnapshot *snapshot)
{
    // FALSE is passed as the second argument; the expected strings in these tests are unindented
    // single-line XML.
    return take(tools_preferences_snapshot_get_xml(snapshot, FALSE));
}

std::string changedNode(ToolsPreferencesSnapshot *snapshot)
{
    // The returned pointer stays owned by the snapshot and is not freed here. NULL maps to
    // "(none)" so that it differs from the empty string the function can also return (see
    // LeastCommonChangedNode).
    const gchar *node = tools_preferences_snapshot_get_least_common_changed_node(snapshot);
    return node ? node : "(none)";
}

std::string valueOf(ToolsPreferencesSnapshot *snapshot, const char *path, const char *name, const char *id,
                    const char *key, gint *result = nullptr)
{
    gchar *value = nullptr;
    // The value is only written on success. The tests see code 0 for exactly one match, 1 for no
    // match or a rejected argument, and 2 for several matches.
    const gint code = tools_preferences_snapshot_get_value(snapshot, path, name, id, key, &value);
    if (result)
        *result = code;
    // A failed lookup becomes text, so one EXPECT_EQ compares either outcome; a missing key reads
    // as "(code 1)".
    return code == 0 ? take(value) : "(code " + std::to_string(code) + ")";
}

} // namespace

TEST(PreferencesSnapshot, LiteralsForEveryQuoteMix)
{
    // Each case gives the XPath literal for one mix of quote characters. Text without a double
    // quote is put in double quotes, text with only double quotes goes in single quotes, and text
    // with both becomes concat() over runs, each run quoted with the kind it does not contain.
    const struct {
        const char *text;
        const char *literal;
    } cases[] = {
        {"room-1", "\"room-1\""},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"a\"b'c", "concat(\"a\",'\"',\"b'c\")"},
        {"\"x'", "concat('\"',\"x'\")"},
        {"x'\"", "concat(\"x'\",'\"')"},
        {"\"\"'", "concat('\"','\"',\"'\")"},
    };
    for (const auto &c : cases) {
        const std::string literal = take(xpath_build_acceptable_literal(c.text));
        EXPECT_EQ(literal, c.literal) << c.text;
        // The bound is reached exactly by the last case: the text has 3 characters, so 4*3+7 = 19,
        // and concat('"','"',"'") is 19 characters long.
        EXPECT_LE(literal.size(), 4 * strlen(c.text) + 7) << c.text;
    }
    // The catcher records log messages of the Sonavera:Tools domain for as long as it lives, so
    // the critical messages from the two invalid calls can be checked.
    LogCatcher log("Sonavera:Tools");
    EXPECT_EQ(xpath_build_acceptable_literal(""), nullptr);
    EXPECT_EQ(xpath_build_acceptable_literal(nullptr), nullptr);
    EXPECT_TRUE(log.saw("*str != 0"));
    EXPECT_TRUE(log.saw("str != NULL"));
}

TEST(PreferencesSnapshot, BooleanWords)
{
    // Only the exact lowercase words yes/1 and no/0 are accepted. Anything else, including "10",
    // "Yes" and the empty string, is neither true nor false and makes each of the two functions
    // warn once.
    const struct {
        const char *value;
        bool isTrue;
        bool isFalse;
        bool warns;
    } cases[] = {
        {"yes", true, false, false}, {"1", true, false, false},   {"no", false, true, false}, {"0", false, true, false},
        {"10", false, false, true},  {"Yes", false, false, true}, {"", false, false, true},
    };
    for (const auto &c : cases) {
        // A new catcher for each case keeps one case's warnings out of the next case's count.
        LogCatcher log("Sonavera:Tools");
        EXPECT_EQ(bool(tools_prefs_value_is_true(c.value)), c.isTrue) << c.value;
        EXPECT_EQ(bool(tools_prefs_value_is_false(c.value)), c.isFalse) << c.value;
        // Two warnings per invalid word, one from each function; the next two checks make sure the
        // warnings name both functions.
        EXPECT_EQ(log.count("invalid boolean value: '" + std::string(c.value) + "'"), c.warns ? 2 : 0) << c.value;
        if (c.warns) {
            EXPECT_TRUE(log.saw("tools_prefs_value_is_true: invalid boolean value"));
            EXPECT_TRUE(log.saw("tools_prefs_value_is_false: invalid boolean value"));
        }
    }
}

TEST(PreferencesSnapshot, NewSnapshots)
{
    // A null document with revision 0 is the one allowed way to start empty: it gives a bare
    // Preferences root carrying revision 0 and no changed node.
    ToolsPreferencesSnapshot *empty = tools_preferences_snapshot_new(nullptr, 0);
    EXPECT_EQ(xmlOf(empty), "<?xml version=\"1.0\"?>\n<Preferences revision=\"0\"/>\n");
    EXPECT_EQ(tools_preferences_snapshot_get_revision(empty), 0u);
    EXPECT_EQ(tools_preferences_snapshot_get_least_common_changed_node(empty), nullptr);
    g_object_unref(empty);

    // The revision is the constructor's, whatever the document says; the document is copied.
    xmlDocPtr doc = xmlReadMemory("<Preferences revision=\"3\"/>", 27, nullptr, nullptr, 0);
    // Revision 7 is passed while the document itself says 3; get_revision reports the
    // constructor's value.
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(doc, 7);
    xmlFreeDoc(doc);
    EXPECT_EQ(tools_preferences_snapshot_get_revision(snapshot), 7u);
    // The document's own revision attribute survives in the XML text, unchanged by the
    // constructor's revision.
    EXPECT_NE(xmlOf(snapshot).find("revision=\"3\""), std::string::npos);
    gpointer state = nullptr;
    // The current-state property is read only to show that a new snapshot exposes a non-null value
    // for it.
    g_object_get(snapshot, "current-state", &state, nullptr);
    EXPECT_NE(state, nullptr);
    g_object_unref(snapshot);

    LogCatcher log("Sonavera:Tools");
    // A null document together with a non-zero revision is refused with a critical message and a
    // null result.
    EXPECT_EQ(tools_preferences_snapshot_new(nullptr, 5), nullptr);
    EXPECT_TRUE(log.saw("doc != NULL || revision == 0"));
}

TEST(PreferencesSnapshot, SetAndGetValues)
{
    // Every edit below works on one empty snapshot, so the XML and changed-node checks depend on
    // the order of the steps.
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(nullptr, 0);
    // A missing container path, object and key are all created.
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r1", "Name", "Kitchen"), 0);
    EXPECT_EQ(xmlOf(snapshot), "<?xml version=\"1.0\"?>\n<Preferences revision=\"0\"><ZoneConfig><Rooms>"
                               "<Room id=\"r1\"><Name>Kitchen</Name></Room></Rooms></ZoneConfig></Preferences>\n");
    // The changed node is the container path named in the call, not the path of the Room or Name
    // element.
    EXPECT_EQ(changedNode(snapshot), c_rooms);
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "r1", "Name"), "Kitchen");

    // The same value again changes nothing, not even the changed node.
    g_free(_tools_preferences_snapshot_get_and_reset_least_common_changed_node(snapshot));
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r1", "Name", "Kitchen"), 0);
    EXPECT_EQ(changedNode(snapshot), "(none)");

    // Markup characters are text: stored escaped, read back unchanged, a repeat is no change.
    const char *tricky = "A & B <c> \"d\" 'e'";
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r1", "Name", tricky), 0);
    // In the serialised text only & < > are escaped inside the element; both quote kinds stay
    // literal.
    EXPECT_NE(xmlOf(snapshot).find("<Name>A &amp; B &lt;c&gt; \"d\" 'e'</Name>"), std::string::npos);
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "r1", "Name"), tricky);
    g_free(_tools_preferences_snapshot_get_and_reset_least_common_changed_node(snapshot));
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r1", "Name", tricky), 0);
    EXPECT_EQ(changedNode(snapshot), "(none)");

    // Booleans and numbers are words.
    EXPECT_EQ(tools_preferences_snapshot_set_boolean(snapshot, c_rooms, "Room", "r1", "Muted", TRUE), 0);
    // A negative int is written as its unsigned 32-bit word, so -1 reads back as 4294967295; TRUE
    // is written as "yes".
    EXPECT_EQ(tools_preferences_snapshot_set_int(snapshot, c_rooms, "Room", "r1", "Volume", -1), 0);
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "r1", "Muted"), "yes");
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "r1", "Volume"), "4294967295");
    EXPECT_TRUE(tools_preferences_snapshot_value_is_true(snapshot, c_rooms, "Room", "r1", "Muted"));
    EXPECT_FALSE(tools_preferences_snapshot_value_is_false(snapshot, c_rooms, "Room", "r1", "Muted"));
    // A missing key is neither true nor false, the same as an invalid word.
    EXPECT_FALSE(tools_preferences_snapshot_value_is_true(snapshot, c_rooms, "Room", "r1", "Missing"));
    EXPECT_FALSE(tools_preferences_snapshot_value_is_false(snapshot, c_rooms, "Room", "r1", "Missing"));

    // No value removes the key; on a missing object the object is created without the key.
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r1", "Muted", nullptr), 0);
    // After a NULL value removed Muted, reading it gives code 1, the code for nothing found.
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "r1", "Muted"), "(code 1)");
    // Returns 0 even though nothing is written, because the missing r2 object is still created,
    // empty.
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r2", "Name", nullptr), 0);
    EXPECT_EQ(tools_preferences_snapshot_has_object(snapshot, c_rooms, "Room", "r2"), 1);
    EXPECT_NE(xmlOf(snapshot).find("<Room id=\"r2\"/>"), std::string::npos);

    gint code = -5;
    // code starts at -5 so the check can tell that valueOf actually wrote the result code (1).
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "r9", "Name", &code), "(code 1)");
    // A null output pointer is allowed; only the code is returned.
    EXPECT_EQ(tools_preferences_snapshot_get_value(snapshot, c_rooms, "Room", "r1", "Name", nullptr), 0);
    g_object_unref(snapshot);
}

TEST(PreferencesSnapshot, SeveralMatchesAreNeverGuessedAt)
{
    // The document holds two objects with the same id and one object with the same key twice, so
    // no operation on them has a single node to work on.
    ToolsPreferencesSnapshot *snapshot =
        snapshotOf("<Preferences revision=\"1\"><ZoneConfig><Rooms><Room id=\"twice\"><Name>a</Name></Room>"
                   "<Room id=\"twice\"><Name>b</Name></Room><Room id=\"keys\"><Name>c</Name><Name>d</Name></Room>"
                   "</Rooms></ZoneConfig></Preferences>");
    const std::string before = xmlOf(snapshot);
    // Setting a key on a duplicated object returns 1, not 2, and writes nothing.
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "twice", "Name", "x"), 1);
    // Removal also refuses (0) rather than removing one or both duplicates, while add_child
    // reports 2 because an object with that id exists.
    EXPECT_EQ(tools_preferences_snapshot_remove_child(snapshot, c_rooms, "Room", "twice"), 0);
    EXPECT_EQ(tools_preferences_snapshot_add_child(snapshot, c_rooms, "Room", "twice"), 2);
    // A key that occurs twice in one object gives 2, both for setting and for reading.
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "keys", "Name", "x"), 2);
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "keys", "Name"), "(code 2)");
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "twice", "Name"), "(code 2)");
    // has_object still reports 1 when the id occurs more than once.
    EXPECT_EQ(tools_preferences_snapshot_has_object(snapshot, c_rooms, "Room", "twice"), 1);
    // None of the refused calls touched the document or recorded a changed node.
    EXPECT_EQ(xmlOf(snapshot), before);
    EXPECT_EQ(changedNode(snapshot), "(none)");
    g_object_unref(snapshot);
}

TEST(PreferencesSnapshot, ObjectsAndLists)
{
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(nullptr, 0);
    // add_child returns 0 for a new object and 2 when the id exists, creating the missing Rooms
    // container the first time.
    EXPECT_EQ(tools_preferences_snapshot_add_child(snapshot, c_rooms, "Room", "r1"), 0);
    EXPECT_EQ(tools_preferences_snapshot_add_child(snapshot, c_rooms, "Room", "r1"), 2);
    EXPECT_EQ(tools_preferences_snapshot_add_child(snapshot, c_rooms, "Room", "r2"), 0);
    tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r2", "Name", "second");
    tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r1", "Name", "first");
    // Ids come in document order, r1 then r2, whatever order the values were set in.
    EXPECT_EQ(takeList(tools_preferences_snapshot_query_ids(snapshot, c_rooms, "Room")),
              (std::vector<std::string>{"r1", "r2"}));
    // Values follow the order of their objects, so "first" (set last, on r1) comes before
    // "second".
    EXPECT_EQ(takeList(tools_preferences_snapshot_query_values(snapshot, c_rooms, "Room", "Name")),
              (std::vector<std::string>{"first", "second"}));
    // A container without objects gives an empty list, not none.
    tools_preferences_snapshot_add_child(snapshot, PREFS_PATH_ZONECONFIG_ZONES, "Zone", "z1");
    tools_preferences_snapshot_remove_child(snapshot, PREFS_PATH_ZONECONFIG_ZONES, "Zone", "z1");
    // The Zones container stays after its only child is removed, so the query gives an empty
    // vector rather than NULL.
    gchar **ids = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ZONECONFIG_ZONES, "Zone");
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], nullptr);
    g_strfreev(ids);

    // remove_child returns 0 when nothing matched and 1 when the object was removed, the opposite
    // sense from add_child's 0 for success.
    EXPECT_EQ(tools_preferences_snapshot_remove_child(snapshot, c_rooms, "Room", "r9"), 0);
    EXPECT_EQ(tools_preferences_snapshot_remove_child(snapshot, c_rooms, "Room", "r1"), 1);
    EXPECT_EQ(tools_preferences_snapshot_has_object(snapshot, c_rooms, "Room", "r1"), 0);

    // query_nodes takes a raw XPath expression and wraps each match, line by line, in a Nodes
    // element.
    EXPECT_EQ(take(tools_preferences_snapshot_query_nodes(snapshot, "/Preferences/ZoneConfig/Rooms/Room/Name")),
              "<Nodes>\n<Name>second</Name>\n</Nodes>");
    // An expression that does not parse gives the wrapper with an empty line inside, not NULL.
    EXPECT_EQ(take(tools_preferences_snapshot_query_nodes(snapshot, "///[")), "<Nodes>\n\n</Nodes>");

    // The root is a container's parent, never one that add_child creates or remove_nodes removes.
    EXPECT_EQ(tools_preferences_snapshot_remove_nodes(snapshot, "/Preferences"), 0);
    EXPECT_EQ(tools_preferences_snapshot_add_child(snapshot, "/Other/Rooms", "Room", "r1"), 1);
    // Removing ZoneConfig takes every room and zone with it; a second call finds nothing and
    // returns 0.
    EXPECT_EQ(tools_preferences_snapshot_remove_nodes(snapshot, PREFS_PATH_ZONECONFIG), 1);
    EXPECT_EQ(tools_preferences_snapshot_remove_nodes(snapshot, PREFS_PATH_ZONECONFIG), 0);
    EXPECT_EQ(xmlOf(snapshot), "<?xml version=\"1.0\"?>\n<Preferences revision=\"0\"/>\n");
    g_object_unref(snapshot);
}

TEST(PreferencesSnapshot, AnIdWithBothQuoteKindsIsFoundByEveryOperation)
{
    const char *id = "it's \"quoted\"";
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(nullptr, 0);
    EXPECT_EQ(tools_preferences_snapshot_add_child(snapshot, c_rooms, "Room", id), 0);
    // Every operation builds its id test through the literal builder, so an id holding both quote
    // kinds is matched by add, set, get, has, query and remove alike.
    EXPECT_EQ(tools_preferences_snapshot_add_child(snapshot, c_rooms, "Room", id), 2);
    EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", id, "Name", "n"), 0);
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", id, "Name"), "n");
    EXPECT_EQ(tools_preferences_snapshot_has_object(snapshot, c_rooms, "Room", id), 1);
    EXPECT_EQ(takeList(tools_preferences_snapshot_query_ids(snapshot, c_rooms, "Room")), std::vector<std::string>{id});
    EXPECT_EQ(tools_preferences_snapshot_remove_child(snapshot, c_rooms, "Room", id), 1);
    g_object_unref(snapshot);
}

TEST(PreferencesSnapshot, PathsKindsAndKeysAreElementNamesOnly)
{
    ToolsPreferencesSnapshot *snapshot =
        snapshotOf("<Preferences revision=\"1\"><ZoneConfig><Rooms><Room id=\"r1\"><Name>kept</Name><Secret>s</Secret>"
                   "</Room></Rooms></ZoneConfig></Preferences>");
    const std::string before = xmlOf(snapshot);
    // Each would select more (or other) nodes than the one object if it reached XPath as it is.
    const char *paths[] = {"/Preferences/ZoneConfig/Rooms/Room[@id='r1']/..",
                           "/Preferences/ZoneConfig/Rooms]",
                           "/Preferences/ZoneConfig/Rooms'",
                           "//Rooms",
                           "/Preferences/ZoneConfig/*",
                           "/Preferences//Rooms",
                           "Preferences/ZoneConfig/Rooms",
                           "/Preferences/Zone Config"};
    // Each kind or key name is either not a plain element name (brackets, quotes, wildcard, union,
    // prefix) or is empty.
    const char *names[] = {"Room[1]", "Room'", "Room]", "*", "Room|//Room", "a:b", ""};
    LogCatcher log("Sonavera:Tools");
    // Each path is refused before any XPath is built. Writers return 1, removers and has_object
    // return 0, reads give code 1, and queries return NULL.
    for (const char *path : paths) {
        EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, path, "Room", "r1", "Name", "x"), 1) << path;
        EXPECT_EQ(tools_preferences_snapshot_add_child(snapshot, path, "Room", "r2"), 1) << path;
        EXPECT_EQ(tools_preferences_snapshot_remove_child(snapshot, path, "Room", "r1"), 0) << path;
        EXPECT_EQ(tools_preferences_snapshot_remove_nodes(snapshot, path), 0) << path;
        EXPECT_EQ(tools_preferences_snapshot_has_object(snapshot, path, "Room", "r1"), 0) << path;
        EXPECT_EQ(valueOf(snapshot, path, "Room", "r1", "Name"), "(code 1)") << path;
        EXPECT_EQ(tools_preferences_snapshot_query_ids(snapshot, path, "Room"), nullptr) << path;
        EXPECT_EQ(tools_preferences_snapshot_query_values(snapshot, path, "Room", "Name"), nullptr) << path;
    }
    // The kind and key names are checked the same way as paths, both when writing and when
    // reading.
    for (const char *name : names) {
        EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, name, "r1", "Name", "x"), 1) << name;
        EXPECT_EQ(tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r1", name, "x"), 1) << name;
        EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "r1", name), "(code 1)") << name;
        EXPECT_EQ(valueOf(snapshot, c_rooms, name, "r1", "Name"), "(code 1)") << name;
        EXPECT_EQ(tools_preferences_snapshot_remove_child(snapshot, c_rooms, name, "r1"), 0) << name;
        EXPECT_EQ(tools_preferences_snapshot_query_values(snapshot, c_rooms, "Room", name), nullptr) << name;
    }
    // A refused path or name is logged, not only reported by its return code.
    EXPECT_TRUE(log.saw("is not a path of element names"));
    EXPECT_EQ(xmlOf(snapshot), before);
    // Nothing changed and no changed node was recorded. In the next check the id is passed as one
    // literal, so the brackets and union in it select nothing and the read gives code 1.
    EXPECT_EQ(changedNode(snapshot), "(none)");
    // Ids are literals: quotes and brackets in them are just characters.
    EXPECT_EQ(valueOf(snapshot, c_rooms, "Room", "r1'] | //Secret | x['", "Name"), "(code 1)");
    g_object_unref(snapshot);
}

TEST(PreferencesSnapshot, LeastCommonChangedNode)
{
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(nullptr, 0);
    // The first change sets the node to the container path itself.
    tools_preferences_snapshot_set_value(snapshot, c_rooms, "Room", "r1", "Name", "n");
    EXPECT_EQ(changedNode(snapshot), c_rooms);
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, "Room", "r1", "Name", "m");
    // A second change under the same Rooms path leaves the node as it is.
    EXPECT_EQ(changedNode(snapshot), c_rooms);
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_ZONES, "Zone", "z1", "Name", "z");
    // A change in Zones moves the node up to the deepest path shared with Rooms,
    // /Preferences/ZoneConfig.
    EXPECT_EQ(changedNode(snapshot), "/Preferences/ZoneConfig");
    tools_preferences_snapshot_add_child(snapshot, PREFS_PATH_ACCOUNTS, "Account", "TuneIn");
    // A change under Accounts shares only /Preferences with the node recorded so far.
    EXPECT_EQ(changedNode(snapshot), "/Preferences");
    // A removal that selected nothing still counts with its expression.
    tools_preferences_snapshot_remove_nodes(snapshot, "/Other");
    // A removal that matched nothing still joins with its path. /Other shares no element with
    // /Preferences, so the common node becomes the empty string.
    EXPECT_EQ(changedNode(snapshot), "");
    tools_preferences_snapshot_remove_nodes(snapshot, PREFS_PATH_ACCOUNTS);
    // Once empty, the node stays empty: nothing is shared with "".
    EXPECT_EQ(changedNode(snapshot), "");
    // Reading and resetting returns the empty string and clears the node, so the plain getter then
    // returns NULL.
    EXPECT_EQ(take(_tools_preferences_snapshot_get_and_reset_least_common_changed_node(snapshot)), "");
    EXPECT_EQ(tools_preferences_snapshot_get_least_common_changed_node(snapshot), nullptr);
    g_object_unref(snapshot);

    // A change concerns a watched path when one is an ancestor of the other, as in the first two
    // cases. An empty or null changed node concerns every watched path, and a null watched path is
    // concerned by any change.
    const struct {
        const char *changed;
        const char *watched;
        bool concerns;
    } cases[] = {
        {"/Preferences/ZoneConfig", "/Preferences/ZoneConfig/Rooms", true},
        {"/Preferences/ZoneConfig/Rooms", "/Preferences/ZoneConfig", true},
        {"/Preferences/ZoneConfig", "/Preferences/Accounts", false},
        {"", "/Preferences/Accounts", true},
        {nullptr, "/Preferences/Accounts", true},
        {"/Preferences", nullptr, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bool(tools_preferences_snapshot_test_node_change(c.changed, c.watched)), c.concerns)
            << (c.changed ? c.changed : "(null)") << " " << (c.watched ? c.watched : "(null)");
}

TEST(PreferencesSnapshot, MergeCopiesIdentifiedObjects)
{
    ToolsPreferencesSnapshot *target = snapshotOf(
        "<Preferences revision=\"3\"><ZoneConfig><Zones><Zone id=\"z1\"><Name>Down</Name></Zone></Zones>"
        "<Rooms><Room id=\"r1\"><Name>Old</Name><Extra>kept</Extra></Room></Rooms></ZoneConfig></Preferences>",
        3);
    ToolsPreferencesSnapshot *other = snapshotOf(
        "<Preferences revision=\"9\"><ZoneConfig><Rooms><Room id=\"r1\"><Name>New</Name><ZoneRef>z1</ZoneRef>"
        "<!-- a comment --></Room><Room id=\"r2\"><Name>Bath</Name></Room></Rooms></ZoneConfig></Preferences>");
    // The merge copies the objects found in other into target, key by key, matching objects by
    // their id.
    ASSERT_TRUE(tools_preferences_snapshot_merge_snapshot(target, other));
    EXPECT_EQ(valueOf(target, c_rooms, "Room", "r1", "Name"), "New");
    EXPECT_EQ(valueOf(target, c_rooms, "Room", "r1", "ZoneRef"), "z1");
    // Keys present only in the target are kept; the merge writes keys, it does not replace whole
    // objects.
    EXPECT_EQ(valueOf(target, c_rooms, "Room", "r1", "Extra"), "kept");
    EXPECT_EQ(valueOf(target, c_rooms, "Room", "r2", "Name"), "Bath");
    // Containers the other snapshot lacks, such as Zones, are left alone.
    EXPECT_EQ(valueOf(target, PREFS_PATH_ZONECONFIG_ZONES, "Zone", "z1", "Name"), "Down");
    // The comment inside r1 in the other document is not copied as a key.
    EXPECT_EQ(valueOf(target, c_rooms, "Room", "r1", "comment"), "(code 1)");
    // The target keeps its own revision, 3, not the other document's 9.
    EXPECT_EQ(tools_preferences_snapshot_get_revision(target), 3u);
    // The merge records its changes like any other edit, here under the Rooms path only.
    EXPECT_EQ(changedNode(target), c_rooms);
    g_object_unref(other);

    // A merge that fails half-way (an ambiguous key in the target) leaves nothing behind.
    ToolsPreferencesSnapshot *ambiguous =
        snapshotOf("<Preferences revision=\"1\"><Accounts><Account id=\"a\"><User>u</User><User>v</User></Account>"
                   "</Accounts></Preferences>");
    // Account b comes first and would be added, but Account a then fails on the target's
    // duplicated User key.
    ToolsPreferencesSnapshot *incoming =
        snapshotOf("<Preferences revision=\"1\"><Accounts><Account id=\"b\"><User>new</User></Account>"
                   "<Account id=\"a\"><User>w</User></Account></Accounts></Preferences>");
    const std::string before = xmlOf(ambiguous);
    // The merge fails as a whole: the half-done addition of b is gone from the target and no
    // changed node is left.
    EXPECT_FALSE(tools_preferences_snapshot_merge_snapshot(ambiguous, incoming));
    EXPECT_EQ(xmlOf(ambiguous), before);
    EXPECT_EQ(changedNode(ambiguous), "(none)");
    g_object_unref(ambiguous);
    g_object_unref(incoming);

    // A parent path beyond 2047 characters is refused.
    std::string deep = "<Preferences>";
    std::string close;
    // 200 nested containers make the parent path of Thing 12 + 10*12 + 90*13 + 100*14 = 2702
    // characters, beyond the 2047-character limit.
    for (int i = 0; i < 200; ++i) {
        deep += "<Container_" + std::to_string(i) + ">";
        close = "</Container_" + std::to_string(i) + ">" + close;
    }
    deep += "<Thing id=\"x\"><Key>v</Key></Thing>" + close + "</Preferences>";
    ToolsPreferencesSnapshot *tooDeep = snapshotOf(deep);
    // The refused merge is checked only by its return value.
    EXPECT_FALSE(tools_preferences_snapshot_merge_snapshot(target, tooDeep));
    g_object_unref(tooDeep);
    g_object_unref(target);
}

TEST(PreferencesSnapshot, ArgumentChecks)
{
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(nullptr, 0);
    // Each case pairs a call with bad arguments, its return value and the critical message it must
    // log. The return value differs by function: -1 from writers, 1 from get_value, 0 from
    // has_object and get_revision.
    const struct {
        std::function<gint()> call;
        gint result;
        const char *critical;
    } cases[] = {
        {[&] { return tools_preferences_snapshot_add_child(snapshot, c_rooms, "Room", ""); }, -1, "*id != 0"},
        {[&] { return tools_preferences_snapshot_set_value(snapshot, nullptr, "Room", "r", "k", "v"); }, -1,
         "path != NULL"},
        {[&] { return tools_preferences_snapshot_set_value(nullptr, c_rooms, "Room", "r", "k", "v"); }, -1,
         "TOOLS_IS_PREFERENCES_SNAPSHOT(pThis)"},
        {[&] { return tools_preferences_snapshot_get_value(snapshot, c_rooms, "Room", "", "k", nullptr); }, 1,
         "*str != 0"},
        {[&] { return tools_preferences_snapshot_has_object(snapshot, c_rooms, "Room", ""); }, 0, "*str != 0"},
        {[&] { return gint(tools_preferences_snapshot_get_revision(nullptr)); }, 0,
         "TOOLS_IS_PREFERENCES_SNAPSHOT(pThis)"},
    };
    for (const auto &c : cases) {
        LogCatcher log("Sonavera:Tools");
        // The call runs inside the lambda so that it happens while this case's catcher is
        // listening.
        EXPECT_EQ(c.call(), c.result) << c.critical;
        EXPECT_TRUE(log.saw(c.critical)) << c.critical;
    }
    g_object_unref(snapshot);
}
