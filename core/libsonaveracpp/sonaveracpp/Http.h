#pragma once

// The process-wide HTTP client: two shared libsoup sessions, asynchronous retrieval jobs with
// joining of identical pending requests, a small document cache, cancellation, the
// Accept-Language parser, request owners (Listener) and typed requests (invoke).
//
// Everything runs on the main loop: replies, deliveries and cancellations call back on the main
// thread with the client's recursive mutex held, so callbacks may start or cancel requests.

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/SlotBase.h>
#include <sonaveracpp/String.h>

#include <glib.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessageHeaders SoupMessageHeaders;
typedef struct _SoupLogger SoupLogger;

namespace Morvex
{
namespace Tools
{

class Http
{
public:
    using Header = std::pair<String, String>;
    using HeaderList = std::vector<Header>;

    // The result of one request, shared by the job, the cache and every requester.
    class WebDocument
    {
    public:
        // Media type of the response's Content-Type, without parameters; empty when there was none.
        String contentType;
        // Wall-clock second at which the document leaves the cache; 0 while it was never cached.
        time_t expiresAt = 0;
        // HTTP status, or a transport status below 100 (see TransportStatus); 0 before any answer.
        int status = 0;
        // The requested URI, query included.
        String uri;
        // The cache's use stamp.
        unsigned usageOrder = 0;
        // What the requester passed (not the headers the client adds itself).
        HeaderList requestHeaders;
        String requestBody;
        // The response body as the session decoded it.
        String content;
        // Parsed content, filled by getContentAsXml(true).
        XmlDocPointer xml;
        // Response headers in the order the server sent them.
        HeaderList headers;

        const String &getContent() const { return content; }
        const HeaderList &getHeaders() const { return headers; }
        // The value of the first response header with exactly this name (case matters), or an
        // empty text.
        const String &getHeader(const String &name) const;
        // The content as an XML document (empty when it does not parse). With keep the first parse
        // is stored and returned again; without it the content is parsed anew every time.
        XmlDocPointer getContentAsXml(bool keep);
    };

    using DocumentPointer = std::shared_ptr<WebDocument>;
    using RetrieveCallback = std::function<void(DocumentPointer document, int jobId)>;
    using DocumentCallback = std::function<void(DocumentPointer document)>;

    // One requester waiting on a job.
    struct RetrieveParasite {
        RetrieveCallback callback;
        int cacheSeconds = 0;
        int jobId = 0;
    };

    class AsyncRetrieveJob;
    // Requests to the maker's backend (SonaveraBackendListener.h).
    class SonaveraBackendListener;

    // Statuses below 100 that stand for transport failures, as the error codes of typed requests
    // expose them.
    enum TransportStatus : int {
        StatusCancelled = 1,
        StatusCantResolve = 2,
        StatusCantConnect = 4,
        StatusTlsFailed = 6,
        // Also a request that passed its deadline.
        StatusIoError = 7,
        // A typed request whose reply body passed its size limit.
        StatusTooLarge = 8,
    };

    // SONAVERA_DEBUG_HTTP levels.
    enum LogLevel : int { LogNone = 0, LogMinimal = 1, LogHeaders = 2, LogBody = 3 };

    static constexpr const char *c_defaultUserAgent = "Sonavera-Device";
    static constexpr const char *c_debugEnvironmentVariable = "SONAVERA_DEBUG_HTTP";
    static constexpr int c_logBodyLimit = 100;
    static constexpr size_t c_maxCachedDocuments = 100;
    // Accept-Language texts come from network peers: the parse cache is dropped whole at this size.
    static constexpr size_t c_maxCachedLanguageHeaders = 64;
    // What stands in logs for a credential.
    static constexpr const char *c_logMask = "***";
    // Every request ends within this many seconds unless its caller gives a time of its own: the
    // session's time-out only bounds each wait for the peer, so a peer sending a byte now and then
    // would keep a request alive for ever.
    static constexpr int c_requestTimeoutSeconds = 30;
    // The most a typed request takes of a reply body: the documents they read are small.
    static constexpr int c_typedRequestMaxLength = 1024 * 1024;

    // The client's recursive lock: guards its jobs, its cache and the tables of code built on it
    // (such as the backend's wait table). Requesters' callbacks run with it held.
    static std::recursive_mutex &getMutex();

    // ---- sessions and logging ----

    // The verifying session when sslStrict is set, else the accepting one (which takes any server
    // certificate). Both are created on first use and kept for the life of the process.
    static SoupSession *getSession(bool sslStrict);
    static SoupSession *getSslStrictSession();

