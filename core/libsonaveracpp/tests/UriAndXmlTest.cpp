// URIs split into parts and query tables and rebuilt with one parameter exchanged; XPath reads and
// changes of libxml2 documents, with outside values kept out of the expression's syntax.
#include <sonaveracpp/URIParser.h>
#include <sonaveracpp/Xml.h>

#include "LogLinesCapture.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

using namespace Morvex::Tools;

namespace
{

// The deleter hands each parsed document to xmlFreeDoc when its Doc goes; unique_ptr skips the
// deleter for a null pointer, so a failed parse needs no separate check.
struct DocDeleter {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

Doc parse(const std::string &text)
{
    // No base URL, no encoding and no parser options; text libxml2 cannot parse yields a null
    // document, which the tests then pass on unchanged.
    return Doc(xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, 0));
}

std::string dump(xmlDoc *doc)
{
    xmlChar *text = nullptr;
    int size = 0;
    // The serialized text is allocated by libxml2, so it is copied into a std::string and released
    // with xmlFree; comparing two dumps shows whether a call changed the document.
    xmlDocDumpMemory(doc, &text, &size);
    std::string result(reinterpret_cast<char *>(text), size_t(size));
    xmlFree(text);
    return result;
}

// The second item's id holds both quote kinds, so no single XPath 1.0 literal can spell it; the
// formatted-query test relies on that, and on ids "a" and "x" around it.
const char c_items[] = "<?xml version=\"1.0\"?>\n"
                       "<Device Kind=\"Box\"><Name>Kitchen</Name><item id=\"a\">1</item>"
                       "<item id=\"a&quot;b'c\">2</item><item id=\"x\">3</item></Device>\n";

} // namespace

TEST(URIParser, PartsAndQueryTable)
{
    struct Case {
        const char *text;
        const char *scheme, *host, *path;
        int port;
    } const cases[] = {
        {"http://host.example/a/b?x=1", "http", "host.example", "/a/b", 80},
        {"https://host.example:8443/", "https", "host.example", "/", 8443},
        {"smb://server/Share/dir/file.flac", "smb", "server", "/Share/dir/file.flac", 0},
        {"not a uri", "", "", "", 0},
        // No host, and a path that would read as one once written back.
        {"x:/.//y?a=1", "", "", "", 0},
    };
    // Each expectation streams the case's text so a failure names the URI that produced it.
    for (const Case &c : cases) {
        URIParser parser{String(c.text)};
        EXPECT_EQ(parser.getScheme(), c.scheme) << c.text;
        EXPECT_EQ(parser.getHost(), c.host) << c.text;
        EXPECT_EQ(parser.getPath(), c.path) << c.text;
        EXPECT_EQ(parser.getPort(), c.port) << c.text;
    }

    // a=1, b and a=2: one entry a with 2; a piece without "=" is ignored.
    URIParser parser{String("http://h/p?a=1&b&a=2&c=x=y&sp=a%20b")};
    // A later "a" overwrites the earlier one, "c=x=y" keeps only "x", and "%20" is decoded to a
    // space.
    EXPECT_EQ(parser.getQueryValue("a", "-"), "2");
    EXPECT_EQ(parser.getQueryValue("b", "-"), "-");
    EXPECT_EQ(parser.getQueryValue("c", "-"), "x");
    EXPECT_EQ(parser.getQueryValue("sp", "-"), "a b");

    // A new text starts from an empty table.
    parser = String("http://h/?z=26");
    EXPECT_EQ(parser.getQueryValue("a", "-"), "-");
    EXPECT_EQ(parser.getQueryValue("z", "-"), "26");
}

