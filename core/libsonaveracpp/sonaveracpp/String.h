#pragma once

// The text type of the class-based code: a std::string with the conversions, escapings,
// encodings and tests that the rest of the system relies on byte for byte.

#include <sonaveracpp/CPointer.h>

#include <glib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

struct _xmlDoc;
typedef struct _xmlDoc xmlDoc;

namespace Morvex
{
namespace Tools
{

// Frees a libxml2 document (defined where libxml2 is linked, so users of this header need not
// see libxml2's headers).
struct XmlDocDeleter {
    void operator()(xmlDoc *doc) const noexcept;
};

// Shared holder of a parsed document; empty when there is none.
using XmlDocPointer = CPointer<xmlDoc, XmlDocDeleter, SharedOwnership>;

class String : public std::string
{
public:
    enum CharsToReplace { ControlChars = 0, NonAlphanumericChars = 1 };

    using std::string::assign;
    using std::string::compare;
    using std::string::string;
    using std::string::operator=;

    String() = default;
    String(const String &) = default;
    String(String &&) noexcept = default;
    String &operator=(const String &) = default;
    String &operator=(String &&) noexcept = default;

    String(const std::string &text) : std::string(text) {}
    String(std::string &&text) noexcept : std::string(std::move(text)) {}
    // A null pointer gives the empty text.
    String(const char *text) : std::string(text ? text : "") {}
    String(const unsigned char *text) : String(reinterpret_cast<const char *>(text)) {}
    // Copies the held text; the holder keeps it.
    String(const UniqueGChars<char> &text) : String(text.get()) {}
    // The whole URI (without its password), or only its path and query.
    String(GUri *uri, bool justPathAndQuery);

    String &operator=(const char *text);
    String &operator=(const UniqueGChars<char> &text);
    String &assign(GUri *uri, bool justPathAndQuery);
    static String fromSoupURI(GUri *uri, bool justPathAndQuery);

    // Formatting, printf conventions of the system library.
    void print(const char *format, ...) G_GNUC_PRINTF(2, 3);
    static String printString(const char *format, ...) G_GNUC_PRINTF(1, 2);
    static String fromInt32(int value);
    static String fromUInt32(unsigned value);
    static String fromInt64(long long value);
    static String fromUInt64(unsigned long long value);
    static String fromOffset(long long value);
    static String fromSize(unsigned value);
    static String fromPointer(const void *value);
    static String fromDouble(double value);
    static String fromDouble(double value, unsigned decimals);

    // Parsing: no error is reported, text without a leading number gives 0.
    int toInt32() const;
    unsigned toUInt32() const;
    gint64 toID() const;
    double toDouble() const;
    float toFloat() const;

    // Comparison with C texts as g_strcmp0 does it: a null pointer sorts first and equals nothing.
    bool operator==(const char *other) const { return g_strcmp0(c_str(), other) == 0; }
    bool operator!=(const char *other) const { return g_strcmp0(c_str(), other) != 0; }
    bool operator<(const char *other) const { return g_strcmp0(c_str(), other) < 0; }
    bool operator>(const char *other) const { return g_strcmp0(c_str(), other) > 0; }
    int compare(const String &other) const { return g_strcmp0(c_str(), other.c_str()); }

    bool equals(const String &other, bool caseSensitive = true) const;
    bool startsWith(const String &prefix, bool caseSensitive = true) const;
    bool endsWith(const String &suffix, bool caseSensitive = true) const;
    bool contains(const String &needle, bool caseSensitive = true) const;
    bool matchRegEx(const String &pattern) const;
    String findLineStartingWith(const String &prefix, bool caseSensitive = true) const;
    guint32 hash() const;
    int compareCanonic(const String &other) const;
    UniqueGChars<char> canonicalize() const;

    // Escaping: static form, in-place form and escaped copy.
    static String uri_escape(const String &text);
    void uri_escape();
    String getURIEscaped() const;
    static String uri_unescape(const String &text);
    void uri_unescape();
    String getURIUnescaped() const;
    static String xml_escape(const String &text);
    void xml_escape();
    String getXMLEscaped() const;
    static String escape(const String &text);
    void escape();
    String getEscaped() const;
    static String unescape(const String &text);
    void unescape();
    String getUnescaped() const;

    // Encodings and digests.
    String md5() const;
    String zip() const;
    String unzip() const;
    static String base64Encode(const String &data, bool padded = true);
    static String base64UrlEncode(const String &data, bool padded = true);
    static String base64Decode(String data);
    static String createHexString(const void *bytes, size_t length, unsigned bytesPerLine = 0);
    static String createRandomUuid();
    static String demangle(const char *symbol);
    XmlDocPointer toXML() const;

    // Editing and splitting.
    void strip();
    String getStripped() const;
    void replaceNeedle(const String &needle, const String &replacement);
    void replaceChars(CharsToReplace which, char replacement);
    void replaceControlChars(char replacement) { replaceChars(ControlChars, replacement); }
    void replaceNonAlphanumericChars(char replacement) { replaceChars(NonAlphanumericChars, replacement); }
    void utf8ToLower();
    String getCapitalized() const;
    void makeUTF8();
    String toUTF8() const;
    void utf8Truncate(size_t characters);
    bool split(const String &separator, std::vector<String> &out) const;
    std::vector<String> split(const String &separator) const;
    void splitIntoPathAndFilename(String &path, String &filename) const;
    static String createURLParameters(const std::map<String, String> &parameters);
};

// Joins texts and numbers without separators, as one std::ostringstream in its default state
// would; a null C text fails the stream, so it and everything after it add nothing.
template <typename... Args> String buildString(const Args &...args)
{
    std::ostringstream stream;
    (stream << ... << args);
    return String(stream.str());
}

inline String buildString()
{
    return String();
}

} // namespace Tools
} // namespace Morvex

namespace std
{
template <> struct hash<Morvex::Tools::String> {
    size_t operator()(const Morvex::Tools::String &text) const noexcept { return std::hash<std::string>()(text); }
};
} // namespace std