    // "minimal" 1, "headers" 2, "body" 3 (ASCII case ignored); null or anything else 0.
    static int parseLogLevel(const char *text);
    // The level SONAVERA_DEBUG_HTTP asks for.
    static int getLogLevel();
    // Adds a libsoup logger of the SONAVERA_DEBUG_HTTP level (none for level 0) to the session.
    static void addLogger(SoupSession *session);
    // A libsoup logger of that level, with the 100-byte body limit, that writes masked lines to
    // standard output; null for level 0. The caller owns the reference.
    static SoupLogger *createLogger(int level);

    // Log masking: credentials never reach a log. Secret headers are Authorization,
    // Proxy-Authorization, Cookie, Set-Cookie, X-DeviceSecret, X-Sact and X-AuthKey (names
    // compared ignoring ASCII case); their values become the mask. In URIs the password and every
    // query value are masked.
    static bool isSecretHeader(const String &name);
    static String maskHeaderValue(const String &name, const String &value);
    static String maskQuery(const String &query);
    static String maskUri(const String &uri);
    // One line of libsoup's logger: a request line has its query masked, a "Name: value" header
    // line its value when the header is secret (and its query values when it carries a URI).
    static String maskLogLine(const String &line);

    // "Sonavera-Device/" and the firmware version, or "Sonavera-Device" without a version.
    static String getUserAgent();

    // The transport status a libsoup or GIO error stands for.
    static int statusFromError(const GError *error);

    // ---- requests ----

    // Starts a request; returns its job id (above 0), or 0 when no message could be made (no
    // callback then). maxLength -1 means no limit; cacheSeconds 0 no caching. The callback gets
    // the shared document and this request's job id, on the main loop. A request still running
    // timeoutSeconds after it was sent (0: never) stops and is delivered with StatusIoError; a
    // request that joins a pending one shares that one's deadline.
    static int retrieveURLAsync(const String &method, const String &uri, const RetrieveCallback &callback,
                                int maxLength = -1, int cacheSeconds = 0, const String &body = String(),
                                const HeaderList &headers = HeaderList(), const String &contentType = String(),
                                bool sslStrict = false, int timeoutSeconds = c_requestTimeoutSeconds);
    // The same with "POST" when the body is not empty, else "GET".
    static int retrieveURLAsync(const String &uri, const RetrieveCallback &callback, int maxLength = -1,
                                int cacheSeconds = 0, const String &body = String(),
                                const HeaderList &headers = HeaderList(), const String &contentType = String(),
                                bool sslStrict = false, int timeoutSeconds = c_requestTimeoutSeconds);

    // Calls back the requester with this id (any requester for -1) with the document as it is now
    // and drops it; the network request stops once nobody waits for it. False when no requester
    // had the id.
    static bool cancelRetrievingURL(int jobId);
    // Cancels every request the given thread started (main thread only).
    static void cancelMessagesForThread(GThread *thread);
    // Cancels everything: running requests are delivered with status 1, cached deliveries are
    // dropped without a callback, and idle connections close (main thread only).
    static void shutdownAllConnections();

    // ---- Accept-Language ----

    // The languages of an Accept-Language header in quality order, cut at their first "-",
    // without "*" and later duplicates. The reference stays valid until the next call: callers
    // keep a copy. Main thread only.
    static const std::list<String> &parseAcceptedLanguages(const String &header);
    // The request's Accept-Language header parsed, or an empty list when there is none.
    static const std::list<String> &parseAcceptedLanguages(SoupMessageHeaders *headers);

    // ---- typed requests ----

    struct RequestInfo {
        RequestInfo(String host_, String path_) : host(std::move(host_)), path(std::move(path_)) {}

        String host;
        // Begins with "/".
        String path;
        // An interned text.
        const char *method = g_intern_static_string("GET");
        int port = 0;
        // https when set.
        bool secure = false;
        HeaderList headers;
        String body;
        // Without the "?".
        String query;
        // A reply body longer than this many bytes ends the request with StatusTooLarge; -1: no limit.
        int maxLength = c_typedRequestMaxLength;
        // The request ends with StatusIoError when it has not finished this many seconds after it
        // was sent; 0: never.
        int timeoutSeconds = c_requestTimeoutSeconds;

        RequestInfo &setMethod(const char *value);
        RequestInfo &setPort(int value);
        RequestInfo &setSecure(bool value);
        RequestInfo &addHeader(const String &name, const String &value);
        RequestInfo &setBody(const String &value);
        RequestInfo &setQuery(const String &value);
        RequestInfo &setMaxLength(int value);
        RequestInfo &setTimeout(int seconds);

        // "http(s)://host:port/path[?query]"; the port is always written.
        String getURL() const;
    };

