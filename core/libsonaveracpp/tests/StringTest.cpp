#include <sonaveracpp/String.h>

#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

using Morvex::Tools::buildString;
using Morvex::Tools::String;
using Morvex::Tools::UniqueGChars;

namespace
{

struct TempDir {
    TempDir()
    {
        UniqueGChars<char> path(g_dir_make_tmp("string-test-XXXXXX", nullptr));
        m_path = path.get();
    }
    ~TempDir()
    {
        std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << m_path;
        }
    }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    std::string m_path;
};

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

int runPython(const std::string &script)
{
    std::string command = "/usr/bin/python3 -c \"" + script + "\"";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(String, ConstructionFromNullAndHolders)
{
    const char *null = nullptr;
    EXPECT_EQ(String(null), "");
    String s("abc");
    s = null;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(String(reinterpret_cast<const unsigned char *>("xy")), "xy");

    UniqueGChars<char> held(g_strdup("held"));
    String fromHolder(held);
    EXPECT_EQ(fromHolder, "held");
    EXPECT_STREQ(held.get(), "held");
    UniqueGChars<char> empty;
    s = empty;
    EXPECT_TRUE(s.empty());
    s = held;
    EXPECT_EQ(s, "held");
}

TEST(String, FromUri)
{
    GUri *uri = g_uri_parse("http://user:secret@example.org:8080/a%20b/c?x=1&y=2#frag", G_URI_FLAGS_NONE, nullptr);
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(String(uri, true), "/a%20b/c?x=1&y=2");
    EXPECT_EQ(String::fromSoupURI(uri, false), "http://user@example.org:8080/a%20b/c?x=1&y=2#frag");
    g_uri_unref(uri);
    // Parsed as libsoup parses: password apart, components kept encoded.
    uri = g_uri_parse("http://user:secret@example.org/a%2Fb?q=%26",
                      GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED), nullptr);
    EXPECT_EQ(String(uri, false), "http://user@example.org/a%2Fb?q=%26");
    EXPECT_EQ(String(uri, true), "/a%2Fb?q=%26");
    g_uri_unref(uri);
    uri = g_uri_parse("http://example.org", G_URI_FLAGS_NONE, nullptr);
    EXPECT_EQ(String().assign(uri, true), "/");
    g_uri_unref(uri);
}

