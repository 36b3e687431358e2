// Request heads as a client sends them, through libsoup's parser and the server guard's judgement
// of their framing. A head the guard lets through must be read by libsoup as a strict reader of it
// reads it: chunked when it names a coding, the length its digits give when it has one, no body
// otherwise. Anything else would let a proxy in front of the server and the server disagree on
// where the body ends. (A head whose framing libsoup cannot read at all it refuses itself, before
// the guard sees it, and reads no body.)
//
// Input: the head, request line and header fields, as the bytes of a connection would carry it.
#include "sonavera/systems/sonavera_server_guard_private.h"

#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// The first element of a list of lengths as digits; false when it has more than fit in 64 bits.
bool firstLength(const char *lengths, guint64 *value)
{
    std::string first(lengths, strcspn(lengths, ","));
    first.erase(0, first.find_first_not_of(" \t"));
    first.erase(first.find_last_not_of(" \t") + 1);
    first.erase(0, std::min(first.find_first_not_of('0'), first.size() - 1));
    if (first.size() > 19 || (first.size() == 19 && first > "1844674407370955161")) {
        return false;
    }
    *value = g_ascii_strtoull(first.c_str(), nullptr, 10);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    const std::string head(reinterpret_cast<const char *>(data), size);
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    char *method = nullptr;
    char *path = nullptr;
    SoupHTTPVersion version = SOUP_HTTP_1_1;
    const guint status =
        soup_headers_parse_request(head.c_str(), static_cast<int>(head.size()), headers, &method, &path, &version);
    const SoupEncoding encoding =
        status == SOUP_STATUS_OK ? soup_message_headers_get_encoding(headers) : SOUP_ENCODING_UNRECOGNIZED;
    if (encoding != SOUP_ENCODING_UNRECOGNIZED && sonavera_server_guard_framing_is_clear(headers, version)) {
        const char *codings = soup_message_headers_get_list(headers, "Transfer-Encoding");
        const char *lengths = soup_message_headers_get_list(headers, "Content-Length");
        guint64 length = 0;
        if (codings) {
            if (encoding != SOUP_ENCODING_CHUNKED || version == SOUP_HTTP_1_0 || lengths) {
                abort();
            }
        } else if (lengths) {
            if (encoding != SOUP_ENCODING_CONTENT_LENGTH) {
                abort();
            }
            if (firstLength(lengths, &length) &&
                static_cast<guint64>(soup_message_headers_get_content_length(headers)) != length) {
                abort();
            }
        } else if (encoding != SOUP_ENCODING_NONE) {
            abort();
        }
    }
    g_free(method);
    g_free(path);
    soup_message_headers_unref(headers);
    return 0;
}
