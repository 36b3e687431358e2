#pragma once

// The request owner for the maker's backend: it adds the device's identity headers, and honours
// the backend's "X-MinimumRetryIntervalMS": until that wait is over no request for the same
// resource (the URI without its query) leaves the device. retrieveURL sends it later by itself;
// retrieveURLWithoutAutomaticRetry tells the caller until when it is blocked.

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Http.h>

#include <glib.h>

#include <map>
#include <memory>
#include <utility>

namespace Morvex
{
namespace Tools
{

class Http::SonaveraBackendListener : public Http::Listener
{
public:
    struct RetrieveResult {
        bool started = false;
        // Monotonic microseconds (g_get_monotonic_time) until which the resource is blocked; 0
        // when the request was not blocked.
        gint64 blockedUntil = 0;
    };

    // The internal form also names the job whose reply set the block.
    struct AddHeadersResult : RetrieveResult {
        int blockingJobId = 0;
    };

    SonaveraBackendListener() = default;
    ~SonaveraBackendListener() override;

    // True when the request was sent or a retry after the wait was scheduled.
    bool retrieveURL(const String &method, const String &uri, const DocumentCallback &callback,
                     const String &body = String(), const HeaderList &headers = HeaderList(),
                     const String &contentType = String());
    RetrieveResult retrieveURLWithoutAutomaticRetry(const String &method, const String &uri,
                                                    const DocumentCallback &callback, const String &body = String(),
                                                    const HeaderList &headers = HeaderList(),
                                                    const String &contentType = String());
    AddHeadersResult addHeadersAndRetrieveURL(const String &method, const String &uri, const DocumentCallback &callback,
                                              const String &body, const HeaderList &headers, const String &contentType);

    // The resource a request is blocked by: the URI without its query.
    static String getBlockKey(const String &uri);
    // The requester's headers followed by the identity headers it does not send itself (names
    // compared byte for byte).
    static HeaderList completeHeaders(const HeaderList &headers);
    // The "X-TestScope" value: "unit-test" under GLib's test framework, "virtual-device" on a
    // virtualised device, else empty (no header).
    static String getTestScope();

    // Scheduled retries that have not yet run.
    size_t getPendingRetryCount() const { return m_retryTimers.size(); }

    static constexpr const char *c_retryIntervalHeader = "X-MinimumRetryIntervalMS";

private:
    // One timer per scheduled request, so that several requests waiting on one block all go out.
    std::map<unsigned, std::unique_ptr<Expiration>> m_retryTimers;
    unsigned m_nextRetryId = 1;
};

} // namespace Tools
} // namespace Morvex