TEST(String, Formatting)
{
    struct Case {
        String actual;
        const char *expected;
    } cases[] = {
        {String::fromInt32(-42), "-42"},
        {String::fromUInt32(4294967295u), "4294967295"},
        {String::fromInt64(-9223372036854775807LL - 1), "-9223372036854775808"},
        {String::fromUInt64(18446744073709551615ULL), "18446744073709551615"},
        {String::fromOffset(1LL << 40), "1099511627776"},
        {String::fromSize(7), "7"},
        {String::fromDouble(1.5), "1.500000"},
        {String::fromDouble(2.0 / 3.0, 2), "0.67"},
        {String::fromDouble(3.7, 0), "4"},
        {String::printString("%s-%03d", "x", 7), "x-007"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    String s("old");
    s.print("%d/%s", 5, "new");
    EXPECT_EQ(s, "5/new");
    EXPECT_EQ(String::fromPointer(reinterpret_cast<void *>(0x1234)), "0x1234");
}

TEST(String, Parsing)
{
    struct Case {
        const char *text;
        int int32;
        unsigned uint32;
        gint64 id;
    } cases[] = {
        {"12abc", 12, 12, 12},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"  -17", -17, 4294967279u, -17},
        {"+8", 8, 8, 8},
        {"4294967295", 2147483647, 2147483647u, 4294967295LL},
        {"-1", -1, 4294967295u, -1},
        {"2147483648", 2147483647, 2147483647u, 2147483648LL},
        {"-2147483649", -2147483647 - 1, 2147483648u, -2147483649LL},
        {"99999999999999999999", 2147483647, 2147483647u, G_MAXINT64},
        {"0x10", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(String(c.text).toInt32(), c.int32);
        EXPECT_EQ(String(c.text).toUInt32(), c.uint32);
        EXPECT_EQ(String(c.text).toID(), c.id);
    }
    EXPECT_DOUBLE_EQ(String("2.5e3x").toDouble(), 2500.0);
    EXPECT_FLOAT_EQ(String(" -0.25").toFloat(), -0.25f);
    EXPECT_EQ(String("nothing").toDouble(), 0.0);
}

TEST(String, ComparisonWithCTexts)
{
    const char *null = nullptr;
    String a("a");
    EXPECT_TRUE(a == "a");
    EXPECT_FALSE(a == null);
    EXPECT_TRUE(a != null);
    EXPECT_TRUE(a > null);
    EXPECT_FALSE(a < null);
    EXPECT_TRUE(String("") > null);
    EXPECT_TRUE(a < "b");
    EXPECT_TRUE(String("b") > "a");
    EXPECT_LT(String("a").compare(String("b")), 0);
    EXPECT_EQ(String("a").compare(String("a")), 0);
    EXPECT_GT(String("b").compare(String("a")), 0);
    // Between two Strings the standard operators stay.
    EXPECT_TRUE(String("x") == String("x"));
    EXPECT_TRUE(String("x") < String("y"));
}

TEST(String, Tests)
{
    struct Case {
        const char *text;
        const char *argument;
        bool caseSensitive;
        bool equals, startsWith, endsWith, contains;
    } cases[] = {
        {"Hello World", "", true, false, true, true, true},
        {"", "", true, true, true, true, true},
        {"", "", false, true, true, true, true},
        {"Hello World", "Hello", true, false, true, false, true},
        {"Hello World", "hello", true, false, false, false, false},
        {"Hello World", "hello", false, false, true, false, true},
        {"Hello World", "WORLD", false, false, false, true, true},
        {"Hello World", "hello world", false, true, true, true, true},
        {"Größe", "GRÖSSE", false, false, false, false, false},
        {"Größe", "GRÖßE", false, true, true, true, true},
        {"abcabc", "bc", true, false, false, true, true},
        {"ab", "abc", true, false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.argument);
        String text(c.text);
        EXPECT_EQ(text.equals(c.argument, c.caseSensitive), c.equals);
        EXPECT_EQ(text.startsWith(c.argument, c.caseSensitive), c.startsWith);
        EXPECT_EQ(text.endsWith(c.argument, c.caseSensitive), c.endsWith);
        EXPECT_EQ(text.contains(c.argument, c.caseSensitive), c.contains);
    }
}

TEST(String, CaseInsensitiveTestsOfTextsThatAreNotUtf8)
{
    // Cut multi-byte sequences at the end of texts long enough to live on the heap: only their
    // own bytes count, and invalid bytes compare as themselves.
    const String cut = String(std::string(20, 'A')) + "\xf4";
    const String cutLower = String(std::string(20, 'a')) + "\xf4";
    const String other = String(std::string(20, 'a')) + "\xf3";
    EXPECT_TRUE(cut.equals(cutLower, false));
    EXPECT_FALSE(cut.equals(other, false));
    EXPECT_TRUE(cut.startsWith(String(std::string(20, 'a')), false));
    EXPECT_TRUE(cut.endsWith(String("A\xf4"), false));
    EXPECT_FALSE(cut.endsWith(String("\xc3"), false));
    EXPECT_TRUE(cut.contains(String("a\xf4"), false));
    EXPECT_TRUE(String(std::string("\xc3\x84\xff\xc3\x96\0X", 7))
                    .equals(String(std::string("\xc3\xa4\xff\xc3\xb6\0x", 7)), false));

    String lowered(String(std::string(30, 'Q')) + "\xe4\xb8");
    lowered.utf8ToLower();
    EXPECT_EQ(lowered, String(std::string(30, 'q')) + "\xe4\xb8");

    // A stray lead byte claims the bytes after it: they are still characters of their own.
    String stray("\xf4"
                 "ABCDE");
    stray.utf8ToLower();
    EXPECT_EQ(stray, "\xf4"
                     "abcde");
    EXPECT_TRUE(String("\xf4"
                       "ABC")
                    .equals("\xf4"
                            "abc",
                            false));
    EXPECT_TRUE(String("x\xe0Yz").contains("\xe0yZ", false));
}

TEST(String, RegExAndWords)
{
    EXPECT_TRUE(String("Track 12 of 20").matchRegEx("track [0-9]+"));
    EXPECT_FALSE(String("Track").matchRegEx("^rack"));
    EXPECT_FALSE(String("anything").matchRegEx("(unclosed"));
    EXPECT_EQ(String("a b1 b2").findLineStartingWith("b"), "b1");
    EXPECT_EQ(String("  x\tBy\nbz ").findLineStartingWith("b"), "bz");
    EXPECT_EQ(String("  x\tBy\nbz ").findLineStartingWith("b", false), "By");
    EXPECT_EQ(String("a c").findLineStartingWith("b"), "");
}

TEST(String, HashUsesSignedBytes)
{
    EXPECT_EQ(String("").hash(), 5381u);
    EXPECT_EQ(String("a").hash(), 5381u * 33 + 97);
    // 0xE4 counts as -28.
    EXPECT_EQ(String("\xe4").hash(), 5381u * 33 - 28);
    EXPECT_EQ(String("ab\xe4").hash(), ((5381u * 33 + 97) * 33 + 98) * 33 - 28);
    // Wraps modulo 2^32.
    guint32 h = 5381;
    for (char c : std::string("a fairly long text to overflow 32 bits")) {
        h = h * 33 + static_cast<guint32>(static_cast<signed char>(c));
    }
    EXPECT_EQ(String("a fairly long text to overflow 32 bits").hash(), h);
}

TEST(String, CanonicalForm)
{
    EXPECT_STREQ(String("  Track 7 ").canonicalize().get(), "track 00007");
    EXPECT_STREQ(String("a123456b1").canonicalize().get(), "a123456b00001");
    EXPECT_STREQ(String("x\xef\xbc\x91y").canonicalize().get(), "x00001y"); // fullwidth digit one
    EXPECT_LT(String("Track 9").compareCanonic("track 10"), 0);
    EXPECT_EQ(String(" Hello").compareCanonic("hELLO"), 0);
    EXPECT_GT(String("b").compareCanonic("A"), 0);

    // A text cut inside a multi-byte sequence: only its own bytes count, never what lies in
    // memory behind its end (here left over in the buffer by resize).
    String cut(std::string("ab\xF0\0XYZ", 7));
    cut.resize(3);
    EXPECT_EQ(cut.compareCanonic(String("ab\xF0")), 0);
    EXPECT_EQ(std::string(cut.canonicalize().get()).find_first_of("xyzXYZ"), std::string::npos);
}

TEST(String, Escaping)
{
    struct Case {
        String actual;
        const char *expected;
    } cases[] = {
        {String::uri_escape("a b/c?d=e&f~g-h_i.j"), "a%20b%2Fc%3Fd%3De%26f~g-h_i.j"},
        {String::uri_escape("\xc3\xa4"), "%C3%A4"},
        {String::uri_unescape("a%20b%2fc"), "a b/c"},
        {String::uri_unescape("%zz"), ""},
        {String::uri_unescape("a%00b"), ""},
        {String::uri_unescape("50%"), ""},
        {String::xml_escape("<a href='x'>\"&\"</a>"), "&lt;a href=&apos;x&apos;&gt;&quot;&amp;&quot;&lt;/a&gt;"},
        {String::xml_escape("t\tn\nr\rc\x01"), "t\tn\nr\rc&#x1;"},
        {String::escape("a\"b\\c\n\t\x01\xc3\xa4"), "a\\\"b\\\\c\\n\\t\\001\\303\\244"},
        {String::unescape("a\\\"b\\\\c\\n\\t\\001\\303\\244"), "a\"b\\c\n\t\x01\xc3\xa4"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    String s("a b");
    s.uri_escape();
    EXPECT_EQ(s, "a%20b");
    EXPECT_EQ(s.getURIUnescaped(), "a b");
    s.uri_unescape();
    EXPECT_EQ(s, "a b");
    EXPECT_EQ(String("<").getXMLEscaped(), "&lt;");
    s = "\n";
    EXPECT_EQ(s.getEscaped(), "\\n");
    s.escape();
    EXPECT_EQ(s, "\\n");
    EXPECT_EQ(s.getUnescaped(), "\n");
    s.unescape();
    EXPECT_EQ(s, "\n");
    s = "&";
    s.xml_escape();
    EXPECT_EQ(s, "&amp;");
}

TEST(String, Base64AndHexAndMd5)
{
    EXPECT_EQ(String::base64Encode("a"), "YQ==");
    EXPECT_EQ(String::base64Encode("a", false), "YQ");
    EXPECT_EQ(String::base64Encode(""), "");
    const String binary("\xfb\xff\xfe", 3);
    EXPECT_EQ(String::base64Encode(binary), "+//+");
    EXPECT_EQ(String::base64UrlEncode(binary), "-__-");
    EXPECT_EQ(String::base64UrlEncode("ab", false), "YWI");
    EXPECT_EQ(String::base64Decode("YQ=="), "a");
    EXPECT_EQ(String::base64Decode("Y Q=\n="), "a");
    EXPECT_EQ(String::base64Decode("+//+"), binary);
    EXPECT_EQ(String::base64Decode(""), "");
    EXPECT_EQ(String::base64Decode("Y"), "");
    EXPECT_EQ(String::base64Decode(String::base64Encode(String("\0x\0", 3))), String("\0x\0", 3));

    const unsigned char bytes[] = {0x01, 0xab, 0xff, 0x10};
    EXPECT_EQ(String::createHexString(bytes, 4, 3), "0x01, 0xab, 0xff\n0x10");
    EXPECT_EQ(String::createHexString(bytes, 4, 0), "0x01, 0xab, 0xff, 0x10");
    EXPECT_EQ(String::createHexString(bytes, 4, 9), "0x01, 0xab, 0xff, 0x10");
    EXPECT_EQ(String::createHexString(bytes, 4, 2), "0x01, 0xab\n0xff, 0x10");
    EXPECT_EQ(String::createHexString(bytes, 0, 2), "");
    EXPECT_EQ(String::createHexString(nullptr, 4, 2), "");

    EXPECT_EQ(String("").md5(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(String("The quick brown fox jumps over the lazy dog").md5(), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(String(std::string("abc\0def", 7)).md5(), String("abc").md5());
}

TEST(String, DeflateAgreesWithPythonZlib)
{
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "line " + std::to_string(i * 7919 % 1000) + " of a repetitive text\n";
    }
    String zipped = String(text).zip();
    ASSERT_FALSE(zipped.empty());
    EXPECT_LT(zipped.size(), text.size() / 4);
    EXPECT_EQ(zipped.unzip(), text);
    EXPECT_EQ(String("").zip().unzip(), "");

    // Our stream is raw deflate: Python inflates it with wbits -15.
    writeFile(dir.file("ours.deflate"), zipped);
    writeFile(dir.file("plain"), text);
    EXPECT_EQ(runPython("import zlib,sys; d=open('" + dir.file("ours.deflate") + "','rb').read(); p=open('" +
                        dir.file("plain") + "','rb').read(); sys.exit(0 if zlib.decompress(d,-15)==p else 1)"),
              0);

    // And we inflate what Python deflates, at any level.
    ASSERT_EQ(runPython("import zlib; p=open('" + dir.file("plain") +
                        "','rb').read(); c=zlib.compressobj(9,zlib.DEFLATED,-15); open('" + dir.file("theirs.deflate") +
                        "','wb').write(c.compress(p)+c.flush())"),
              0);
    String theirs = readFile(dir.file("theirs.deflate"));
    EXPECT_EQ(theirs.unzip(), text);

    // Truncated input gives what could be inflated, and trailing bytes after the stream are ignored.
    String truncated = theirs.substr(0, theirs.size() / 2);
    String partial = truncated.unzip();
    EXPECT_LT(partial.size(), text.size());
    EXPECT_EQ(text.compare(0, partial.size(), partial), 0);
    EXPECT_EQ(String(zipped + "garbage").unzip(), text);
    EXPECT_EQ(String("\xff\xff\xff\xff").unzip(), "");
}

TEST(String, Uuid)
{
    String a = String::createRandomUuid();
    String b = String::createRandomUuid();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.matchRegEx("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")) << a;
    EXPECT_EQ(a.size(), 36u);
}

TEST(String, Demangle)
{
    EXPECT_EQ(String::demangle("_ZN6Morvex5Tools6String4hashEv"), "Morvex::Tools::String::hash()");
    EXPECT_EQ(String::demangle("main"), "main");
    EXPECT_EQ(String::demangle("_Zgarbage"), "_Zgarbage");
}

TEST(String, ToXml)
{
    auto doc = String("<a><b>x</b></a>").toXML();
    ASSERT_TRUE(doc);
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlDocGetRootElement(doc.get())->name), "a");
    auto copy = doc; // shared holder
    EXPECT_EQ(copy.get(), doc.get());

    // Latin-1 bytes are not UTF-8: recovered after conversion.
    auto latin = String("<n>M\xfcller</n>").toXML();
    ASSERT_TRUE(latin);
    xmlChar *content = xmlNodeGetContent(xmlDocGetRootElement(latin.get()));
    EXPECT_STREQ(reinterpret_cast<const char *>(content), "M\xc3\xbcller");
    xmlFree(content);

    EXPECT_FALSE(String("").toXML());
    // The recovering parser still makes a document of plain text, only without a root element.
    auto recovered = String("no xml at all").toXML();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(xmlDocGetRootElement(recovered.get()), nullptr);
}

TEST(String, StripAndReplace)
{
    struct Case {
        const char *text;
        const char *stripped;
    } strips[] = {
        {" \t\n\f\ra b\r\n", "a b"}, {"", ""}, {"   ", ""}, {"\vx\v", "\vx\v"}, {"x", "x"},
    };
    for (const auto &c : strips) {
        EXPECT_EQ(String(c.text).getStripped(), c.stripped);
        String s(c.text);
        s.strip();
        EXPECT_EQ(s, c.stripped);
    }

    struct Replace {
        const char *text, *needle, *replacement, *expected;
    } replaces[] = {
        {"aaa", "a", "aa", "aaaaaa"},    {"abcabc", "bc", "", "aa"}, {"xyz", "", "q", "xyz"},
        {"a.b.c", ".", "..", "a..b..c"}, {"", "a", "b", ""},
    };
    for (const auto &c : replaces) {
        String s(c.text);
        s.replaceNeedle(c.needle, c.replacement);
        EXPECT_EQ(s, c.expected);
    }

    String control("a\tb\x01\xc2\x85z\xc3\xa4");
    control.replaceControlChars('_');
    EXPECT_EQ(control, "a_b__z\xc3\xa4");
    String symbols("a-b \xc3\xa4!9\xe2\x82\xac");
    symbols.replaceNonAlphanumericChars('.');
    EXPECT_EQ(symbols, "a.b.\xc3\xa4.9.");
}

TEST(String, Utf8Helpers)
{
    String lower("ÄBC Straße");
    lower.utf8ToLower();
    EXPECT_EQ(lower, "äbc straße");

    EXPECT_EQ(String("hello-wORLD foo/bar").getCapitalized(), "Hello-World Foo/Bar");
    EXPECT_EQ(String("two  words").getCapitalized(), "Two  words");
    EXPECT_EQ(String("a--b").getCapitalized(), "A--b");
    EXPECT_EQ(String("ärger über").getCapitalized(), "Ärger Über");
    EXPECT_EQ(String("").getCapitalized(), "");

    EXPECT_EQ(String("M\xfcller").toUTF8(), "M\xc3\xbcller");
    EXPECT_EQ(String("M\xc3\xbcller").toUTF8(), "M\xc3\xbcller");
    String latin("\xe9t\xe9");
    latin.makeUTF8();
    EXPECT_EQ(latin, "\xc3\xa9t\xc3\xa9");

    struct Truncate {
        const char *text;
        size_t n;
        const char *expected;
    } truncates[] = {
        {"äöü", 2, "äö"}, {"äöü", 3, "äöü"}, {"äöü", 10, "äöü"}, {"abc", 0, ""}, {"", 1, ""},
    };
    for (const auto &c : truncates) {
        String s(c.text);
        s.utf8Truncate(c.n);
        EXPECT_EQ(s, c.expected);
    }
}

TEST(String, Split)
{
    std::vector<String> out{"stale"};
    EXPECT_TRUE(String("a,,b,").split(",", out));
    EXPECT_EQ(out, (std::vector<String>{"a", "", "b", ""}));
    EXPECT_FALSE(String("").split(",", out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(String(",x").split(","), (std::vector<String>{"", "x"}));
    EXPECT_EQ(String("a::b::c").split("::"), (std::vector<String>{"a", "b", "c"}));
    EXPECT_EQ(String("abc").split(";"), (std::vector<String>{"abc"}));

    struct Case {
        const char *text, *path, *filename;
    } cases[] = {
        {"/x", "/", "x"}, {"dir/", "dir", ""}, {"x", "", "x"}, {"/a/b/c.txt", "/a/b", "c.txt"}, {"", "", ""},
    };
    for (const auto &c : cases) {
        String path("stale"), filename("stale");
        String(c.text).splitIntoPathAndFilename(path, filename);
        EXPECT_EQ(path, c.path) << c.text;
        EXPECT_EQ(filename, c.filename) << c.text;
    }
}

TEST(String, UrlParametersEscapeKeysAndValues)
{
    EXPECT_EQ(String::createURLParameters({}), "");
    EXPECT_EQ(String::createURLParameters({{"b", "2 3"}, {"a", "x&y=z"}}), "a=x%26y%3Dz&b=2%203");
    // A key cannot smuggle in a second parameter.
    EXPECT_EQ(String::createURLParameters({{"k&admin=1", "v"}}), "k%26admin%3D1=v");
    EXPECT_EQ(String::createURLParameters({{"", ""}}), "=");
}

TEST(String, BuildString)
{
    const char *null = nullptr;
    EXPECT_EQ(buildString("/proc/", 1234), "/proc/1234");
    EXPECT_EQ(buildString("a", null, "b"), "a");
    EXPECT_EQ(buildString(String("s"), std::string("t"), 'c', 1.5, -2, 3u, 1e7, 0.1234567), "stc1.5-231e+070.123457");
    EXPECT_EQ(buildString(), "");
    char mutableText[] = "m";
    EXPECT_EQ(buildString(mutableText, true), "m1");
}