    // A request whose reply is converted into T, which is default-constructible and constructible
    // from the reply text (String const&).
    template <typename T> struct RequestObject : RequestInfo {
        using ResultType = T;
        RequestObject(String host_, String path_) : RequestInfo(std::move(host_), std::move(path_)) {}

        RequestObject &setMethod(const char *value)
        {
            return static_cast<RequestObject &>(RequestInfo::setMethod(value));
        }
        RequestObject &setPort(int value) { return static_cast<RequestObject &>(RequestInfo::setPort(value)); }
        RequestObject &setSecure(bool value) { return static_cast<RequestObject &>(RequestInfo::setSecure(value)); }
        RequestObject &addHeader(const String &name, const String &value)
        {
            return static_cast<RequestObject &>(RequestInfo::addHeader(name, value));
        }
        RequestObject &setBody(const String &value)
        {
            return static_cast<RequestObject &>(RequestInfo::setBody(value));
        }
        RequestObject &setQuery(const String &value)
        {
            return static_cast<RequestObject &>(RequestInfo::setQuery(value));
        }
        RequestObject &setMaxLength(int value)
        {
            return static_cast<RequestObject &>(RequestInfo::setMaxLength(value));
        }
        RequestObject &setTimeout(int seconds)
        {
            return static_cast<RequestObject &>(RequestInfo::setTimeout(seconds));
        }
    };

    // Sends the request on the accepting session, which does not verify the server's
    // certificate: its callers are the device-to-device API and the local set-up API, whose
    // peers have self-signed certificates. Requests carrying secrets to outside hosts go through
    // retrieveURLAsync with the verifying session instead.
    // The request ends at its deadline (status StatusIoError) or once the reply body passes its
    // size limit (status StatusTooLarge, no content), whichever comes first.
    // The callback gets the document once; dropping the last copy of the Connection before that
    // cancels the request without a callback. A request that cannot be started gives a
    // Connection that is not connected and never calls back.
    static Connection invokeImpl(const RequestInfo &info, const DocumentCallback &callback);

    // invokeImpl, then: status 200..299 calls callback(error code 0 of the system category, T
    // built from the content), or EINVAL of the generic category with T() when building T
    // throws; status 1 (cancelled) calls nothing; any other status calls back with that status as
    // an error code of the system category and T(). A request that cannot be started calls back
    // with EINVAL (generic category) and T() from the main loop, unless the Connection is dropped
    // first.
    template <typename T, typename F> static Connection invoke(const RequestObject<T> &request, F callback)
    {
        auto onDocument = [callback](DocumentPointer document) mutable {
            const int status = document ? document->status : 0;
            if (status == StatusCancelled) {
                return;
            }
            if (status >= 200 && status <= 299) {
                std::unique_ptr<T> result;
                try {
                    result = std::make_unique<T>(document->getContent());
                } catch (const std::exception &) {
                }
                if (result) {
                    callback(std::error_code(0, std::system_category()), static_cast<const T &>(*result));
                } else {
                    callback(std::error_code(EINVAL, std::generic_category()), static_cast<const T &>(T()));
                }
                return;
            }
            callback(std::error_code(status, std::system_category()), static_cast<const T &>(T()));
        };
        auto onNotStarted = [callback]() mutable {
            callback(std::error_code(EINVAL, std::generic_category()), static_cast<const T &>(T()));
        };
        return invokeWithStartFailure(request, onDocument, onNotStarted);
    }

    // ---- request owners ----

    // Base of every object that owns requests: records their job ids, hands each reply to the
    // owner through onRequestReturned, and cancels what is still pending, without calling back,
    // when it is destroyed. A plain Listener (no derived class, also while the derived part is
    // being destroyed) starts nothing.
    class Listener
    {
    public:
        Listener() = default;
        virtual ~Listener();
        Listener(const Listener &) = delete;
        Listener &operator=(const Listener &) = delete;

        bool retrieveURL(const String &method, const String &uri, const DocumentCallback &callback, int maxLength = -1,
                         int cacheSeconds = 0, const String &body = String(), const HeaderList &headers = HeaderList(),
                         const String &contentType = String(), bool sslStrict = false);
        // "POST" when the body is not empty, else "GET".
        bool retrieveURL(const String &uri, const DocumentCallback &callback, int maxLength = -1, int cacheSeconds = 0,
                         const String &body = String(), const HeaderList &headers = HeaderList(),
                         const String &contentType = String(), bool sslStrict = false);
        // The step both retrieveURL forms end in.
        bool doRetrieveURL(const String &method, const String &uri, int maxLength, int cacheSeconds, const String &body,
                           const HeaderList &headers, const String &contentType, const RetrieveCallback &callback,
                           bool sslStrict);

        virtual void onRequestReturned(const DocumentCallback &callback, DocumentPointer document, int jobId);
        void cancelJobs();
        bool areJobsPending() const { return !m_pendingJobs.empty(); }

    private:
        bool isPlainListener() const;

        std::set<int> m_pendingJobs;
    };

private:
    static Connection invokeWithStartFailure(const RequestInfo &info, const DocumentCallback &callback,
                                             const std::function<void()> &onNotStarted);
};

} // namespace Tools
} // namespace Morvex
