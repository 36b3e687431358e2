/*
 * Sends requests to the maker's backend with identity headers added, and keeps one process-wide
 * table of block deadlines keyed by the URI without its query. Every reply with a non-zero retry
 * interval writes a deadline before the caller's callback runs. addHeadersAndRetrieveURL refuses
 * requests whose key is still inside its deadline, and retrieveURL turns such a refusal into a
 * one-shot Expiration that calls it again once the wait is over. The table is shared by all
 * listeners and is guarded by the HTTP client's recursive mutex.
 */
#include <sonaveracpp/SonaveraBackendListener.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace Morvex
{
namespace Tools
{

namespace
{

// blockedUntil is in monotonic microseconds; jobId names the job whose reply set the block.
struct Block {
    gint64 blockedUntil;
    int jobId;
};

// Resources the backend asked us to leave alone, by block key; guarded by the HTTP client's lock.
std::map<String, Block> &blockTable()
{
    // Allocated once and never freed, so the table survives static destruction at exit.
    static auto *s_table = new std::map<String, Block>;
    return *s_table;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// The wait a reply asks for, in milliseconds; 0 when it asks for none or the value does not read.
gint64 retryIntervalOf(const Http::WebDocument &document)
{
    const String &value = document.getHeader(Http::SonaveraBackendListener::c_retryIntervalHeader);
    if (value.empty()) {
        return 0;
    }
    // Parsing stops at the first non-digit, so "500ms" reads as 500, while text with no leading
    // number leaves end at the start and counts as no wait.
    char *end = nullptr;
    const gint64 interval = g_ascii_strtoll(value.c_str(), &end, 10);
    return end == value.c_str() ? 0 : interval;
}

// now + milliseconds in microseconds, computed in 64 bits and saturated.
gint64 deadlineAfter(gint64 now, gint64 milliseconds)
{
    // Clamping to plus or minus G_MAXINT64 / 1000 keeps the multiplication by 1000 from
    // overflowing. For example, an enormous header value becomes about 292,000 years of
    // milliseconds, and the sum then saturates at G_MAXINT64.
    constexpr gint64 c_max = G_MAXINT64 / 1000;
    const gint64 clamped = std::max(-c_max, std::min(milliseconds, c_max));
    const gint64 offset = clamped * 1000;
    if (offset > 0 && now > G_MAXINT64 - offset) {
        return G_MAXINT64;
    }
    return now + offset;
}

void noteRetryInterval(const String &blockKey, const Http::WebDocument &document, int jobId)
{
    const gint64 interval = retryIntervalOf(document);
    // A negative wait still writes an entry, but its deadline has already passed, so the next
    // request simply erases it.
    if (interval == 0) {
        return;
    }
    Lock lock(Http::getMutex());
    // A newer reply overwrites the entry for the same key, even when its wait is shorter than the
    // one in force.
    blockTable()[blockKey] = Block{deadlineAfter(g_get_monotonic_time(), interval), jobId};
}

} // namespace

Http::SonaveraBackendListener::~SonaveraBackendListener()
{
    // Pending retries never run; the Listener's destructor then cancels what is in flight.
    m_retryTimers.clear();
}

String Http::SonaveraBackendListener::getBlockKey(const String &uri)
{
    // A URI that does not parse becomes its own key and blocks only requests for that exact text.
    GUri *parsed = g_uri_parse(uri.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!parsed) {
        return uri;
    }
    // Only the query is dropped; a fragment or user information stays part of the key.
    GUri *withoutQuery = soup_uri_copy(parsed, SOUP_URI_QUERY, nullptr, SOUP_URI_NONE);
    char *text = g_uri_to_string(withoutQuery);
    String key(text);
    g_free(text);
    g_uri_unref(withoutQuery);
    g_uri_unref(parsed);
    return key;
}

String Http::SonaveraBackendListener::getTestScope()
{
    if (g_test_initialized()) {
        return "unit-test";
    }
    if (Hardware::isRunningVirtualised()) {
        return "virtual-device";
    }
    return String();
}

Http::HeaderList Http::SonaveraBackendListener::completeHeaders(const HeaderList &headers)
{
    HeaderList complete = headers;
    auto add = [&](const char *name, const String &value) {
        const bool present =
            std::any_of(headers.begin(), headers.end(), [name](const Header &header) { return header.first == name; });
        if (!present) {
            complete.emplace_back(name, value);
        }
    };
    add("X-SystemId", Hardware::getSystemId());
    add("X-DeviceId", Hardware::getDeviceId());
    add("X-FirmwareVersion", Hardware::getFirmwareVersion());
    add("X-Model", Hardware::getModel());
    add("User-Agent", Hardware::getUserAgent());
    const String testScope = getTestScope();
    if (!testScope.empty()) {
        add("X-TestScope", testScope);
    }
    return complete;
}

Http::SonaveraBackendListener::AddHeadersResult
Http::SonaveraBackendListener::addHeadersAndRetrieveURL(const String &method, const String &uri,
                                                        const DocumentCallback &callback, const String &body,
                                                        const HeaderList &headers, const String &contentType)
{
    AddHeadersResult result;
    // Computed once, so that the block check and the reply handler use the same key.
    const String blockKey = getBlockKey(uri);
    {
        Lock lock(getMutex());
        auto it = blockTable().find(blockKey);
        if (it != blockTable().end()) {
            // An expired entry is erased by the next request for its key, so the table keeps at
            // most one entry per key.
            if (g_get_monotonic_time() < it->second.blockedUntil) {
                result.blockedUntil = it->second.blockedUntil;
                result.blockingJobId = it->second.jobId;
                return result;
            }
            blockTable().erase(it);
        }
    }

    // The retry interval is recorded before the callback runs, so a callback that re-requests at
    // once is already blocked.
    auto onReply = [this, blockKey, callback](DocumentPointer document, int jobId) {
        if (document) {
            noteRetryInterval(blockKey, *document, jobId);
        }
        onRequestReturned(callback, document, jobId);
    };
    // The backend's identity checks only mean something over a verified connection; GLib test
    // programs talk to local stand-ins.
    const bool sslStrict = !g_test_initialized();
    result.started = doRetrieveURL(method, uri, -1, 0, body, completeHeaders(headers), contentType, onReply, sslStrict);
    return result;
}

Http::SonaveraBackendListener::RetrieveResult
Http::SonaveraBackendListener::retrieveURLWithoutAutomaticRetry(const String &method, const String &uri,
                                                                const DocumentCallback &callback, const String &body,
                                                                const HeaderList &headers, const String &contentType)
{
    const AddHeadersResult result = addHeadersAndRetrieveURL(method, uri, callback, body, headers, contentType);
    return RetrieveResult{result.started, result.blockedUntil};
}

bool Http::SonaveraBackendListener::retrieveURL(const String &method, const String &uri,
                                                const DocumentCallback &callback, const String &body,
                                                const HeaderList &headers, const String &contentType)
{
    const AddHeadersResult result = addHeadersAndRetrieveURL(method, uri, callback, body, headers, contentType);
    if (result.started) {
        return true;
    }
    // Neither started nor blocked means doRetrieveURL refused the request, and nothing is retried.
    if (result.blockedUntil == 0) {
        return false;
    }
    // 64-bit arithmetic: long waits do not wrap into short ones.
    const gint64 delayMs = (result.blockedUntil - g_get_monotonic_time()) / 1000 + 1;
    // The delay rounds up by one millisecond: with 1,500 µs left it is 1 + 1 = 2 ms, so the retry
    // lands after the deadline instead of being blocked again.
    trace(Tracer::Info, "SonaveraBackendListener: backend told us to wait before next request to", Http::maskUri(uri),
          "- will try again in", delayMs, "ms");
    // Each blocked request keeps its own timer: two requests held back by one reply both go out.
    const unsigned retryId = m_nextRetryId++;
    // The timer fires once, and the retry passes through retrieveURL again, so a fresh block
    // schedules a fresh timer.
    auto timer = std::make_unique<Expiration>(Expiration::OneShot);
    *timer = [this, retryId, method, uri, callback, body, headers, contentType]() {
        // Destroying the running timer is allowed: Expiration runs a copy of this callback.
        m_retryTimers.erase(retryId);
        // Erasing the entry first keeps getPendingRetryCount exact; the retry's own result is
        // reported nowhere.
        retrieveURL(method, uri, callback, body, headers, contentType);
    };
    timer->refresh(std::chrono::milliseconds(delayMs));
    m_retryTimers[retryId] = std::move(timer);
    // True here means the retry is scheduled, not that the request was sent.
    return true;
}

} // namespace Tools
} // namespace Morvex
