/*
 * Checks Morvex::JSON::Writer, which builds a JSON document from string tokens and container
 * markers fed through operator<<, and renders it with finalize. Each table case feeds tokens to a
 * fresh writer, then checks the text twice: Python's json.tool must accept it, and nlohmann must
 * parse it to the expected document. Separate tests pin the exact text layout, finalize on an
 * empty or already finished writer, the exception for invalid UTF-8, and the assertion message
 * each broken precondition aborts with.
 */
#include <sonaveracpp/JsonWriter.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using Morvex::JSON::Writer;
namespace JSON = Morvex::JSON;

namespace
{

// True when Python's own JSON reader accepts the text.
bool pythonAccepts(const std::string &text)
{
    // mkstemp replaces the XXXXXX in place, so path names the created file afterwards; only the
    // name is kept, and the text is written through a new ofstream.
    char path[] = "/tmp/json-writer-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return false;
    }
    close(fd);
    std::ofstream(path) << text;
    const std::string command = std::string("/usr/bin/python3 -m json.tool '") + path + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    unlink(path);
    // json.tool exits with 0 only for text it parsed; a failed system call or an interpreter ended
    // by a signal also counts as not accepted.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One table row: the root the writer wraps its tokens in, the tokens to feed, and the document
// expected, compared after parsing so layout does not matter.
struct Case {
    const char *name;
    Writer::AutoWrap wrap;
    std::function<void(Writer &)> write;
    const char *expected; // as JSON
};

TEST(JsonWriter, DocumentsAreBuiltFromTokensAndTexts)
{
    const Case cases[] = {
        {"names and values alternate", Writer::WrapInObject,
         [](Writer &w) {
             // Inside an object, plain strings alternate between member name and value.
             w << "a"
               << "1"
               << "b"
               << "2";
         },
         R"({"a": "1", "b": "2"})"},
        {"a second value of a name replaces the first", Writer::WrapInObject,
         [](Writer &w) {
             // A repeated name does not add a second member; its later value wins.
             w << "a"
               << "1"
               << "a"
               << "2";
         },
         R"({"a": "2"})"},
        {"an array as a member", Writer::WrapInObject,
         [](Writer &w) {
             w << "list" << JSON::startArray << "x"
               << "y" << JSON::endArray << "after"
               << "z";
         },
         R"({"list": ["x", "y"], "after": "z"})"},
        {"an object as a member", Writer::WrapInObject,
         [](Writer &w) {
             w << "inner" << JSON::startObject << "k"
               << "v" << JSON::endObject;
         },
         R"({"inner": {"k": "v"}})"},
        {"ending the root early changes nothing", Writer::WrapInObject,
         [](Writer &w) {
             // With an automatic object root, an endObject that would close the root is ignored,
             // and later members still land in the root.
             w << "a"
               << "1" << JSON::endObject << "b"
               << "2";
         },
         R"({"a": "1", "b": "2"})"},
        {"an empty name is no name", Writer::WrapInObject,
         [](Writer &w) {
             // An empty string in name position is not taken as a name, so the next string becomes
             // the name.
             w << ""
               << "a"
               << "1";
         },
         R"({"a": "1"})"},
        {"finalize closes what is open, innermost first", Writer::WrapInObject,
         [](Writer &w) {
             // The inner array and object are left open here for finalize to close.
             w << "o" << JSON::startObject << "l" << JSON::startArray << "1"
               << "2";
         },
         R"({"o": {"l": ["1", "2"]}})"},
        {"array root", Writer::WrapInArray,
         [](Writer &w) {
             // In an array root each string is an element; the final endArray would close the root
             // and is ignored.
             w << "a" << JSON::startObject << "k"
               << "v" << JSON::endObject << JSON::startArray << JSON::endArray << JSON::endArray;
         },
         R"(["a", {"k": "v"}, []])"},
        {"own root", Writer::NoWrap, [](Writer &w) { w << JSON::startArray << "only"; }, R"(["only"])"},
        {"empty root", Writer::WrapInObject, [](Writer &) {}, R"({})"},
        {"texts needing escapes", Writer::WrapInObject,
         [](Writer &w) {
             w << "quote\"back\\slash"
               << "tab\tnew\nline\x01"
               << "umlaut"
               << "\xc3\xa4\xe2\x82\xac";
         },
         "{\"quote\\\"back\\\\slash\": \"tab\\tnew\\nline\\u0001\", \"umlaut\": \"\xc3\xa4\xe2\x82\xac\"}"},
        {"C texts", Writer::WrapInObject,
         [](Writer &w) {
             char name[] = "mutable";
             // Both a mutable char array and a const char pointer are taken as text.
             w << name << static_cast<const char *>("constant");
         },
         R"({"mutable": "constant"})"},
    };
    for (const Case &c : cases) {
        Writer writer(c.wrap);
        c.write(writer);
        const std::string text = writer.finalize();
        EXPECT_TRUE(pythonAccepts(text)) << c.name << ": " << text;
        // Comparing parsed values, not text, so indentation and member order do not affect the
        // table cases.
        EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(c.expected)) << c.name << ": " << text;
        // Non-ASCII characters are written as they are.
        EXPECT_EQ(text.find("\\u00e4"), std::string::npos) << c.name;
    }
}

