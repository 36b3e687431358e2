/*
 * Tests the tools library's GLib helpers. It covers enumeration lookups by name and nick against
 * registered GTypes, an object list that owns its members' references, whether a URI lies in a
 * root (with dot segments and encoded separators), host and basename extraction, and the generated
 * string marshallers. Bad arguments are run under a LogCatcher on the Sonavera:Tools domain, so
 * the warnings and criticals they raise are counted and read as expected messages rather than
 * failing the test.
 */
#include "tools/tools_enum.h"
#include "tools/tools_enum_types.h"
#include "tools/tools_gobjectlist.h"
#include "tools/tools_marshal.h"
#include "tools/tools_uri.h"

#include "LogCatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using LogLinesTesting::LogCatcher;

namespace
{

// Name lookups strip the given prefix only when the member's full name starts with it, and
// otherwise return the full name. Lookups by name take the rest after the prefix in lowercase:
// "play" finds value 5, "play_pause" finds 7, and a name with no member gives FALSE.
TEST(ToolsEnum, NamesAndNicks)
{
    EXPECT_STREQ(tools_enum_value_get_name(TYPE_TRANSPORT_BUTTONS, "TRANSPORT_BUTTONS_", 5), "PLAY");
    EXPECT_STREQ(tools_enum_value_get_name(TYPE_TRANSPORT_BUTTONS, nullptr, 5), "TRANSPORT_BUTTONS_PLAY");
    // "OTHER_" is not how value 5's name begins, so the whole "TRANSPORT_BUTTONS_PLAY" comes back
    // unchanged.
    EXPECT_STREQ(tools_enum_value_get_name(TYPE_TRANSPORT_BUTTONS, "OTHER_", 5), "TRANSPORT_BUTTONS_PLAY");
    gint value = -1;
    EXPECT_TRUE(tools_enum_get_value_by_name(TYPE_TRANSPORT_BUTTONS, "TRANSPORT_BUTTONS_", "play", &value));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(tools_enum_get_value_by_name(TYPE_TRANSPORT_BUTTONS, "TRANSPORT_BUTTONS_", "play_pause", &value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(tools_enum_get_value_by_name(TYPE_TRANSPORT_BUTTONS, "TRANSPORT_BUTTONS_", "rewind", &value));

    // Nick lookups hand the member's integer value back through the out parameter and return TRUE
    // when one matched.
    EXPECT_TRUE(tools_enum_get_value_by_nick(TYPE_PREFERENCES_BOOLEAN, "YES", &value));
    EXPECT_EQ(value, 1);
    EXPECT_STREQ(tools_enum_value_get_nick(TYPE_PREFERENCES_ACCOUNT_STATE, 2), "registered-user");
    EXPECT_STREQ(tools_enum_value_get_nick(TYPE_PREFERENCES_SESSION_STATE, 4), "can-stream");
    EXPECT_STREQ(tools_enum_value_get_nick(TYPE_TRANSPORT_BUTTON_EVENT, 3), "doublepress");
    EXPECT_STREQ(tools_enum_value_get_nick(TOOLS_TYPE_PREFERENCES_SNAPSHOT_STORE_RESULT, 1), "forced");
    EXPECT_STREQ(tools_enum_value_get_nick(TYPE_PREFERENCES_SPOTIFY_MODE, 1), "multi-room");
    // The registered type name is the CamelCase form. A second get_type call returns the same
    // GType, so the type is registered once, not per call.
    EXPECT_STREQ(g_type_name(TYPE_TRANSPORT_BUTTONS), "TransportButtons");
    EXPECT_EQ(transport_buttons_get_type(), transport_buttons_get_type());
}

// Each bad call returns NULL or FALSE and logs exactly one message, four in call order. First come
// two warnings naming the value and the enumeration, then two precondition criticals whose text
// carries the failed expression.
TEST(ToolsEnum, BadArguments)
{
    LogCatcher catcher("Sonavera:Tools", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    EXPECT_EQ(tools_enum_value_get_name(TYPE_TRANSPORT_BUTTONS, nullptr, 12), nullptr);
    EXPECT_EQ(tools_enum_value_get_nick(TYPE_PREFERENCES_BOOLEAN, -1), nullptr);
    // G_TYPE_OBJECT is not an enumeration, so the G_TYPE_IS_ENUM precondition refuses the call
    // before any lookup.
    EXPECT_EQ(tools_enum_value_get_nick(G_TYPE_OBJECT, 0), nullptr);
    EXPECT_FALSE(tools_enum_get_value_by_nick(TYPE_PREFERENCES_BOOLEAN, nullptr, nullptr));
    // An ASSERT rather than an EXPECT, so the indexing below never reads past the captured
    // messages.
    ASSERT_EQ(catcher.messages().size(), 4u);
    EXPECT_EQ(catcher.messages()[0], "12 is not a member of the enumeration TransportButtons");
    EXPECT_EQ(catcher.messages()[1], "-1 is not a member of the enumeration PreferencesBoolean");
    EXPECT_NE(catcher.messages()[2].find("G_TYPE_IS_ENUM(enum_type)"), std::string::npos);
    EXPECT_NE(catcher.messages()[3].find("nick != NULL"), std::string::npos);
}

TEST(ToolsGObjectList, OwnsItsObjects)
{
    ToolsGObjectList *list = tools_gobjectlist_new();
    ToolsGObjectList *other = tools_gobjectlist_new();
    GObject *objects[3];
    for (auto &object : objects) {
        // Each object starts with the one reference g_object_new gives it. Append takes that
        // reference over, which the ref counts of 1 after the moves and the weak pointer clearing
        // on remove bear out.
        object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        // The weak pointer sets objects[i] to NULL when that object is finalised, so the test can
        // see when the last reference went.
        g_object_add_weak_pointer(object, reinterpret_cast<gpointer *>(&object));
        tools_gobjectlist_append(list, object);
    }
    EXPECT_EQ(tools_gobjectlist_get_length(list), 3u);
    EXPECT_EQ(tools_gobjectlist_get_nth(list, 1), objects[1]);
    // Index 3 in a three-member list is past the end and gives NULL.
    EXPECT_EQ(tools_gobjectlist_get_nth(list, 3), nullptr);
    EXPECT_EQ(tools_gobjectlist_get_last(list), objects[2]);

    // A NULL cursor starts the walk at the first member. After the last member, iterate returns
    // NULL and keeps returning it until the cursor is set back to NULL.
    gpointer cursor = nullptr;
    for (auto *object : objects)
        EXPECT_EQ(tools_gobjectlist_iterate(list, &cursor), object);
    EXPECT_EQ(tools_gobjectlist_iterate(list, &cursor), nullptr);
    EXPECT_EQ(tools_gobjectlist_iterate(list, &cursor), nullptr) << "stays at the end until reset";
    cursor = nullptr;
    EXPECT_EQ(tools_gobjectlist_iterate(list, &cursor), objects[0]);

    // Grab moves objects[0] from list into other, carrying its single reference along instead of
    // adding one.
    EXPECT_TRUE(tools_gobjectlist_grab(other, list, objects[0]));
    EXPECT_EQ(tools_gobjectlist_get_length(list), 2u);
    EXPECT_EQ(tools_gobjectlist_get_length(other), 1u);
    EXPECT_EQ(objects[0]->ref_count, 1u) << "moved with its one reference";

    GObject *kept = objects[1];
    // Expropriate takes kept out of the list and hands its reference to the caller, who must unref
    // it (done further down).
    EXPECT_TRUE(tools_gobjectlist_expropriate(list, kept));
    EXPECT_EQ(kept->ref_count, 1u);
    // Remove drops the list's reference, which is the last one. The object is finalised, the weak
    // pointer clears objects[2], and a second remove of the now NULL pointer returns FALSE.
    EXPECT_TRUE(tools_gobjectlist_remove(list, objects[2]));
    EXPECT_EQ(objects[2], nullptr) << "remove dropped the last reference";
    EXPECT_FALSE(tools_gobjectlist_remove(list, objects[2]));
    EXPECT_TRUE(tools_gobjectlist_is_empty(list));
    cursor = nullptr;
    // Iterating an empty list returns NULL at once and leaves the cursor NULL.
    EXPECT_EQ(tools_gobjectlist_iterate(list, &cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);

    g_object_unref(kept);
    // Unrefing other finalises it, and with it goes the one reference it held to objects[0], which
    // clears that weak pointer.
    g_object_unref(list);
    g_object_unref(other);
    EXPECT_EQ(objects[0], nullptr) << "finalising the list drops its references";
}

// Containment is judged per path segment: "/musical" is outside "/music", and a root's trailing
// slash is ignored. SMB host and share compare regardless of case, plain paths do not ("/Music").
// Dot segments, percent-encoded ones too, are resolved before comparing. Anything after '?' is not
// path. Encoded slashes, and for SMB backslashes and %5C, split segments, while a literal
// backslash in a plain path is an ordinary character, so "..\x" is one harmless segment.
TEST(ToolsUri, RootTest)
{
    struct Case {
        const char *uri, *root;
        bool inside;
    } cases[] = {
        {"/music", "/music", true},
        {"/music/a.flac", "/music", true},
        {"/musical", "/music", false},
        {"/music/x", "/music/", true},
        {"smb://server/share/x", "smb://Server/Share", true},
        {"/music/x", "/Music", false},
        {"smb://s/a/../b", "smb://s/a", false},
        {"smb://s/a/./b/../c", "smb://s/a", true},
        {"/music/../etc/passwd", "/music", false},
        {"/music/sub/../a.flac", "/music", true},
        {"smb://S/A/../../b", "smb://s/a", false},
        {"/music/%2e%2E/etc/passwd", "/music", false},
        {"smb://s/a/.%2e/b", "smb://s/a", false},
        {"/music/%2e/a.flac", "/music", true},
        {"/music/../etc/passwd?u=http://h/x", "/music", false},
        {"/music/a.flac?u=http://h/../x", "/music", true},
        // Encoded separators count as separators; for SMB the backslash too.
        {"/music/..%2f..%2fetc/passwd", "/music", false},
        {"/music/sub%2F..%2F..%2Fetc", "/music", false},
        {"/music/a%2fb.flac", "/music", true},
        {"smb://s/a/..%5c..%5cb", "smb://s/a", false},
        {"smb://s/a/..\\b", "smb://s/a", false},
        {"smb://s/a/x%5Cy", "smb://s/a", true},
        {"/music/..\\x", "/music", true},
    };
    // bool() turns the returned gboolean into a bool for the comparison. The streamed uri and root
    // name the failing case.
    for (const auto &c : cases)
        EXPECT_EQ(bool(tools_uri_is_in_root(c.uri, c.root)), c.inside) << c.uri << " in " << c.root;
}

TEST(ToolsUri, HostAndBasename)
{
    // Turns each newly allocated result into a std::string, frees it, and maps NULL to "(none)" so
    // EXPECT_EQ can compare either outcome.
    auto take = [](gchar *text) {
        std::string result = text ? text : "(none)";
        g_free(text);
        return result;
    };
    // The host comes without the port. A string with no scheme, and a file URI with an empty host,
    // both give NULL.
    EXPECT_EQ(take(tools_uri_get_host("http://192.168.1.5:8080/a/b.xml")), "192.168.1.5");
    EXPECT_EQ(take(tools_uri_get_host("not a uri")), "(none)");
    EXPECT_EQ(take(tools_uri_get_host("file:///tmp/x")), "(none)");
    // The basename stays percent-encoded, a trailing slash is skipped ("music"), and "::" yields
    // NULL.
    EXPECT_EQ(take(tools_uri_get_basename("http://host/music/track%201.flac")), "track%201.flac");
    EXPECT_EQ(take(tools_uri_get_basename("http://host/music/")), "music");
    EXPECT_EQ(take(tools_uri_get_basename("::")), "(none)");
}

// Records what a handler received: the emitting instance and the string arguments, copied before
// the signal returns.
struct Received {
    gpointer instance = nullptr, data = nullptr;
    std::vector<std::string> strings;
};

// Plain connection: GLib passes the instance first and the user data last.
void onThree(gpointer instance, const gchar *a, const gchar *b, const gchar *c, gpointer data)
{
    auto *received = static_cast<Received *>(data);
    received->instance = instance;
    received->strings = {a, b, c};
}

// Swapped connection: GLib passes the user data first and the instance last. The marshaller must
// honour that order for the checks below to hold.
void onTwoSwapped(gpointer data, const gchar *a, const gchar *b, gpointer instance)
{
    auto *received = static_cast<Received *>(data);
    received->instance = instance;
    received->strings = {a, b};
}

TEST(ToolsMarshal, PassesStringsAndHonoursSwap)
{
    GObject *object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    // Both signals are registered on G_TYPE_OBJECT itself, with the tools marshallers as the C
    // marshaller, so the emissions run through the code under test.
    guint three = g_signal_new("three", G_TYPE_OBJECT, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                               tools_marshal_VOID__STRING_STRING_STRING, G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING,
                               G_TYPE_STRING);
    guint two = g_signal_new("two", G_TYPE_OBJECT, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                             tools_marshal_VOID__STRING_STRING, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
    Received received;
    g_signal_connect(object, "three", G_CALLBACK(onThree), &received);
    g_signal_emit(object, three, 0, "a", "b", "c");
    EXPECT_EQ(received.instance, object);
    EXPECT_EQ(received.strings, (std::vector<std::string>{"a", "b", "c"}));

    Received swapped;
    g_signal_connect_swapped(object, "two", G_CALLBACK(onTwoSwapped), &swapped);
    g_signal_emit(object, two, 0, "x", "y");
    EXPECT_EQ(swapped.instance, object);
    EXPECT_EQ(swapped.strings, (std::vector<std::string>{"x", "y"}));
    g_object_unref(object);

    // The two-string marshaller expects three GValues, the instance plus two strings. Passing two
    // trips its n_param_values precondition, which logs one critical and returns before touching
    // the values.
    LogCatcher catcher("Sonavera:Tools", G_LOG_LEVEL_CRITICAL);
    GValue values[2] = {G_VALUE_INIT, G_VALUE_INIT};
    tools_marshal_VOID__STRING_STRING(nullptr, nullptr, 2, values, nullptr, nullptr);
    ASSERT_EQ(catcher.messages().size(), 1u);
    EXPECT_NE(catcher.messages()[0].find("n_param_values == 3"), std::string::npos);
}

} // namespace
