// Request owners (Http::Listener) and typed requests (Http::invokeImpl, Http::invoke).

#include <sonaveracpp/Http.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <climits>
#include <typeinfo>

namespace Morvex
{
namespace Tools
{

namespace
{

// The slot a typed request's Connection owns: connected while the reply (or the report that the
// request could not be started) is still to come. Dropping it first cancels without a callback.
class InvocationSlot : public Detail::SlotBase
{
public:
    ~InvocationSlot() override
    {
        // Removes a pending not-started report so it cannot fire for a slot that no longer exists.
        if (m_idleSource != 0) {
            g_source_remove(m_idleSource);
        }
        if (m_jobId != 0 && m_callback) {
            // Both fields are cleared before cancelling, so the slot already reads as disconnected
            // while the cancellation runs.
            const int jobId = m_jobId;
            m_jobId = 0;
            m_callback = nullptr;
            // The requester's callback holds this slot weakly, and it is expiring: nothing is called.
            Http::cancelRetrievingURL(jobId);
        }
    }

    // Connected while either the reply or the not-started report is still to come.
    bool isConnected() const override { return (m_jobId != 0 && m_callback) || m_idleSource != 0; }

    Http::DocumentCallback m_callback;
    int m_jobId = 0;
    std::function<void()> m_onNotStarted;
    guint m_idleSource = 0;
};

// What a typed request delivers for a reply body above its limit: the answer's headers, no content.
Http::DocumentPointer refusedAsTooLarge(const Http::WebDocument &document, int maxLength)
{
    trace(Tracer::Notice, "Http: reply larger than", maxLength, "bytes for", Http::maskUri(document.uri));
    // A fresh document with empty content. The URI, request headers, request body, reply headers
    // and content type are copied over, and the status is StatusTooLarge.
    auto refused = std::make_shared<Http::WebDocument>();
    refused->uri = document.uri;
    refused->requestHeaders = document.requestHeaders;
    refused->requestBody = document.requestBody;
    refused->headers = document.headers;
    refused->contentType = document.contentType;
    refused->status = Http::StatusTooLarge;
    return refused;
}

gboolean reportNotStarted(gpointer data)
{
    const std::shared_ptr<InvocationSlot> slot = static_cast<std::weak_ptr<InvocationSlot> *>(data)->lock();
    // The Connection is gone, so there is no one to report to.
    if (!slot) {
        return G_SOURCE_REMOVE;
    }
    slot->m_idleSource = 0;
    std::function<void()> report;
    // Taken out of the slot so the report runs at most once.
    report.swap(slot->m_onNotStarted);
    if (report) {
        invokeCatching("Http::invoke", report);
    }
    return G_SOURCE_REMOVE;
}

void deleteWeakSlot(gpointer data)
{
    // The idle source's destroy notify frees the heap weak_ptr however the source ends, whether it
    // runs or is removed.
    delete static_cast<std::weak_ptr<InvocationSlot> *>(data);
}

} // namespace

// ---- RequestInfo ----

Http::RequestInfo &Http::RequestInfo::setMethod(const char *value)
{
    // Interned, so the stored pointer stays valid for the life of the program whatever the caller
    // passed.
    method = g_intern_string(value);
    return *this;
}

Http::RequestInfo &Http::RequestInfo::setPort(int value)
{
    port = value;
    return *this;
}

Http::RequestInfo &Http::RequestInfo::setSecure(bool value)
{
    secure = value;
    return *this;
}

Http::RequestInfo &Http::RequestInfo::addHeader(const String &name, const String &value)
{
    headers.emplace_back(name, value);
    return *this;
}

Http::RequestInfo &Http::RequestInfo::setBody(const String &value)
{
    body = value;
    return *this;
}

Http::RequestInfo &Http::RequestInfo::setQuery(const String &value)
{
    query = value;
    return *this;
}

Http::RequestInfo &Http::RequestInfo::setMaxLength(int value)
{
    // Any negative value becomes -1, the "no limit" that passes unchanged through readLimit below.
    maxLength = value < 0 ? -1 : value;
    return *this;
}

Http::RequestInfo &Http::RequestInfo::setTimeout(int seconds)
{
    // Negative values become 0, which the job reads as no deadline.
    timeoutSeconds = std::max(seconds, 0);
    return *this;
}

String Http::RequestInfo::getURL() const
{
    String url = buildString(secure ? "https" : "http", "://", host, ":", port, path);
    if (!query.empty()) {
        url += "?";
        url += query;
    }
    return url;
}

// ---- typed requests ----

Connection Http::invokeImpl(const RequestInfo &info, const DocumentCallback &callback)
{
    return invokeWithStartFailure(info, callback, std::function<void()>());
}

Connection Http::invokeWithStartFailure(const RequestInfo &info, const DocumentCallback &callback,
                                        const std::function<void()> &onNotStarted)
{
    auto slot = std::make_shared<InvocationSlot>();
    slot->m_callback = callback;
    const std::weak_ptr<InvocationSlot> weakSlot = slot;
    const int maxLength = info.maxLength;
    // One byte more than allowed is read, so a body just at the limit is told from a longer one.
    const int readLimit = maxLength < 0 ? -1 : maxLength == INT_MAX ? INT_MAX : maxLength + 1;
    // Not cached, no content type, and sslStrict false. The lambda holds the slot only weakly, so
    // dropping the Connection ends the delivery.
    const int jobId = retrieveURLAsync(
        info.method, info.getURL(),
        [weakSlot, maxLength](DocumentPointer document, int) {
            const std::shared_ptr<InvocationSlot> slot = weakSlot.lock();
            if (!slot || !slot->m_callback) {
                return;
            }
            // A copy: the callback may drop the last Connection.
            const DocumentCallback callback = slot->m_callback;
            // A null or cancelled document is passed through unchanged; only a body longer than
            // maxLength is refused.
            if (maxLength >= 0 && document && document->status != StatusCancelled &&
                document->content.size() > static_cast<size_t>(maxLength)) {
                callback(refusedAsTooLarge(*document, maxLength));
            } else {
                callback(document);
            }
            // Cleared after the callback, so the slot reports disconnected and a repeated delivery
            // calls nothing.
            slot->m_jobId = 0;
            slot->m_callback = nullptr;
        },
        readLimit, 0, info.body, info.headers, String(), false, info.timeoutSeconds);
    slot->m_jobId = jobId;
    // A job id of 0 means the request was not started. The report waits for an idle cycle so the
    // caller holds its Connection before the handler runs, and dropping that Connection first
    // suppresses the report.
    if (jobId == 0) {
        slot->m_callback = nullptr;
        if (onNotStarted) {
            slot->m_onNotStarted = onNotStarted;
            slot->m_idleSource = g_idle_add_full(G_PRIORITY_DEFAULT, reportNotStarted,
                                                 new std::weak_ptr<InvocationSlot>(slot), deleteWeakSlot);
        }
    }
    return Connection(slot);
}

// ---- Listener ----

Http::Listener::~Listener()
{
    // The owner's part is gone: this is a plain Listener now, so cancelled requests call no owner.
    cancelJobs();
}

bool Http::Listener::isPlainListener() const
{
    // Compares the dynamic type, so this is true for a plain Listener and also inside ~Listener
    // once the derived destructors have run.
    return typeid(*this) == typeid(Listener);
}

bool Http::Listener::retrieveURL(const String &method, const String &uri, const DocumentCallback &callback,
                                 int maxLength, int cacheSeconds, const String &body, const HeaderList &headers,
                                 const String &contentType, bool sslStrict)
{
    // Routes every reply through onRequestReturned, which unfiles the job before the caller's
    // callback runs.
    auto onReturned = [this, callback](DocumentPointer document, int jobId) {
        onRequestReturned(callback, document, jobId);
    };
    return doRetrieveURL(method, uri, maxLength, cacheSeconds, body, headers, contentType, onReturned, sslStrict);
}

bool Http::Listener::retrieveURL(const String &uri, const DocumentCallback &callback, int maxLength, int cacheSeconds,
                                 const String &body, const HeaderList &headers, const String &contentType,
                                 bool sslStrict)
{
    // The method follows the body: an empty body gives GET, any other body gives POST.
    return retrieveURL(body.empty() ? "GET" : "POST", uri, callback, maxLength, cacheSeconds, body, headers,
                       contentType, sslStrict);
}

bool Http::Listener::doRetrieveURL(const String &method, const String &uri, int maxLength, int cacheSeconds,
                                   const String &body, const HeaderList &headers, const String &contentType,
                                   const RetrieveCallback &callback, bool sslStrict)
{
    // Once only the Listener part remains, no new request is started, because nothing could
    // receive its reply.
    if (isPlainListener()) {
        return false;
    }
    const int jobId =
        retrieveURLAsync(method, uri, callback, maxLength, cacheSeconds, body, headers, contentType, sslStrict);
    // A job id of 0 (not started) counts as failure, and nothing is filed.
    if (jobId <= 0) {
        return false;
    }
    m_pendingJobs.insert(jobId);
    return true;
}

void Http::Listener::onRequestReturned(const DocumentCallback &callback, DocumentPointer document, int jobId)
{
    // Unfiled first, even when the owner part is already gone.
    m_pendingJobs.erase(jobId);
    if (isPlainListener()) {
        return;
    }
    if (callback) {
        callback(document);
    }
}

void Http::Listener::cancelJobs()
{
    // Cancelling may run onRequestReturned, which erases from m_pendingJobs. Swapping avoids
    // iterating a set that is changing, and the loop repeats until no job remains filed.
    while (!m_pendingJobs.empty()) {
        std::set<int> jobs;
        jobs.swap(m_pendingJobs);
        for (const int jobId : jobs) {
            Http::cancelRetrievingURL(jobId);
        }
    }
}

} // namespace Tools
} // namespace Morvex
