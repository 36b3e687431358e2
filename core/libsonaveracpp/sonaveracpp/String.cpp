/*
 * Implements String's conversions on top of GLib, GIO, libxml2, libuuid and the C++ ABI. Texts
 * that GLib allocates are taken over through adopt, which copies them and frees the original.
 * Case-insensitive tests lower both sides with utf8ToLower and then compare bytes. Escape, encode
 * and digest helpers come in static, in-place and copy forms, and the in-place and copy forms call
 * the static one. Code that walks UTF-8 moves from character start to character start and checks
 * each character, so invalid bytes are copied or counted and never handed to GLib functions that
 * need valid text.
 */
#include <sonaveracpp/String.h>

#include <gio/gio.h>
#include <glib/gprintf.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

namespace Morvex
{
namespace Tools
{

void XmlDocDeleter::operator()(xmlDoc *doc) const noexcept
{
    xmlFreeDoc(doc);
}

namespace
{

// Takes over a GLib-allocated text; null gives the empty text.
String adopt(gchar *text)
{
    // The holder frees the GLib allocation when this returns, after the String constructor has
    // copied it; a null text becomes empty.
    UniqueGChars<char> holder(text);
    return String(holder);
}

String lowered(const String &text)
{
    String copy(text);
    copy.utf8ToLower();
    return copy;
}

bool startsWithBytes(const std::string &text, const std::string &prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWithBytes(const std::string &text, const std::string &suffix)
{
    // The size check must come first: with a shorter text, text.size() - suffix.size() would wrap
    // around and compare would throw std::out_of_range.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs one GIO zlib converter over the whole input, collecting its output in 8191-byte pieces.
String runConverter(GConverter *converter, const String &input)
{
    String result;
    char buffer[8191];
    const char *in = input.data();
    gsize inLeft = input.size();
    for (;;) {
        gsize bytesRead = 0;
        gsize bytesWritten = 0;
        // INPUT_AT_END is passed only once all input is consumed, which lets the converter flush
        // its trailing output; an empty input starts in that state.
        GConverterFlags flags = inLeft == 0 ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS;
        GError *error = nullptr;
        GConverterResult status = g_converter_convert(converter, in, inLeft, buffer, sizeof(buffer), flags, &bytesRead,
                                                      &bytesWritten, &error);
        // On an error the output gathered so far is returned, which may be partial or empty.
        if (error) {
            g_error_free(error);
            break;
        }
        result.append(buffer, bytesWritten);
        in += bytesRead;
        inLeft -= bytesRead;
        // CONVERTED means work may remain, so the loop calls again; FINISHED, FLUSHED or any other
        // status ends it.
        if (status != G_CONVERTER_CONVERTED) {
            break;
        }
    }
    return result;
}

} // namespace

String::String(GUri *uri, bool justPathAndQuery)
{
    assign(uri, justPathAndQuery);
}

String &String::operator=(const char *text)
{
    // A null pointer assigns the empty text.
    std::string::assign(text ? text : "");
    return *this;
}

String &String::operator=(const UniqueGChars<char> &text)
{
    return *this = text.get();
}

String &String::assign(GUri *uri, bool justPathAndQuery)
{
    clear();
    if (!uri) {
        return *this;
    }
    // Components are joined as the URI holds them (encoded or not); the password is never part
    // of the text, also when the URI was parsed without separating it from the user.
    const GUriFlags flags = static_cast<GUriFlags>(g_uri_get_flags(uri) & ~G_URI_FLAGS_HAS_AUTH_PARAMS);
    const char *path = g_uri_get_path(uri);
    if (justPathAndQuery) {
        *this = adopt(g_uri_join(flags, nullptr, nullptr, nullptr, -1, path && *path ? path : "/", g_uri_get_query(uri),
                                 nullptr));
        return *this;
    }
    std::string user;
    const char *userText = g_uri_get_user(uri);
    if (userText) {
        user = userText;
        // Example: a user field "bob:pw" with no separate password keeps "bob"; with no colon,
        // find gives npos and the whole user stays.
        if (!g_uri_get_password(uri)) {
            user = user.substr(0, user.find(':'));
        }
    }
    *this = adopt(g_uri_join_with_user(flags, g_uri_get_scheme(uri), userText ? user.c_str() : nullptr, nullptr,
                                       nullptr, g_uri_get_host(uri), g_uri_get_port(uri), path, g_uri_get_query(uri),
                                       g_uri_get_fragment(uri)));
    return *this;
}

String String::fromSoupURI(GUri *uri, bool justPathAndQuery)
{
    return String(uri, justPathAndQuery);
}

void String::print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    gchar *text = nullptr;
    // g_vasprintf allocates the formatted text, and adopt frees it after copying.
    g_vasprintf(&text, format, args);
    va_end(args);
    *this = adopt(text);
}

String String::printString(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    gchar *text = nullptr;
    g_vasprintf(&text, format, args);
    va_end(args);
    return adopt(text);
}

String String::fromInt32(int value)
{
    return printString("%d", value);
}

String String::fromUInt32(unsigned value)
{
    return printString("%u", value);
}

String String::fromInt64(long long value)
{
    return printString("%lli", value);
}

String String::fromUInt64(unsigned long long value)
{
    return printString("%llu", value);
}

String String::fromOffset(long long value)
{
    return printString("%lli", value);
}

String String::fromSize(unsigned value)
{
    return printString("%u", value);
}

String String::fromPointer(const void *value)
{
    return printString("%p", value);
}

String String::fromDouble(double value)
{
    return printString("%f", value);
}

// The precision goes in through the '*' argument: fromDouble(2.5, 1) gives "2.5", while the
// one-argument form gives "2.500000".
String String::fromDouble(double value, unsigned decimals)
{
    return printString("%.*f", static_cast<int>(decimals), value);
}

int String::toInt32() const
{
    // strtol is 64 bits wide here; the 32-bit target saturated at the int limits.
    long value = std::strtol(c_str(), nullptr, 10);
    // Example: "3000000000" parses to 3000000000 in the wide long and returns INT_MAX.
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

unsigned String::toUInt32() const
{
    // This goes through toInt32, so "-1" gives 4294967295 and "4000000000" gives 2147483647.
    return static_cast<unsigned>(toInt32());
}

gint64 String::toID() const
{
    // Parses in the C locale whatever the process locale is, 64 bits wide.
    return g_ascii_strtoll(c_str(), nullptr, 10);
}

double String::toDouble() const
{
    // Unlike toID, strtod and strtof follow the current locale's decimal point.
    return std::strtod(c_str(), nullptr);
}

float String::toFloat() const
{
    return std::strtof(c_str(), nullptr);
}

bool String::equals(const String &other, bool caseSensitive) const
{
    if (caseSensitive) {
        // The sizes are compared and then memcmp runs, so bytes after an embedded zero count too;
        // compare() stops at the first zero byte because it uses g_strcmp0.
        return size() == other.size() && std::memcmp(data(), other.data(), size()) == 0;
    }
    // Lowering can change byte lengths, so the lowered sizes are the ones compared.
    String a = lowered(*this);
    String b = lowered(other);
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

bool String::startsWith(const String &prefix, bool caseSensitive) const
{
    if (caseSensitive) {
        return startsWithBytes(*this, prefix);
    }
    return startsWithBytes(lowered(*this), lowered(prefix));
}

bool String::endsWith(const String &suffix, bool caseSensitive) const
{
    if (caseSensitive) {
        return endsWithBytes(*this, suffix);
    }
    return endsWithBytes(lowered(*this), lowered(suffix));
}

bool String::contains(const String &needle, bool caseSensitive) const
{
    if (caseSensitive) {
        // find takes needle.c_str(), so the needle counts only up to its first zero byte; an empty
        // needle is always found.
        return find(needle.c_str()) != npos;
    }
    return lowered(*this).find(lowered(needle).c_str()) != npos;
}

bool String::matchRegEx(const String &pattern) const
{
    // Matching is always caseless, and a pattern that does not compile gives false.
    return g_regex_match_simple(pattern.c_str(), c_str(), G_REGEX_CASELESS, G_REGEX_MATCH_DEFAULT);
}

String String::findLineStartingWith(const String &prefix, bool caseSensitive) const
{
    // The stream splits on any whitespace, so this returns the first whitespace-separated word
    // that starts with prefix: "foo bar baz" with "ba" gives "bar".
    std::istringstream stream(*this);
    std::string word;
    while (stream >> word) {
        String candidate(std::move(word));
        if (candidate.startsWith(prefix, caseSensitive)) {
            return candidate;
        }
        word.clear();
    }
    return String();
}

guint32 String::hash() const
{
    // djb2 over signed bytes, as g_str_hash computes it on the target: other programs derive
    // shared-memory keys from this value.
    guint32 h = 5381;
    for (const char *p = c_str(); *p; ++p) {
        // Each byte is sign-extended and the loop stops at the first zero byte. Example: "a" gives
        // 5381 * 33 + 97 = 177670.
        h = h * 33 + static_cast<guint32>(static_cast<gint32>(static_cast<signed char>(*p)));
    }
    return h;
}

UniqueGChars<char> String::canonicalize() const
{
    // GLib's case folding and normalisation walk past the end of a text that is not valid UTF-8
    // (a cut multi-byte sequence), so such bytes become U+FFFD first.
    const char *text = c_str();
    const size_t textLength = std::strlen(text);
    UniqueGChars<char> valid;
    if (!g_utf8_validate(text, static_cast<gssize>(textLength), nullptr)) {
        valid.reset(g_utf8_make_valid(text, static_cast<gssize>(textLength)));
        text = valid.get();
    }
    // Case folding comes before g_strstrip, which trims leading and trailing whitespace within the
    // same buffer.
    UniqueGChars<char> folded(g_utf8_casefold(text, -1));
    g_strstrip(folded.get());

    // Digit runs of up to five digits are padded to five, so that numbers sort by value.
    const size_t length = std::strlen(folded.get());
    std::string padded;
    padded.reserve(6 * (length + 1) + 1);
    std::string run;
    size_t runDigits = 0;
    // A run of one to four digits gets zeros in front to reach five, and longer runs stay as they
    // are: "file7" becomes "file00007" and "file123456" is unchanged.
    auto flushRun = [&]() {
        if (runDigits > 0 && runDigits < 5) {
            padded.append(5 - runDigits, '0');
        }
        padded += run;
        run.clear();
        runDigits = 0;
    };
    const char *p = folded.get();
    const char *end = p + length;
    while (p < end) {
        const char *next = g_utf8_find_next_char(p, end);
        if (!next) {
            next = end;
        }
        gunichar c = g_utf8_get_char_validated(p, next - p);
        // Invalid or partial sequences (-1, -2) count as non-digits; g_unichar_isdigit also
        // accepts decimal digits outside ASCII, and each counts as one digit.
        bool isDigit = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && g_unichar_isdigit(c);
        if (isDigit) {
            run.append(p, next - p);
            ++runDigits;
        } else {
            flushRun();
            padded.append(p, next - p);
        }
        p = next;
    }
    flushRun();
    // NFKC normalisation runs last, on the padded text; the returned holder owns GLib's result.
    return UniqueGChars<char>(g_utf8_normalize(padded.c_str(), -1, G_NORMALIZE_NFKC));
}

int String::compareCanonic(const String &other) const
{
    UniqueGChars<char> a = canonicalize();
    UniqueGChars<char> b = other.canonicalize();
    // Compares canonical forms byte by byte; g_strcmp0 sorts a null result first.
    return g_strcmp0(a.get(), b.get());
}

String String::uri_escape(const String &text)
{
    // No reserved characters are allowed and allow_utf8 is FALSE, so everything but ASCII letters,
    // digits and -._~ is percent-encoded: "a b/c" becomes "a%20b%2Fc".
    return adopt(g_uri_escape_string(text.c_str(), nullptr, FALSE));
}

void String::uri_escape()
{
    *this = uri_escape(*this);
}

String String::getURIEscaped() const
{
    return uri_escape(*this);
}

String String::uri_unescape(const String &text)
{
    // A malformed escape such as "%zz" makes GLib return null, which adopt turns into the empty
    // text.
    return adopt(g_uri_unescape_string(text.c_str(), nullptr));
}

void String::uri_unescape()
{
    *this = uri_unescape(*this);
}

String String::getURIUnescaped() const
{
    return uri_unescape(*this);
}

String String::xml_escape(const String &text)
{
    // The length is passed, so bytes after an embedded zero are escaped too; & < > ' " become
    // entities.
    return adopt(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
}

void String::xml_escape()
{
    *this = xml_escape(*this);
}

String String::getXMLEscaped() const
{
    return xml_escape(*this);
}

String String::escape(const String &text)
{
    // g_strescape writes C escapes for backslash, double quote and control characters and octal
    // for bytes from 0x7f up; unescape reverses this with g_strcompress.
    return adopt(g_strescape(text.c_str(), nullptr));
}

void String::escape()
{
    *this = escape(*this);
}

String String::getEscaped() const
{
    return escape(*this);
}

String String::unescape(const String &text)
{
    return adopt(g_strcompress(text.c_str()));
}

void String::unescape()
{
    *this = unescape(*this);
}

String String::getUnescaped() const
{
    return unescape(*this);
}

String String::md5() const
{
    // The digest covers the text up to its first zero byte and comes as 32 lowercase hex digits.
    return adopt(g_compute_checksum_for_string(G_CHECKSUM_MD5, c_str(), -1));
}

String String::zip() const
{
    // Raw deflate at the default level (-1) with no zlib or gzip header; unzip reads only data in
    // that raw format.
    GZlibCompressor *compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW, -1);
    String result = runConverter(G_CONVERTER(compressor), *this);
    g_object_unref(compressor);
    return result;
}

String String::unzip() const
{
    GZlibDecompressor *decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW);
    String result = runConverter(G_CONVERTER(decompressor), *this);
    g_object_unref(decompressor);
    return result;
}

String String::base64Encode(const String &data, bool padded)
{
    String result = adopt(g_base64_encode(reinterpret_cast<const guchar *>(data.data()), data.size()));
    if (!padded) {
        // Without padding, trailing '=' are cut: "ab" encodes to "YWI=" and becomes "YWI". An
        // empty input stays empty because npos gives size 0.
        size_t last = result.find_last_not_of('=');
        result.resize(last == npos ? 0 : last + 1);
    }
    return result;
}

String String::base64UrlEncode(const String &data, bool padded)
{
    String result = base64Encode(data, padded);
    // The URL-safe alphabet swaps only '+' and '/'; padding follows the padded flag.
    for (char &c : result) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    return result;
}

String String::base64Decode(String data)
{
    // GLib refuses (with a critical) texts shorter than two characters; they decode to nothing.
    if (std::strlen(data.c_str()) < 2) {
        return String();
    }
    gsize length = 0;
    // Decoding runs in place on the copy passed by value; length receives the decoded byte count,
    // which the resize keeps.
    g_base64_decode_inplace(&data[0], &length);
    data.resize(length);
    return data;
}

String String::createHexString(const void *bytes, size_t length, unsigned bytesPerLine)
{
    if (!bytes || length == 0) {
        return String();
    }
    static const char c_digits[] = "0123456789abcdef";
    // A width of 0, or one larger than length, puts all bytes on one line. Example: bytes 1, 2, 3
    // with bytesPerLine 2 give "0x01, 0x02\n0x03".
    const size_t width = bytesPerLine == 0 || bytesPerLine > length ? length : bytesPerLine;
    const auto *in = static_cast<const unsigned char *>(bytes);
    String result;
    // Each byte takes at most six characters: "0x", two digits and a two-character separator.
    result.reserve(length * 6);
    for (size_t i = 0; i < length; ++i) {
        if (i > 0) {
            result += i % width == 0 ? "\n" : ", ";
        }
        result += "0x";
        result += c_digits[in[i] >> 4];
        result += c_digits[in[i] & 0x0f];
    }
    return result;
}

String String::createRandomUuid()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    // Holds the 36 characters of the canonical form plus the terminating zero.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return String(text);
}

String String::demangle(const char *symbol)
{
    if (!symbol) {
        return String();
    }
    int status = 0;
    char *demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    // When demangling fails, the symbol comes back unchanged, so plain C names pass through.
    if (status != 0 || !demangled) {
        std::free(demangled);
        return String(symbol);
    }
    String result(demangled);
    std::free(demangled);
    return result;
}

XmlDocPointer String::toXML() const
{
    if (empty()) {
        return XmlDocPointer();
    }
    xmlDoc *doc = xmlParseDoc(reinterpret_cast<const xmlChar *>(c_str()));
    if (doc) {
        return XmlDocPointer(doc);
    }
    // Not well-formed: take it as ISO-8859-1 and let the recovering parser have a go.
    int inLength = static_cast<int>(size());
    // A Latin-1 byte becomes at most two UTF-8 bytes, so four times the input is ample; on return
    // outLength holds the bytes written, and the extra element makes room for the terminator.
    int outLength = 4 * inLength;
    std::vector<unsigned char> converted(static_cast<size_t>(outLength) + 1, 0);
    if (isolat1ToUTF8(converted.data(), &outLength, reinterpret_cast<const unsigned char *>(data()), &inLength) < 0) {
        return XmlDocPointer();
    }
    converted[static_cast<size_t>(outLength)] = 0;
    // The recovering parser may still fail, which gives an empty pointer.
    return XmlDocPointer(xmlRecoverDoc(converted.data()));
}

void String::strip()
{
    size_t begin = 0;
    // Only ASCII whitespace is trimmed; non-ASCII spaces such as U+00A0 stay.
    while (begin < size() && g_ascii_isspace((*this)[begin])) {
        ++begin;
    }
    size_t end = size();
    while (end > begin && g_ascii_isspace((*this)[end - 1])) {
        --end;
    }
    std::string::assign(substr(begin, end - begin));
}

String String::getStripped() const
{
    String copy(*this);
    copy.strip();
    return copy;
}

void String::replaceNeedle(const String &needle, const String &replacement)
{
    // An empty needle would match at the same position forever when the replacement is empty, so
    // it leaves the text unchanged.
    if (needle.empty()) {
        return;
    }
    size_t position = 0;
    // The search resumes after the inserted text, so the replacement is never searched again: "aa"
    // with needle "a" and replacement "aa" gives "aaaa".
    while ((position = find(needle, position)) != npos) {
        replace(position, needle.size(), replacement);
        position += replacement.size();
    }
}

void String::replaceChars(CharsToReplace which, char replacement)
{
    std::string result;
    result.reserve(size());
    const char *p = data();
    const char *end = p + size();
    while (p < end) {
        const char *next = g_utf8_find_next_char(p, end);
        if (!next) {
            next = end;
        }
        // A byte that does not start valid UTF-8 counts as one character that is neither a
        // control character nor alphanumeric.
        gunichar c = g_utf8_get_char_validated(p, next - p);
        bool valid = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
        if (!valid) {
            // An invalid sequence advances a single byte, so the following bytes are looked at on
            // their own.
            next = p + 1;
        }
        // ControlChars replaces only valid control characters. NonAlphanumericChars replaces all
        // but valid letters and digits, invalid bytes included, and a multi-byte character becomes
        // one replacement byte: "a-b" with '_' gives "a_b".
        bool replace = which == ControlChars ? valid && g_unichar_iscntrl(c) : !(valid && g_unichar_isalnum(c));
        if (replace) {
            result += replacement;
        } else {
            result.append(p, next - p);
        }
        p = next;
    }
    std::string::assign(std::move(result));
}

void String::utf8ToLower()
{
    // GLib's lowering walks past the end of a text that is not valid UTF-8 (a cut multi-byte
    // sequence), so only the valid stretches go to it; other bytes stay as they are.
    std::string result;
    result.reserve(size());
    const char *p = data();
    const char *end = p + size();
    while (p < end) {
        const char *validEnd = nullptr;
        // validEnd marks where valid UTF-8 stops, and an embedded zero byte also stops it; the
        // byte there is copied unchanged and the scan goes on after it.
        g_utf8_validate_len(p, static_cast<gsize>(end - p), &validEnd);
        if (validEnd > p) {
            UniqueGChars<char> lowered(g_utf8_strdown(p, validEnd - p));
            result += lowered.get();
            p = validEnd;
        }
        if (p < end) {
            result += *p++;
        }
    }
    std::string::assign(std::move(result));
}

String String::getCapitalized() const
{
    std::string result;
    result.reserve(size());
    const char *p = c_str();
    bool first = true;
    bool previousLowered = false;
    gunichar previous = 0;
    while (*p) {
        // Each character is checked against the rest of the text; an invalid byte is copied alone
        // and resets the state, so the character after it is lowered.
        gunichar c = g_utf8_get_char_validated(p, -1);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // Not UTF-8: copied unchanged.
            result += *p++;
            previousLowered = false;
            previous = 0;
            first = false;
            continue;
        }
        // A character is raised when it is first, or when the one before it was a space, '-' or
        // '/' that was lowered: "hello-world x" gives "Hello-World X", but "a  b" gives "A  b".
        bool upper = first || (previousLowered && (previous == ' ' || previous == '-' || previous == '/'));
        gunichar out = upper ? g_unichar_toupper(c) : g_unichar_tolower(c);
        char encoded[6];
        // Six bytes hold any encoded character; g_unichar_to_utf8 returns how many it wrote.
        result.append(encoded, g_unichar_to_utf8(out, encoded));
        previousLowered = !upper;
        previous = c;
        first = false;
        p = g_utf8_next_char(p);
    }
    return String(std::move(result));
}

void String::makeUTF8()
{
    // Valid UTF-8 stays as it is; anything else is read as Latin-1, and if that conversion fails
    // the text is left unchanged.
    if (g_utf8_validate(data(), static_cast<gssize>(size()), nullptr)) {
        return;
    }
    gsize written = 0;
    gchar *converted = g_convert_with_fallback(data(), static_cast<gssize>(size()), "UTF-8", "latin1", "?", nullptr,
                                               &written, nullptr);
    if (converted) {
        std::string::assign(converted, written);
        g_free(converted);
    }
}

String String::toUTF8() const
{
    String copy(*this);
    copy.makeUTF8();
    return copy;
}

void String::utf8Truncate(size_t characters)
{
    const char *p = data();
    const char *end = p + size();
    size_t count = 0;
    // Each step moves to the next byte that is not a UTF-8 continuation byte. Example: "héllo" cut
    // to 2 characters keeps "hé", which is three bytes.
    while (p < end && count < characters) {
        const char *next = g_utf8_find_next_char(p, end);
        p = next ? next : end;
        ++count;
    }
    // Texts with no more characters than the limit are unchanged.
    if (p < end) {
        resize(static_cast<size_t>(p - data()));
    }
}

bool String::split(const String &separator, std::vector<String> &out) const
{
    out.clear();
    // g_strsplit stops at the first zero byte; "a,,b" split on "," gives "a", "", "b", an empty
    // text gives no pieces and false, and an empty separator makes GLib return null, which leaves
    // out empty as well.
    gchar **pieces = g_strsplit(c_str(), separator.c_str(), 0);
    for (gchar **piece = pieces; piece && *piece; ++piece) {
        out.emplace_back(*piece);
    }
    g_strfreev(pieces);
    return !out.empty();
}

std::vector<String> String::split(const String &separator) const
{
    std::vector<String> out;
    split(separator, out);
    return out;
}

void String::splitIntoPathAndFilename(String &path, String &filename) const
{
    // Examples: "/a/b.txt" gives "/a" and "b.txt", "/x" gives "/" and "x", and "name" gives an
    // empty path and "name".
    size_t slash = rfind('/');
    if (slash == npos) {
        path.clear();
        filename = *this;
        return;
    }
    // Working from a copy keeps the result right when path or filename is this same object.
    String whole(*this);
    path = slash == 0 ? String("/") : String(whole.substr(0, slash));
    filename = whole.substr(slash + 1);
}

String String::createURLParameters(const std::map<String, String> &parameters)
{
    // Keys are escaped as well as values: a key holding "&" or "=" must not add a parameter.
    String result;
    bool first = true;
    // The map iterates in key order, so {"b": "1", "a": "x y"} gives "a=x%20y&b=1".
    for (const auto &entry : parameters) {
        if (!first) {
            result += "&";
        }
        first = false;
        result += uri_escape(entry.first);
        result += "=";
        result += uri_escape(entry.second);
    }
    return result;
}

} // namespace Tools
} // namespace Morvex
