// Enumeration names, the product's DIDL-Lite elements and writer (checked with xmllint), the
// resource filter, and the change log and container list as their owners read them (no service).
#include "dlna/dlna_change_log.h"
#include "dlna/dlna_container_updates.h"
#include "dlna/dlna_didl_lite_object.h"
#include "dlna/dlna_didl_lite_writer.h"
#include "dlna/dlna_enum.h"
#include "dlna/dlna_enum_types.h"
#include "dlna/dlna_evented_enum.h"
#include "dlna/dlna_resource_filter.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

using namespace TraceTesting;
using namespace UpnpTesting;

namespace
{

// Runs xmllint with the arguments on the text; answers its status and output.
std::pair<int, std::string> xmllint(const std::vector<std::string> &arguments, const std::string &document)
{
    // xmllint reads its input from a file, so the text is written into a scratch directory that is
    // removed again once the command has run; the caller gets the exit status (0 when the document
    // is well-formed) and the output.
    const std::string dir = scratchDir();
    writeFile(dir + "/document.xml", document);
    std::vector<std::string> argv = {"xmllint"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(dir + "/document.xml");
    Command command = run(argv);
    removeTree(dir);
    // Only one trailing newline is cut, so a result such as "1" or "b" compares equal to a plain
    // expected string.
    if (!command.output.empty() && command.output.back() == '\n')
        command.output.pop_back();
    return {command.status, command.output};
}

// Only xmllint's output is kept. With --xpath and a string() or count() expression, that output is
// the bare value, for example "7" for a playbackCount element holding 7.
std::string xpath(const std::string &document, const std::string &expression)
{
    return xmllint({"--xpath", expression}, document).second;
}

// Product elements are found by this namespace URI rather than by a prefix, because a document may
// bind the URI to any prefix.
const char c_sonavera[] = "urn:schemas-sonavera-com:meta-data/sonavera";

// Copies the writer's serialised document into a std::string and frees the GLib string; a null
// result becomes the empty string.
std::string writerText(DlnaDIDLLiteWriter *writer)
{
    gchar *text = gupnp_didl_lite_writer_get_string(GUPNP_DIDL_LITE_WRITER(writer));
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Elements of the product namespace, whatever prefix the document gives it.
std::string sonaveraPath(const std::string &element)
{
    return "string(//*[local-name()='" + element + "' and namespace-uri()='" + c_sonavera + "'])";
}

std::string finished(DlnaChangeLog *log)
{
    GValue value = G_VALUE_INIT;
    if (!dlna_change_log_finish(log, &value))
        return "<none>";
    std::string text = g_value_get_string(&value);
    g_value_unset(&value);
    return text;
}

} // namespace

// The prefix is cut only when the value's name starts with it; a foreign prefix such as "XYZ_", or
// no prefix at all, gives back the full GLib value name.
TEST(DlnaEnumNames, PrefixesAreCutAndNamesMatchExactly)
{
    struct Case {
        const char *prefix;
        gint value;
        const char *name;
    } cases[] = {
        {"DLNA_PLAY_MODE_", DLNA_PLAY_MODE_REPEAT_ALL, "REPEAT_ALL"},
        {"XYZ_", DLNA_PLAY_MODE_REPEAT_ALL, "DLNA_PLAY_MODE_REPEAT_ALL"},
        {nullptr, DLNA_PLAY_MODE_REPEAT_ALL, "DLNA_PLAY_MODE_REPEAT_ALL"},
        {"DLNA_PLAY_MODE_", DLNA_PLAY_MODE_DIRECT_1, "DIRECT_1"},
    };
    // Each failure message carries the expected name, so a broken row can be told apart from the
    // others.
    for (const auto &c : cases)
        EXPECT_STREQ(dlna_enum_value_get_name(DLNA_TYPE_PLAY_MODE, c.prefix, c.value), c.name) << c.name;

    // -1 is no member of the enumeration, so the check below shows that a failed lookup leaves the
    // out value untouched.
    gint value = -1;
    // Matching is exact and case-sensitive: the lowercase form is refused, and only "PLAYING"
    // after the prefix succeeds.
    EXPECT_FALSE(dlna_enum_get_value_by_name(DLNA_TYPE_TRANSPORT_STATE, "DLNA_TRANSPORT_STATE_", "playing", &value));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(dlna_enum_get_value_by_name(DLNA_TYPE_TRANSPORT_STATE, "DLNA_TRANSPORT_STATE_", "PLAYING", &value));
    EXPECT_EQ(value, DLNA_TRANSPORT_STATE_PLAYING);
    // A value name that lacks the prefix is compared whole; nicks are no names.
    EXPECT_TRUE(dlna_enum_get_value_by_name(DLNA_TYPE_TRANSPORT_STATE, "XYZ_", "DLNA_TRANSPORT_STATE_STOPPED", &value));
    EXPECT_EQ(value, DLNA_TRANSPORT_STATE_STOPPED);
    // A nick-like lowercase name is refused here as well, even though no prefix is given.
    EXPECT_FALSE(dlna_enum_get_value_by_name(DLNA_TYPE_TRANSPORT_STATE, nullptr, "stopped", &value));

    // The catcher is installed before the bad calls so that their messages can be checked: 42 lies
    // outside DlnaPlayMode, G_TYPE_INT is no enum type, and a null name is refused. Each of these
    // returns null or FALSE.
    LogCatcher log("Sonavera:DLNA");
    EXPECT_EQ(dlna_enum_value_get_name(DLNA_TYPE_PLAY_MODE, nullptr, 42), nullptr);
    EXPECT_TRUE(log.saw("42 is not a member of the enumeration DlnaPlayMode"));
    EXPECT_EQ(dlna_enum_value_get_name(G_TYPE_INT, nullptr, 1), nullptr);
    EXPECT_FALSE(dlna_enum_get_value_by_name(DLNA_TYPE_PLAY_MODE, nullptr, nullptr, &value));
    EXPECT_TRUE(log.saw("G_TYPE_IS_ENUM(enum_type)"));
    EXPECT_TRUE(log.saw("name != NULL"));
}

// The product writer declares the product namespace on its document, so the product elements get
// the "sonavera" prefix and no "ns != NULL" message is logged.
TEST(DlnaDIDLLite, TheWriterCarriesTheProductElementsInTheirNamespace)
{
    DlnaDIDLLiteWriter *writer = dlna_didl_lite_writer_new();
    GUPnPDIDLLiteObject *item = GUPNP_DIDL_LITE_OBJECT(gupnp_didl_lite_writer_add_item(GUPNP_DIDL_LITE_WRITER(writer)));
    gupnp_didl_lite_object_set_id(item, "item-1");
    // The catcher starts before the setters so that the refused calls further down are seen.
    LogCatcher log("Sonavera:DLNA");
    // The section is set twice; the second value replaces the first, leaving one section element
    // (checked below). Its &, quotes and angle brackets must survive serialisation and read back
    // whole.
    dlna_didl_lite_object_set_sonavera_section(item, "first");
    dlna_didl_lite_object_set_sonavera_section(item, "Rock & \"Roll\" <live>");
    // The & in the query must be escaped in the XML and come back whole through xpath.
    dlna_didl_lite_object_set_sonavera_ebrowse_url(item, "http://example.invalid/browse?a=1&b=2");
    // A negative duration is accepted and written as "-5", unlike durability and total playtime,
    // which must be positive.
    dlna_didl_lite_object_set_sonavera_duration(item, -5);
    dlna_didl_lite_object_set_sonavera_button(item, 3);
    dlna_didl_lite_object_set_sonavera_name(item, "Name");
    dlna_didl_lite_object_set_sonavera_source_id(item, "0/1/2");
    dlna_didl_lite_object_set_sonavera_durability(item, 60);
    // Written as hours:minutes:seconds: 3725 s = 1 h (3600) + 2 min (120) + 5 s, which gives
    // "1:02:05".
    dlna_didl_lite_object_set_sonavera_total_playtime(item, 3725);
    dlna_didl_lite_object_set_sonavera_waveform_uri(item, "http://example.invalid/wave");
    // playbackCount and region go into the UPnP metadata namespace, not the product one (see the
    // xpath checks with the upnp URI).
    dlna_didl_lite_object_set_upnp_playback_count(item, 7);
    dlna_didl_lite_object_set_upnp_region(item, "EU");
    // Refused: nothing changes.
    dlna_didl_lite_object_set_sonavera_durability(item, 0);
    // Both 0 and -1 fail the "seconds > 0" check, so durability stays 60; total playtime 0 and a
    // null section are refused in the same way.
    dlna_didl_lite_object_set_sonavera_durability(item, -1);
    dlna_didl_lite_object_set_sonavera_total_playtime(item, 0);
    dlna_didl_lite_object_set_sonavera_section(item, nullptr);
    EXPECT_TRUE(log.saw("seconds > 0"));
    EXPECT_TRUE(log.saw("total_playtime_in_seconds > 0"));
    EXPECT_TRUE(log.saw("section != NULL"));
    // The writer's document declares the namespace, so looking it up never failed here.
    EXPECT_FALSE(log.saw("ns != NULL"));

    // Setting the ref id a second time replaces "old"; only "c-7" appears in the refID attribute.
    GUPnPDIDLLiteContainer *container = gupnp_didl_lite_writer_add_container(GUPNP_DIDL_LITE_WRITER(writer));
    dlna_didl_lite_container_set_ref_id(container, "old");
    dlna_didl_lite_container_set_ref_id(container, "c-7");

    EXPECT_EQ(dlna_didl_lite_object_get_upnp_playback_count(item), 7);
    EXPECT_STREQ(dlna_didl_lite_object_get_sonavera_source_id(item), "0/1/2");
    // The namespace is looked up on the item and carries the prefix the writer declared.
    xmlNsPtr ns = dlna_didl_lite_object_get_sonavera_namespace(item);
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(ns->prefix), "sonavera");

    const std::string document = writerText(writer);
    // With --noout, xmllint prints nothing and its status alone tells whether the document parsed.
    EXPECT_EQ(xmllint({"--noout"}, document).first, 0) << document;
    struct Expected {
        const char *element;
        const char *text;
    } expected[] = {
        {"section", "Rock & \"Roll\" <live>"},
        {"ebrowse", "http://example.invalid/browse?a=1&b=2"},
        {"duration", "-5"},
        {"button", "3"},
        {"name", "Name"},
        {"sourceID", "0/1/2"},
        {"durability", "60"},
        {"totalPlaytime", "1:02:05"},
        {"waveformURI", "http://example.invalid/wave"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(xpath(document, sonaveraPath(e.element)), e.text) << e.element << " in " << document;
    // Exactly one section element remains after the two set calls, and it is named with the
    // sonavera prefix.
    EXPECT_EQ(xpath(document, "count(//*[local-name()='section'])"), "1");
    EXPECT_EQ(xpath(document, "name(//*[local-name()='section'])"), "sonavera:section");
    const std::string upnp = "urn:schemas-upnp-org:metadata-1-0/upnp/";
    EXPECT_EQ(xpath(document, "string(//*[local-name()='playbackCount' and namespace-uri()='" + upnp + "'])"), "7");
    EXPECT_EQ(xpath(document, "string(//*[local-name()='region' and namespace-uri()='" + upnp + "'])"), "EU");
    EXPECT_EQ(xpath(document, "string(//*[local-name()='container']/@refID)"), "c-7");

    // As a GLib value the writer converts to its document.
    GValue value = G_VALUE_INIT, text = G_VALUE_INIT;
    // A GValue holding the writer transforms to G_TYPE_STRING, giving the same text as the
    // writer's string; a GValue holding a null object transforms to a null string rather than
    // failing.
    g_value_init(&value, DLNA_TYPE_DIDL_LITE_WRITER);
    g_value_init(&text, G_TYPE_STRING);
    g_value_set_object(&value, writer);
    ASSERT_TRUE(g_value_transform(&value, &text));
    EXPECT_EQ(g_value_get_string(&text), document);
    g_value_set_object(&value, nullptr);
    ASSERT_TRUE(g_value_transform(&value, &text));
    EXPECT_EQ(g_value_get_string(&text), nullptr);
    g_value_unset(&value);
    g_value_unset(&text);
    g_object_unref(writer);

    // The language given to the constructor is readable through the base GUPnP writer.
    DlnaDIDLLiteWriter *english = dlna_didl_lite_writer_new_with_lang("en");
    EXPECT_STREQ(gupnp_didl_lite_writer_get_language(GUPNP_DIDL_LITE_WRITER(english)), "en");
    g_object_unref(english);
}

TEST(DlnaDIDLLite, DocumentsWithoutTheDeclarationGetPlainElements)
{
    // A plain GUPnP writer does not declare the product namespace, so each product setter logs "ns
    // != NULL" but still adds the element.
    GUPnPDIDLLiteWriter *writer = gupnp_didl_lite_writer_new(nullptr);
    GUPnPDIDLLiteObject *item = GUPNP_DIDL_LITE_OBJECT(gupnp_didl_lite_writer_add_item(writer));
    LogCatcher log("Sonavera:DLNA");
    dlna_didl_lite_object_set_sonavera_section(item, "a");
    dlna_didl_lite_object_set_sonavera_section(item, "b");
    // Two set calls give two messages: the namespace lookup fails on each call and is not
    // remembered.
    EXPECT_EQ(log.count("ns != NULL"), 2);
    EXPECT_TRUE(log.saw("dlna_didl_lite_object_get_namespace"));
    gchar *text = gupnp_didl_lite_writer_get_string(writer);
    const std::string document = text;
    g_free(text);
    // Without a namespace in the tree (a serialised copy puts it in the default one).
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(item);
    // In the tree the new element has no namespace; the serialised document puts it in the default
    // one, which is why the checks below use local-name() only.
    ASSERT_NE(node->children, nullptr);
    EXPECT_EQ(node->children->ns, nullptr);
    // The second set still replaced the first, leaving one section holding "b".
    EXPECT_EQ(xpath(document, "count(//*[local-name()='section'])"), "1") << document;
    EXPECT_EQ(xpath(document, "string(//*[local-name()='section'])"), "b");
    EXPECT_EQ(dlna_didl_lite_object_get_sonavera_namespace(item), nullptr);

    // Not an object at all.
    dlna_didl_lite_object_set_sonavera_button(reinterpret_cast<GUPnPDIDLLiteObject *>(writer), 1);
    // The writer is deliberately passed as an object; the type check refuses it before any element
    // is touched.
    EXPECT_TRUE(log.saw("GUPNP_IS_DIDL_LITE_OBJECT(object)"));
    g_object_unref(writer);

    // A parsed document puts its elements in the DIDL-Lite namespace; the new element still gets
    // none, so the second call finds it again.
    GUPnPDIDLLiteParser *parser = gupnp_didl_lite_parser_new();
    // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK can
    // cast.
    g_signal_connect(
        parser, "object-available", G_CALLBACK(+[](GUPnPDIDLLiteParser *, GUPnPDIDLLiteObject *object, gpointer) {
            dlna_didl_lite_object_set_sonavera_section(object, "a");
            dlna_didl_lite_object_set_sonavera_section(object, "b");
            int sections = 0;
            // Sections are counted by local name, whatever their namespace, so a second element
            // added beside the first would show up as a count of 2.
            for (xmlNode *child = gupnp_didl_lite_object_get_xml_node(object)->children; child; child = child->next) {
                if (xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>("section")) == 0) {
                    ++sections;
                    EXPECT_EQ(child->ns, nullptr);
                }
            }
            EXPECT_EQ(sections, 1);
        }),
        nullptr);
    // The one item in this document fires object-available once, and the checks run inside the
    // handler.
    ASSERT_TRUE(gupnp_didl_lite_parser_parse_didl(
        parser,
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item id=\"1\" parentID=\"0\" "
        "restricted=\"1\"/></DIDL-Lite>",
        nullptr));
    g_object_unref(parser);
}

TEST(DlnaDIDLLite, GettersReadDocumentsFromOutside)
{
    // Item 1 has an empty SourceID before "S-1" in a foreign namespace, and a count beyond the int
    // range; item 2 has a lowercase sourceid and a non-numeric count; item 3 has neither element.
    // The expectations below show that the getters match these names whatever their case and
    // namespace, skip the empty element, clamp to G_MAXINT, and give 0 or null for junk or a
    // missing element.
    const char *document = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:x=\"urn:other\">"
                           "<item id=\"1\" parentID=\"0\" restricted=\"1\"><x:SourceID/><x:SourceID>S-1</x:SourceID>"
                           "<upnp:playbackCount>99999999999</upnp:playbackCount></item>"
                           "<item id=\"2\" parentID=\"0\" restricted=\"1\"><sourceid>lower</sourceid>"
                           "<upnp:playbackCount>junk</upnp:playbackCount></item>"
                           "<item id=\"3\" parentID=\"0\" restricted=\"1\"/></DIDL-Lite>";
    GUPnPDIDLLiteParser *parser = gupnp_didl_lite_parser_new();
    std::vector<GUPnPDIDLLiteObject *> objects;
    // Each object is referenced so that it stays alive after parsing for the checks below; the
    // references are dropped in the loop at the end.
    g_signal_connect(parser, "object-available",
                     G_CALLBACK(+[](GUPnPDIDLLiteParser *, GUPnPDIDLLiteObject *object, gpointer data) {
                         static_cast<std::vector<GUPnPDIDLLiteObject *> *>(data)->push_back(
                             GUPNP_DIDL_LITE_OBJECT(g_object_ref(object)));
                     }),
                     &objects);
    GError *error = nullptr;
    ASSERT_TRUE(gupnp_didl_lite_parser_parse_didl(parser, document, &error)) << (error ? error->message : "");
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_STREQ(dlna_didl_lite_object_get_sonavera_source_id(objects[0]), "S-1");
    EXPECT_EQ(dlna_didl_lite_object_get_upnp_playback_count(objects[0]), G_MAXINT);
    EXPECT_STREQ(dlna_didl_lite_object_get_sonavera_source_id(objects[1]), "lower");
    EXPECT_EQ(dlna_didl_lite_object_get_upnp_playback_count(objects[1]), 0);
    EXPECT_EQ(dlna_didl_lite_object_get_sonavera_source_id(objects[2]), nullptr);
    EXPECT_EQ(dlna_didl_lite_object_get_upnp_playback_count(objects[2]), 0);
    for (auto *object : objects)
        g_object_unref(object);
    g_object_unref(parser);
}

// A protocolInfo has four colon-separated fields: protocol, network, content format and additional
// info. The rows expect the protocol and MIME type to be compared without regard to case, and a
// resource with fewer than four fields to be refused. When the sink gives DLNA.ORG_PN, the
// resource must carry an equal PN or "*". An uppercase INTERNAL entry matches by network, not by
// protocol. The sink list is comma-separated, and an empty list matches nothing.
TEST(DlnaResourceFilter, ProtocolInfosAgainstSinkEntries)
{
    struct Case {
        const char *sinks;
        const char *resource;
        bool accepted;
    } cases[] = {
        {"http-get:*:audio/mpeg:*", "http-get:*:audio/mpeg:*", true},
        {"http-get:*:audio/mpeg:*", "HTTP-GET:*:AUDIO/MPEG:DLNA.ORG_OP=01", true},
        {"http-get:*:audio/mpeg:*", "http-get:*:audio/mp4:*", false},
        {"http-get:*:audio/mpeg:*", "rtsp-rtp-udp:*:audio/mpeg:*", false},
        {"http-get:*:audio/mpeg:*", "http-get:*:audio/mpeg", false},
        {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01", true},
        {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:*", true},
        {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_OP=01", false},
        {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3X", false},
        {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=mp3", false},
        {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3X", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", true},
        {"http-get:*:audio/mpeg:DLNA.ORG_OP=01;DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", true},
        {"http-get:*:audio/mpeg:DLNA.ORG_OP=01", "http-get:*:audio/mpeg:*", false},
        {"http-get:*:*:*", "http-get:whatever:video/x:anything", true},
        {"http-get:*:*:*", "http-get:*:audio/mpeg", false},
        {"INTERNAL:abc:*:*", "x-file-cifs:abc:audio/flac:*", true},
        {"INTERNAL:abc:*:*", "x-file-cifs:ABC:audio/flac:*", true},
        {"INTERNAL:abc:*:*", "http-get:xyz:audio/flac:*", false},
        {"INTERNAL:*:*:*", "http-get:abc:audio/flac:*", false},
        {"internal:abc:*:*", "internal:xyz:audio/flac:*", true},
        {"http-get:*:audio/mpeg", "http-get:*:audio/mpeg:*", false},
        {":*:*:*", "http-get:*:audio/mpeg:*", false},
        {"http-get::audio/mpeg:*", "http-get:*:audio/mpeg:*", true},
        {"*:*:*:*", "::audio/mpeg:*", true},
        {"http-get:*:audio/mpeg:*,http-get:*:audio/flac:*", "http-get:*:audio/flac:*", true},
        {"", "http-get:*:audio/mpeg:*", false},
    };
    // A fresh filter per row keeps the rows independent; the message shows both strings.
    for (const auto &c : cases) {
        DlnaResourceFilter *filter = dlna_resource_filter_new(c.sinks);
        EXPECT_EQ(dlna_resource_filter_match(filter, c.resource), c.accepted) << c.sinks << " / " << c.resource;
        g_object_unref(filter);
    }
}

// The sinks list flac first, yet the mp3 resource is chosen because it comes first in the
// document: the first matching res in document order wins, not the first matching sink. The res
// without protocolInfo is skipped with a "protocol_infos != NULL" message.
TEST(DlnaResourceFilter, TheDocumentOrderOfTheResourcesDecides)
{
    const char *item = "<item xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" id=\"1\">"
                       "<res>http://host/no-protocol</res>"
                       "<res protocolInfo=\"http-get:*:audio/ogg:*\">http://host/a.ogg</res>"
                       "<res protocolInfo=\"http-get:*:audio/mpeg:*\">http://host/a.mp3</res>"
                       "<res protocolInfo=\"http-get:*:audio/flac:*\">http://host/a.flac</res></item>";
    xmlDocPtr doc = xmlReadMemory(item, static_cast<int>(strlen(item)), nullptr, nullptr, 0);
    ASSERT_NE(doc, nullptr);
    xmlNode *node = xmlDocGetRootElement(doc);

    LogCatcher log("Sonavera:DLNA");
    DlnaResourceFilter *filter = dlna_resource_filter_new("http-get:*:audio/flac:*,http-get:*:audio/mpeg:*");
    gchar *uri = dlna_resource_filter_get_uri(filter, node);
    EXPECT_STREQ(uri, "http://host/a.mp3");
    g_free(uri);
    EXPECT_TRUE(log.saw("protocol_infos != NULL"));
    // The sink list is given back as it was passed, as a new string that the caller frees.
    gchar *sinks = dlna_resource_filter_get_sink_protocols(filter);
    EXPECT_STREQ(sinks, "http-get:*:audio/flac:*,http-get:*:audio/mpeg:*");
    g_free(sinks);
    g_object_unref(filter);

    // When no resource matches, both the res node and the URI are null.
    filter = dlna_resource_filter_new("http-get:*:video/mp4:*");
    EXPECT_EQ(dlna_resource_filter_get_res(filter, node), nullptr);
    EXPECT_EQ(dlna_resource_filter_get_uri(filter, node), nullptr);
    g_object_unref(filter);

    // A filter made without sinks matches nothing and has no sink list; a null node is refused
    // with a message.
    filter = dlna_resource_filter_new(nullptr);
    EXPECT_EQ(dlna_resource_filter_get_res(filter, node), nullptr);
    EXPECT_EQ(dlna_resource_filter_get_sink_protocols(filter), nullptr);
    EXPECT_FALSE(dlna_resource_filter_match(filter, "http-get:*:audio/mpeg:*"));
    EXPECT_EQ(dlna_resource_filter_get_res(filter, nullptr), nullptr);
    EXPECT_TRUE(log.saw("node != NULL"));
    g_object_unref(filter);
    // A null filter fails the type check and the match answers FALSE.
    EXPECT_FALSE(dlna_resource_filter_match(nullptr, "x"));
    EXPECT_TRUE(log.saw("DLNA_IS_RESOURCE_FILTER(filter)"));
    xmlFreeDoc(doc);
}

TEST(DlnaChangeLog, EntriesAreKeyedByVariableAndAttribute)
{
    // A null service is accepted here, so the log can be tested without a service; the namespace
    // URI becomes the Event element's xmlns.
    DlnaChangeLog *log = dlna_change_log_new(nullptr, "urn:schemas-upnp-org:metadata-1-0/RCS/");
    EXPECT_EQ(finished(log), "<none>");

    // The value is formatted printf-style; the instance id defaults to 0, which shows up as the
    // InstanceID val.
    dlna_change_log_add(log, "Mute", "%d", 0);
    EXPECT_EQ(finished(log), "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">"
                             "<Mute val=\"0\"/></InstanceID></Event>");
    EXPECT_EQ(finished(log), "<none>");

    // Entries are keyed by variable and attribute value: the two Master volumes collapse to 20,
    // while LF and the attribute-less Volume stay apart. With Mute, Loudness and Empty this gives
    // the 6 children counted below.
    dlna_change_log_add_with_attribute(log, "Volume", "channel", "Master", "%d", 10);
    dlna_change_log_add_with_attribute(log, "Volume", "channel", "Master", "%d", 20);
    dlna_change_log_add_with_attribute(log, "Volume", "channel", "LF", "%d", 30);
    dlna_change_log_add(log, "Volume", "%d", 40);
    // Booleans are written as "1" and "0".
    dlna_change_log_add_boolean_with_attribute(log, "Mute", "channel", "Master", TRUE);
    dlna_change_log_add_boolean(log, "Loudness", FALSE);
    // A null literal gives an empty val attribute, not a missing one.
    dlna_change_log_add_literal(log, "Empty", nullptr);
    const std::string document = finished(log);
    EXPECT_EQ(xmllint({"--noout"}, document).first, 0) << document;
    EXPECT_EQ(xpath(document, "count(//*[local-name()='InstanceID']/*)"), "6") << document;
    EXPECT_EQ(xpath(document, "string(//*[local-name()='Volume'][@channel='Master']/@val)"), "20");
    EXPECT_EQ(xpath(document, "string(//*[local-name()='Volume'][@channel='LF']/@val)"), "30");
    EXPECT_EQ(xpath(document, "string(//*[local-name()='Volume'][not(@channel)]/@val)"), "40");
    EXPECT_EQ(xpath(document, "string(//*[local-name()='Mute']/@val)"), "1");
    EXPECT_EQ(xpath(document, "string(//*[local-name()='Loudness']/@val)"), "0");
    EXPECT_EQ(xpath(document, "count(//*[local-name()='Empty'][@val=''])"), "1");
    g_object_unref(log);

    // The instance-id property takes the full unsigned range; 4294967295 is written unchanged.
    DlnaChangeLog *instance = DLNA_CHANGE_LOG(g_object_new(DLNA_TYPE_CHANGE_LOG, "variable", "LastChange", "namespace",
                                                           "urn:x", "instance-id", 4294967295u, nullptr));
    // A format with no conversions is written as it stands.
    dlna_change_log_add(instance, "A", "b");
    EXPECT_EQ(finished(instance),
              "<Event xmlns=\"urn:x\"><InstanceID val=\"4294967295\"><A val=\"b\"/></InstanceID></Event>");
    g_object_unref(instance);
}

// Each row gives the value passed, the attribute text written and the text xmllint reads back. The
// rows expect a value to be kept verbatim when every & starts a well-formed reference to a
// predefined entity or a valid character. Otherwise the whole value is escaped. For
// "&amp;&undefined;", the undefined entity forces escaping, so even the leading &amp; becomes
// &amp;amp; and reads back as "&amp;". &#0; and an over-large code point count as invalid. The
// apostrophe and > are kept, since the attribute is double-quoted.
TEST(DlnaChangeLog, TextUnsafeInAnAttributeIsEscapedAndSafeTextKept)
{
    struct Case {
        const char *value;
        const char *written;
        const char *read;
    } cases[] = {
        {"a&b\"<c", "a&amp;b&quot;&lt;c", "a&b\"<c"},
        {"&lt;DIDL-Lite xmlns=&quot;urn:x&quot;&gt;&amp;amp;&lt;/DIDL-Lite&gt;",
         "&lt;DIDL-Lite xmlns=&quot;urn:x&quot;&gt;&amp;amp;&lt;/DIDL-Lite&gt;",
         "<DIDL-Lite xmlns=\"urn:x\">&amp;</DIDL-Lite>"},
        {"it's > ok &#233; &#xE9;", "it's > ok &#233; &#xE9;", "it's > ok \xc3\xa9 \xc3\xa9"},
        {"&amp;&undefined;", "&amp;amp;&amp;undefined;", "&amp;&undefined;"},
        {"&#0; &#xFFFFFFFFF;", "&amp;#0; &amp;#xFFFFFFFFF;", "&#0; &#xFFFFFFFFF;"},
        {"AT&T", "AT&amp;T", "AT&T"},
        {"trailing &", "trailing &amp;", "trailing &"},
        {"&#", "&amp;#", "&#"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        DlnaChangeLog *log = dlna_change_log_new(nullptr, "urn:x");
        dlna_change_log_add_literal(log, "Meta", c.value);
        const std::string document = finished(log);
        EXPECT_EQ(document, std::string("<Event xmlns=\"urn:x\"><InstanceID val=\"0\"><Meta val=\"") + c.written +
                                "\"/></InstanceID></Event>");
        EXPECT_EQ(xmllint({"--noout"}, document).first, 0) << document;
        EXPECT_EQ(xpath(document, "string(//*[local-name()='Meta']/@val)"), c.read) << document;
        g_object_unref(log);
    }

    DlnaChangeLog *log = dlna_change_log_new(nullptr, "urn:x");
    // The attribute value is escaped too, so the channel reads back with its quote, < and &
    // intact.
    dlna_change_log_add_with_attribute(log, "Volume", "channel", "L\"<&R", "%s", "1");
    const std::string document = finished(log);
    EXPECT_EQ(xpath(document, "string(//*[local-name()='Volume']/@channel)"), "L\"<&R") << document;
    g_object_unref(log);
}

// Only the latest update id per container is kept: "0/1" goes 5 then 6. The list is container,id
// pairs joined by commas, and either pair order is accepted. Reading the value clears it, so the
// second read finds nothing.
TEST(DlnaContainerUpdates, TheLatestIdOfEachContainer)
{
    DlnaContainerUpdates *updates = dlna_container_updates_new(nullptr);
    GValue value = G_VALUE_INIT;
    EXPECT_FALSE(dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(updates), &value));
    dlna_container_updates_add(updates, "0/1", 5);
    dlna_container_updates_add(updates, "0/2", 7);
    dlna_container_updates_add(updates, "0/1", 6);
    ASSERT_TRUE(dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(updates), &value));
    const std::string list = g_value_get_string(&value);
    g_value_unset(&value);
    EXPECT_TRUE(list == "0/1,6,0/2,7" || list == "0/2,7,0/1,6") << list;
    EXPECT_FALSE(dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(updates), &value));
    g_object_unref(updates);
}

TEST(DlnaEventedEnum, ValuesAreStoredAsNames)
{
    LogCatcher log("Sonavera:DLNA");
    DlnaEventedEnum *state =
        dlna_evented_enum_new(nullptr, "TransportState", DLNA_TYPE_TRANSPORT_STATE, "DLNA_TRANSPORT_STATE_");
    GType type = G_TYPE_INVALID;
    gchar *prefix = nullptr;
    // Both construction arguments can be read back as properties; the prefix comes back as a copy
    // that is freed.
    g_object_get(state, "enum-type", &type, "enum-prefix", &prefix, nullptr);
    EXPECT_EQ(type, DLNA_TYPE_TRANSPORT_STATE);
    EXPECT_STREQ(prefix, "DLNA_TRANSPORT_STATE_");
    g_free(prefix);

    GValue value = G_VALUE_INIT;
    // Nothing is reported before the first change.
    EXPECT_FALSE(dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(state), &value));
    dlna_evented_enum_changed(state, DLNA_TRANSPORT_STATE_PLAYING);
    ASSERT_TRUE(dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(state), &value));
    // The value is stored as the enum name with the prefix cut, not as a number.
    EXPECT_STREQ(g_value_get_string(&value), "PLAYING");
    g_value_unset(&value);

    // Outside the range: refused, the value stays.
    dlna_evented_enum_changed(state, 7);
    // 7 lies outside the enum's minimum..maximum, so the change is refused and PLAYING stays.
    EXPECT_TRUE(log.saw("value >= priv->enum_class->minimum && value <= priv->enum_class->maximum"));
    ASSERT_TRUE(dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(state), &value));
    EXPECT_STREQ(g_value_get_string(&value), "PLAYING");
    g_value_unset(&value);
    g_object_unref(state);

    // Inside the range but no member: a text value without text.
    static const GEnumValue c_gapped[] = {
        {0, "GAPPED_ZERO", "zero"}, {5, "GAPPED_FIVE", "five"}, {0, nullptr, nullptr}};
    // The type name can be registered only once per process; the static local registers it on the
    // first run only.
    static const GType gapped = g_enum_register_static("DlnaMetadataTestGapped", c_gapped);
    DlnaEventedEnum *withGap = dlna_evented_enum_new(nullptr, "Gapped", gapped, "GAPPED_");
    dlna_evented_enum_changed(withGap, 5);
    ASSERT_TRUE(dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(withGap), &value));
    EXPECT_STREQ(g_value_get_string(&value), "FIVE");
    g_value_unset(&value);
    // 3 lies inside 0..5 but is no member, so it passes the range check, fails the name lookup,
    // and the value becomes a string type holding null instead of keeping "FIVE".
    dlna_evented_enum_changed(withGap, 3);
    EXPECT_TRUE(log.saw("3 is not a member of the enumeration DlnaMetadataTestGapped"));
    ASSERT_TRUE(dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(withGap), &value));
    EXPECT_TRUE(G_VALUE_HOLDS_STRING(&value));
    EXPECT_EQ(g_value_get_string(&value), nullptr);
    g_value_unset(&value);
    g_object_unref(withGap);

    // Without an enum-type property the type defaults to G_TYPE_NONE, and any change is refused.
    DlnaEventedEnum *untyped = DLNA_EVENTED_ENUM(g_object_new(DLNA_TYPE_EVENTED_ENUM, "variable", "X", nullptr));
    g_object_get(untyped, "enum-type", &type, nullptr);
    EXPECT_EQ(type, G_TYPE_NONE);
    dlna_evented_enum_changed(untyped, 0);
    EXPECT_TRUE(log.saw("enum_type != G_TYPE_NONE"));
    g_object_unref(untyped);

    // These constructors answer null: the enum one for a non-enum type, the change log for a
    // missing namespace URI, and the evented variable for a null service, although the subclasses
    // above accepted a null service.
    EXPECT_EQ(dlna_evented_enum_new(nullptr, "X", G_TYPE_INT, nullptr), nullptr);
    EXPECT_EQ(dlna_change_log_new(nullptr, nullptr), nullptr);
    EXPECT_EQ(dlna_evented_variable_new(nullptr, "X"), nullptr);
    EXPECT_TRUE(log.saw("GUPNP_IS_SERVICE(service)"));
    EXPECT_TRUE(log.saw("namespace_uri != NULL"));
}