TEST(URIParser, ExchangeRebuildsTheQueryInNameOrder)
{
    struct Case {
        const char *text;
        const char *name, *value;
        const char *rebuilt;
    } const cases[] = {
        {"http://h/p?name=a%20b", "token", "x y", "http://h/p?name=a%20b&token=x%20y"},
        {"http://h/p?z=1&a=2", "absent", "", "http://h/p?a=2&z=1"},
        {"http://h/p?token=old&z=1", "token", "new", "http://h/p?token=new&z=1"},
        {"http://h/p?token=old", "token", "", "http://h/p"},
        {"http://user:secret@h:81/p?t=1#part", "t", "2", "http://h:81/p?t=2"},
        {"smb://server/share", "guest", "1", "smb://server/share?guest=1"},
    };
    // Each case exchanges one parameter and compares the whole rebuilt text: names are sorted
    // ("name" before "token"), an empty value drops the parameter, and user info and fragment are
    // not written back.
    for (const Case &c : cases) {
        URIParser parser{String(c.text)};
        parser.exchangeQueryValue(c.name, c.value);
        EXPECT_EQ(parser.getURIString(), c.rebuilt) << c.text;
        // A non-empty value must read back; an empty one must have removed the name, so the
        // default "-" comes back.
        EXPECT_EQ(parser.getQueryValue(c.name, "-"), *c.value ? c.value : "-") << c.text;
    }
}

TEST(URIParser, AnInvalidTextIsLoggedAndStaysEmpty)
{
    // The capture collects log lines while it lives, so the invalid-URI message can be looked for
    // below.
    LogLinesTesting::LogLinesCapture log;
    URIParser parser{String("no scheme here")};
    // On a text that failed to parse, the exchange adds nothing: the rebuilt string stays empty
    // and every lookup falls back to its default.
    parser.exchangeQueryValue("t", "1");
    EXPECT_EQ(parser.getURIString(), "");
    EXPECT_EQ(parser.getQueryValue("t", "fallback"), "fallback");
    EXPECT_TRUE(log.containsText("URIParser: Invalid URI: no scheme here"));
}

TEST(Xml, IgnoreCaseQueriesLeaveTheDocumentAsItWas)
{
    Doc doc = parse(c_items);
    const std::string before = dump(doc.get());
    // Ignoring case, "DEVICE", "NAME" and "KIND" still reach the element "Device" and the
    // attribute "Kind".
    EXPECT_EQ(Xml::queryPath(doc.get(), true, String("/DEVICE/NAME")), "Kitchen");
    EXPECT_EQ(Xml::queryPath(doc.get(), true, String("/device/@KIND")), "Box");
    // The expression is folded as a whole, values included; the document's values are not.
    EXPECT_EQ(Xml::queryPath(doc.get(), true, String("/Device[@Kind='Box']/Name")), "");
    // The case-folded queries must leave the document byte for byte as dumped before, and the root
    // keeps its spelling "Device".
    EXPECT_EQ(dump(doc.get()), before);
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlDocGetRootElement(doc.get())->name), "Device");

    // Without ignoring case, names must match exactly.
    EXPECT_EQ(Xml::queryPath(doc.get(), false, String("/DEVICE/NAME")), "");
    EXPECT_EQ(Xml::queryPath(doc.get(), false, String("/Device/Name")), "Kitchen");
    // A malformed expression and a null document both give the empty string rather than failing.
    EXPECT_EQ(Xml::queryPath(doc.get(), false, String("//item[")), "");
    EXPECT_EQ(Xml::queryPath(static_cast<xmlDoc *>(nullptr), false, String("/Device")), "");

    // The string overload parses the text itself; text that does not parse gives "".
    EXPECT_EQ(Xml::queryPath(String(c_items), true, String("//ITEM[@ID='x']")), "3");
    EXPECT_EQ(Xml::queryPath(String("<broken"), false, String("/broken")), "");
}