TEST(JsonWriter, OutputIsIndentedByTwoBlanksWithMembersInNameOrder)
{
    Writer writer(Writer::WrapInObject);
    writer << "b"
           << "2"
           << "a"
           << "1"
           << "c" << JSON::startArray << "x" << JSON::endArray;
    // Members come out sorted by name, not in the order written, and each nesting level is
    // indented by two more blanks.
    EXPECT_EQ(writer.finalize(), "{\n  \"a\": \"1\",\n  \"b\": \"2\",\n  \"c\": [\n    \"x\"\n  ]\n}");
}

TEST(JsonWriter, NothingOpenGivesEmptyText)
{
    Writer writer(Writer::NoWrap);
    // With NoWrap and nothing opened there is no document, and the text is empty.
    EXPECT_EQ(writer.finalize(), "");
    Writer once(Writer::WrapInArray);
    EXPECT_EQ(once.finalize(), "[]");
    // finalize hands out the wrapped root once; a second call finds nothing open and returns empty
    // text.
    EXPECT_EQ(once.finalize(), "");
}

TEST(JsonWriter, InvalidUtf8Throws)
{
    Writer writer(Writer::WrapInObject);
    writer << "bad"
           << "\xff";
    // The byte 0xFF is not valid UTF-8; operator<< takes it, and the error only comes at finalize,
    // when nlohmann renders the text.
    EXPECT_THROW(writer.finalize(), nlohmann::json::type_error);
}

TEST(JsonWriterDeathTest, BrokenPreconditionsAbortNamingTheCase)
{
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        Writer::AutoWrap wrap;
        std::function<void(Writer &)> write;
        const char *expression;
    } cases[] = {
        {Writer::NoWrap, [](Writer &w) { w << "text"; }, "!m_jsonValues.empty\\(\\)"},
        {Writer::NoWrap, [](Writer &w) { w << JSON::endObject; }, "!m_jsonValues.empty\\(\\)"},
        {Writer::NoWrap, [](Writer &w) { w << JSON::endArray; }, "!m_jsonValues.empty\\(\\)"},
        {Writer::WrapInArray, [](Writer &w) { w << JSON::endObject; }, "m_jsonValues.top\\(\\).is_object\\(\\)"},
        {Writer::WrapInObject, [](Writer &w) { w << JSON::endArray; }, "m_jsonValues.top\\(\\).is_array\\(\\)"},
        {Writer::WrapInObject, [](Writer &w) { w << "name" << JSON::endObject; },
         "m_pendingKeys.top\\(\\).empty\\(\\)"},
        {Writer::WrapInObject, [](Writer &w) { w << JSON::startArray << JSON::endArray; },
         "!m_pendingKeys.top\\(\\).empty\\(\\)"},
    };
    // The first three cases have nothing open under NoWrap; then come a close of the wrong kind, a
    // close with a name still waiting for its value, and an array opened in an object without a
    // name. Parentheses in each expression are escaped for the regex.
    for (const auto &c : cases) {
        EXPECT_DEATH(
            {
                Writer writer(c.wrap);
                c.write(writer);
            },
            std::string("Sonaveracpp:.*assertion failed: \\(") + c.expression + "\\)");
    }
}

} // namespace