TEST(Xml, FormattedQueriesTakeValuesAsLiterals)
{
    Doc doc = parse(c_items);
    struct Case {
        const char *id;
        const char *found;
    } const cases[] = {
        {"a", "1"}, {"a\"b'c", "2"}, {"x' or '1'='1", ""}, {"a\"] | //item[@id=\"x", ""}, {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Xml::queryPath(doc.get(), false, "/Device/item[@id=%s]", c.id), c.found) << c.id;
    EXPECT_EQ(Xml::queryPath(doc.get(), false, "/Device/item[%d]", 3), "3");
    EXPECT_EQ(Xml::queryPath(doc.get(), false, "/Device/item[%lu]/@id", 1ul), "a");
    // The two integers make "item[5 mod 3]", that is item[2], whose text is "2".
    EXPECT_EQ(Xml::queryPath(doc.get(), false, "/Device/item[%d mod %u]", 5, 3u), "2");
    // The whole formatted expression is folded, value included, so the folded "X" matches the id
    // "x" and yields "3".
    EXPECT_EQ(Xml::queryPath(doc.get(), true, "/DEVICE/ITEM[@ID=%s]", "X"), "3");

    LogLinesTesting::LogLinesCapture log;
    // A %f conversion is not supported: the query yields "" and logs the message checked next.
    EXPECT_EQ(Xml::queryPath(doc.get(), false, "/Device/item[%.0f]", 1.0), "");
    EXPECT_TRUE(log.containsText("Xml::queryPath: unsupported conversion"));
}

TEST(Xml, CountsAndReplacements)
{
    Doc doc = parse(c_items);
    // Only a numeric result counts: sum(1+2+3) div 2 is 3, while a node-set, an infinite 1 div 0,
    // a syntax error and a null document all give 0.
    EXPECT_EQ(Xml::queryCount(doc.get(), "count(//item)"), 3);
    EXPECT_EQ(Xml::queryCount(doc.get(), "sum(//item) div 2"), 3);
    EXPECT_EQ(Xml::queryCount(doc.get(), "//item"), 0);
    EXPECT_EQ(Xml::queryCount(doc.get(), "1 div 0"), 0);
    EXPECT_EQ(Xml::queryCount(doc.get(), "count(("), 0);
    EXPECT_EQ(Xml::queryCount(nullptr, "count(//item)"), 0);

    const std::string before = dump(doc.get());
    // A path matching three items or none is refused, and the document dump must stay as before.
    EXPECT_FALSE(Xml::replaceNodeContent(doc.get(), "//item", "new", {}));
    EXPECT_FALSE(Xml::replaceNodeContent(doc.get(), "//missing", "new", {}));
    EXPECT_EQ(dump(doc.get()), before);
    // The new content is stored as text, so the markup-like characters read back exactly as given.
    EXPECT_TRUE(Xml::replaceNodeContent(doc.get(), "//item[@id='x']", "a<b>&amp;c", {}));
    EXPECT_EQ(Xml::queryPath(doc.get(), false, String("//item[@id='x']")), "a<b>&amp;c");

    Doc spaced = parse("<r xmlns=\"urn:test\"><v>old</v></r>");
    // In a default namespace the unprefixed path finds nothing; binding prefix "t" to the
    // namespace reaches v, and the dump still shows it without a prefix.
    EXPECT_FALSE(Xml::replaceNodeContent(spaced.get(), "/r/v", "new", {}));
    EXPECT_TRUE(Xml::replaceNodeContent(spaced.get(), "/t:r/t:v", "new", {{"t", "urn:test"}}));
    EXPECT_NE(dump(spaced.get()).find("<v>new</v>"), std::string::npos);
}

TEST(Xml, PropertiesAndAttributes)
{
    Doc doc = parse(c_items);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    // The property is the text of the first child element so named, so "item" yields the first
    // item's "1".
    EXPECT_EQ(Xml::getPropertyString(root, "Name"), "Kitchen");
    EXPECT_EQ(Xml::getPropertyString(root, "item"), "1");
    EXPECT_EQ(Xml::getPropertyString(root, "Missing"), "");
    EXPECT_EQ(Xml::getAttributeString(root, "Kind"), "Box");
    EXPECT_EQ(Xml::getAttributeString(root, "Missing"), "");
    // A null node yields "" like a missing attribute.
    EXPECT_EQ(Xml::getAttributeString(nullptr, "Kind"), "");
}
