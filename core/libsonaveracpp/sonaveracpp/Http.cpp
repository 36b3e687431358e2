/*
 * Fetches documents over HTTP with libsoup, asynchronously. Each request becomes an
 * AsyncRetrieveJob held in a process-wide table, and identical unlimited-length requests share one
 * job, each requester being a parasite with its own job id and callback. A job sends on one of two
 * lazily created sessions and reads the body in chunks up to an optional limit. It ends in finish
 * or cut, which detach it and deliver the document once to its parasites. Successful unlimited
 * answers may enter a small expiring cache with least-recently-used eviction. One recursive mutex
 * guards the tables, and requests from other threads are started on the main loop.
 */
#include <sonaveracpp/Http.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/HttpPrivate.h>
#include <sonaveracpp/Threading.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>

namespace Morvex
{
namespace Tools
{

namespace
{

using JobPointer = SharedPointer<Http::AsyncRetrieveJob>;

// Size of one read from a response body.
constexpr gsize c_readSize = 8192;

// The client's tables. Allocated once and never destroyed: libsoup's pending operations and the
// sessions may still refer to jobs while the process exits.
struct Tables {
    // Recursive, because functions that hold the lock call others that lock again, such as
    // retrieveURLAsync calling cacheLookup, or finish calling detach and deliverAndRemove.
    std::recursive_mutex mutex;
    SoupSession *session = nullptr;
    // Used for requests made with sslStrict. Only requests on the other session get the handler
    // that accepts any certificate.
    SoupSession *sslStrictSession = nullptr;
    // Pending jobs, ordered by address.
    std::map<Http::AsyncRetrieveJob *, JobPointer> asyncRetrievers;
    // Starts at 1 and wraps from INT_MAX back to 1, so ids stay positive. This leaves 0 for a
    // failed request and -1 for "any" in cancelRetrievingURL.
    int nextJobId = 1;
    // The jobs each thread started.
    std::map<GThread *, std::set<Http::AsyncRetrieveJob *>> asyncMessageMap;
    // Keyed by URI alone, so there is at most one cached answer per URI. A hit also needs the
    // request headers and body stored in the document to match.
    std::map<String, Http::DocumentPointer> documentCache;
    // Incremented on every insert and hit. A document's usageOrder keeps the value from its last
    // use, and the smallest value marks the least recently used document.
    unsigned cacheUsageOrderNumber = 0;
};

Tables &tables()
{
    static Tables *s_tables = new Tables;
    return *s_tables;
}

using Lock = std::lock_guard<std::recursive_mutex>;

bool sameRequest(const Http::WebDocument &document, const Http::HeaderList &headers, const String &body)
{
    return document.requestHeaders == headers && document.requestBody == body;
}

// The cached document for this request, stamped as used; expired entries go.
Http::DocumentPointer cacheLookup(const String &uri, const Http::HeaderList &headers, const String &body)
{
    Tables &t = tables();
    Lock lock(t.mutex);
    auto it = t.documentCache.find(uri);
    if (it == t.documentCache.end()) {
        return nullptr;
    }
    // An expired entry is dropped at lookup, so it never answers, even while the cache is below
    // its size limit.
    if (time(nullptr) >= it->second->expiresAt) {
        t.documentCache.erase(it);
        return nullptr;
    }
    // A mismatch leaves the entry in place. A request for the same URI with other headers or
    // another body misses without disturbing it.
    if (!sameRequest(*it->second, headers, body)) {
        return nullptr;
    }
    it->second->usageOrder = ++t.cacheUsageOrderNumber;
    return it->second;
}

void cacheInsert(const Http::DocumentPointer &document, int seconds)
{
    Tables &t = tables();
    Lock lock(t.mutex);
    const time_t now = time(nullptr);
    document->expiresAt = now + seconds;
    // Replaces any earlier document for this URI. Its expiry counts from now: with seconds 60 it
    // answers for 60 s.
    t.documentCache[document->uri] = document;
    document->usageOrder = ++t.cacheUsageOrderNumber;
    // Eviction starts only once the table exceeds c_maxCachedDocuments. One insert adds at most
    // one entry, so dropping the expired entries, or else one least-recently-used entry, brings
    // the table back to the limit.
    if (t.documentCache.size() <= Http::c_maxCachedDocuments) {
        return;
    }
    for (auto it = t.documentCache.begin(); it != t.documentCache.end();) {
        if (it->second->expiresAt <= now) {
            it = t.documentCache.erase(it);
        } else {
            ++it;
        }
    }
    if (t.documentCache.size() <= Http::c_maxCachedDocuments) {
        return;
    }
    // The least recently used; on a tie the first in URI order.
    auto oldest = t.documentCache.begin();
    for (auto it = t.documentCache.begin(); it != t.documentCache.end(); ++it) {
        if (it->second->usageOrder < oldest->second->usageOrder) {
            oldest = it;
        }
    }
    // Example: with usage orders 5, 3 and 9, the entry stamped 3 goes.
    t.documentCache.erase(oldest);
}

void deliver(Http::AsyncRetrieveJob &job)
{
    // A copy: callbacks may start or cancel requests.
    const std::list<Http::RetrieveParasite> parasites = job.m_parasites;
    const Http::DocumentPointer document = job.m_document;
    for (const Http::RetrieveParasite &parasite : parasites) {
        // An empty callback is skipped. Each callback gets the job id its own requester was given.
        if (parasite.callback) {
            invokeCatching("Http", [&] { parasite.callback(document, parasite.jobId); });
        }
    }
}

void deliverAndRemove(Http::AsyncRetrieveJob *job)
{
    Tables &t = tables();
    Lock lock(t.mutex);
    // Cleared first, so that a stored cached delivery cannot run again after the job has been
    // delivered by another path.
    job->m_deliveryJob = std::function<void()>();
    auto it = t.asyncRetrievers.find(job);
    // A job no longer in the table has already been delivered or dropped. This test makes delivery
    // happen at most once per job.
    if (it == t.asyncRetrievers.end()) {
        return;
    }
    // Holds the job past the erase, which drops the table's pointer, until its parasites have been
    // called.
    const JobPointer keep = it->second;
    t.asyncRetrievers.erase(it);
    deliver(*job);
}

// The media type of a Content-Type value, without parameters.
String mediaType(SoupMessageHeaders *headers)
{
    if (!headers) {
        return String();
    }
    return String(soup_message_headers_get_content_type(headers, nullptr));
}

gboolean acceptAnyCertificate(SoupMessage *, GTlsCertificate *, GTlsCertificateFlags, gpointer)
{
    // Returning TRUE accepts the peer certificate despite its TLS errors. It is connected only for
    // requests made without sslStrict.
    return TRUE;
}

SoupSession *createSession()
{
    // Both sessions share these options: 15 s I/O and idle timeouts, and up to 100 connections in
    // all and per host.
    SoupSession *session = soup_session_new_with_options("timeout", 15, "idle-timeout", 15, "max-conns-per-host", 100,
                                                         "max-conns", 100, nullptr);
    Http::addLogger(session);
    return session;
}

// A message for an http or https URI with a host; null for anything else. Checked here, as
// libsoup takes some URIs it cannot send (other schemes) and reports others as critical errors.
SoupMessage *createMessage(const String &method, const String &uri)
{
    CPointer<GUri> parsed(g_uri_parse(uri.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
    if (!parsed) {
        return nullptr;
    }
    const char *scheme = g_uri_get_scheme(parsed.get());
    const char *host = g_uri_get_host(parsed.get());
    if (!scheme || (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) || !host ||
        !*host) {
        return nullptr;
    }
    return soup_message_new_from_uri(method.c_str(), parsed.get());
}

gboolean startOnMainThread(gpointer data)
{
    JobPointer *job = static_cast<JobPointer *>(data);
    invokeCatching("Http", [&] { (*job)->start(); });
    // Runs once. The heap JobPointer passed as data is freed by deleteJobPointer when the source
    // goes.
    return G_SOURCE_REMOVE;
}

void deleteJobPointer(gpointer data)
{
    delete static_cast<JobPointer *>(data);
}

gboolean onDeadline(gpointer data)
{
    // Copied into a local, so the job stays held here apart from the timeout source, which expire
    // destroys through detach.
    const JobPointer job = *static_cast<JobPointer *>(data);
    invokeCatching("Http", [&] { job->expire(); });
    return G_SOURCE_REMOVE;
}

} // namespace

// ---- WebDocument ----

const String &Http::WebDocument::getHeader(const String &name) const
{
    static const String s_empty;
    // Names are compared exactly, case included, and the first match wins. When none matches, the
    // returned reference is to a function-local static and stays valid.
    for (const Header &header : headers) {
        if (header.first == name) {
            return header.second;
        }
    }
    return s_empty;
}

XmlDocPointer Http::WebDocument::getContentAsXml(bool keep)
{
    // Without keep, the content is parsed anew on every call and nothing is stored. With keep, the
    // first parse is stored in xml and handed out by later keep calls.
    if (!keep) {
        return content.toXML();
    }
    if (!xml) {
        xml = content.toXML();
    }
    return xml;
}

std::recursive_mutex &Http::getMutex()
{
    return tables().mutex;
}

// ---- sessions ----

SoupSession *Http::getSession(bool sslStrict)
{
    if (sslStrict) {
        return getSslStrictSession();
    }
    Tables &t = tables();
    Lock lock(t.mutex);
    // Created lazily under the mutex, so concurrent first calls get the same session.
    if (!t.session) {
        t.session = createSession();
    }
    return t.session;
}

SoupSession *Http::getSslStrictSession()
{
    Tables &t = tables();
    Lock lock(t.mutex);
    if (!t.sslStrictSession) {
        // libsoup verifies against the system's certificate database by default.
        t.sslStrictSession = createSession();
    }
    return t.sslStrictSession;
}

String Http::getUserAgent()
{
    const String version = Hardware::getFirmwareVersion();
    if (version.empty()) {
        return String(c_defaultUserAgent);
    }
    return buildString(c_defaultUserAgent, "/", version);
}

int Http::statusFromError(const GError *error)
{
    // A null error counts as an I/O error.
    if (!error) {
        return StatusIoError;
    }
    // Cancellation is tested first because it is itself a G_IO_ERROR code.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return StatusCancelled;
    }
    if (error->domain == G_RESOLVER_ERROR) {
        return StatusCantResolve;
    }
    if (error->domain == G_TLS_ERROR) {
        return StatusTlsFailed;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_HOST_NOT_FOUND:
            return StatusCantResolve;
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED:
            return StatusCantConnect;
        default:
            break;
        }
    }
    return StatusIoError;
}

// ---- requests ----

int Http::retrieveURLAsync(const String &uri, const RetrieveCallback &callback, int maxLength, int cacheSeconds,
                           const String &body, const HeaderList &headers, const String &contentType, bool sslStrict,
                           int timeoutSeconds)
{
    // The method follows the body: an empty body sends GET, any other body POST.
    return retrieveURLAsync(body.empty() ? "GET" : "POST", uri, callback, maxLength, cacheSeconds, body, headers,
                            contentType, sslStrict, timeoutSeconds);
}

int Http::retrieveURLAsync(const String &method, const String &uri, const RetrieveCallback &callback, int maxLength,
                           int cacheSeconds, const String &body, const HeaderList &headers, const String &contentType,
                           bool sslStrict, int timeoutSeconds)
{
    Tables &t = tables();
    Lock lock(t.mutex);

    // Looked up before a job is chosen. The hit is used only when no running network request for
    // the same document is joined.
    const DocumentPointer cached = cacheLookup(uri, headers, body);

    RetrieveParasite parasite;
    parasite.callback = callback;
    parasite.cacheSeconds = cacheSeconds;
    // Every call gets a new id, even when it joins an existing job or is answered from the cache.
    parasite.jobId = t.nextJobId;
    t.nextJobId = t.nextJobId == INT_MAX ? 1 : t.nextJobId + 1;

    AsyncRetrieveJob *job = nullptr;
    for (const auto &entry : t.asyncRetrievers) {
        const WebDocument &document = *entry.second->m_document;
        // Only unlimited-length jobs are shared, matched on URI, request headers and body. A
        // length-limited request always gets its own job, because its document may be cut short.
        if (entry.second->m_maxLength == -1 && document.uri == uri && sameRequest(document, headers, body)) {
            job = entry.first;
            break;
        }
    }
    if (!job) {
        JobPointer created = JobPointer::fromBorrowed(new AsyncRetrieveJob);
        created->m_document = cached ? cached : std::make_shared<WebDocument>();
        created->m_document->uri = uri;
        created->m_document->requestHeaders = headers;
        created->m_document->requestBody = body;
        // Any negative maxLength means no limit and is stored as -1. A negative timeout becomes 0,
        // which arms no deadline.
        created->m_maxLength = maxLength < 0 ? -1 : maxLength;
        created->m_sslStrict = sslStrict;
        created->m_timeoutSeconds = std::max(timeoutSeconds, 0);
        job = created.get();
        t.asyncRetrievers.emplace(job, created);
    }
    job->m_parasites.push_back(parasite);

    // A requester that joins a running network request rides on it even when the cache could
    // answer: the reply comes soon and is the fresher one.
    if (cached && !job->m_message) {
        trace(Tracer::Info, "Http: document is cached, schedule delivery");
        // The delivery is stored, not run, so no callback fires inside this call. deliverAndRemove
        // clears it once the job is delivered.
        job->m_deliveryJob = [job] { deliverAndRemove(job); };
        return parasite.jobId;
    }
    // A later requester that joins a job already sending, or one waiting on a cached delivery,
    // only adds its parasite.
    if (job->m_parasites.size() > 1) {
        return parasite.jobId;
    }

    job->m_message.reset(createMessage(method, uri));
    // On failure the job leaves the table and 0 is returned, without any callback.
    if (!job->m_message) {
        trace(Tracer::Warning, "Http: could not create message for uri", maskUri(uri), ", returning 0");
        t.asyncRetrievers.erase(job);
        return 0;
    }
    SoupMessage *message = job->m_message.get();
    trace(Tracer::Notice, "Http: queue message for", method, maskUri(uri));

    SoupMessageHeaders *requestHeaders = soup_message_get_request_headers(message);
    if (!body.empty()) {
        CPointer<GBytes> bytes(g_bytes_new(body.data(), body.size()));
        // An empty contentType passes null, so no type is set from here. Without a body, a given
        // contentType is still set as a header.
        soup_message_set_request_body_from_bytes(message, contentType.empty() ? nullptr : contentType.c_str(),
                                                 bytes.get());
    } else if (!contentType.empty()) {
        soup_message_headers_replace(requestHeaders, "Content-Type", contentType.c_str());
    }
    for (const Header &header : headers) {
        soup_message_headers_append(requestHeaders, header.first.c_str(), header.second.c_str());
    }
    // A User-Agent supplied by the caller is kept; the default is added only when none was given.
    if (!soup_message_headers_get_one(requestHeaders, "User-Agent")) {
        soup_message_headers_append(requestHeaders, "User-Agent", getUserAgent().c_str());
    }
    soup_message_headers_append(requestHeaders, "Accept-Encoding", "gzip");
    if (!sslStrict) {
        g_signal_connect(message, "accept-certificate", G_CALLBACK(acceptAnyCertificate), nullptr);
    }

    // Filed under the calling thread so that cancelMessagesForThread can find the job. The
    // cancellable lets detach and the destructor stop the transfer.
    job->m_thread = g_thread_self();
    t.asyncMessageMap[job->m_thread].insert(job);
    job->m_cancellable.reset(g_cancellable_new());

    // libsoup calls back in the context that was current when the request was sent: requests
    // from other threads are sent from the main loop.
    if (Threading::isMainThreadSet() && !Threading::isMainThread()) {
        // The heap JobPointer given to the idle source is freed by deleteJobPointer after the
        // callback has run once.
        g_idle_add_full(G_PRIORITY_DEFAULT, startOnMainThread, new JobPointer(JobPointer::fromBorrowed(job)),
                        deleteJobPointer);
    } else {
        job->start();
    }
    trace(Tracer::Info, "Http: queued message with job id", parasite.jobId);
    return parasite.jobId;
}

bool Http::cancelRetrievingURL(int jobId)
{
    Tables &t = tables();
    Lock lock(t.mutex);
    trace(Tracer::Info, "Http: cancel request for jobId", jobId);
    for (const auto &entry : t.asyncRetrievers) {
        AsyncRetrieveJob *job = entry.first;
        for (auto it = job->m_parasites.begin(); it != job->m_parasites.end(); ++it) {
            // With -1, the first parasite of the first job in address order matches.
            if (jobId != -1 && it->jobId != jobId) {
                continue;
            }
            const JobPointer keep = entry.second;
            // Copied before the erase, which invalidates the iterator. The canceller's callback is
            // still called, once, with the job's document as it stands.
            const RetrieveParasite parasite = *it;
            job->m_parasites.erase(it);
            if (parasite.callback) {
                invokeCatching("Http", [&] { parasite.callback(job->m_document, parasite.jobId); });
            }
            // The transfer is cancelled only when no requester is left. A job with no message,
            // such as one waiting on a cached delivery, stays in the table.
            if (job->m_parasites.empty() && job->m_message) {
                job->cancel();
            }
            // Returns after the first match, so at most one parasite goes per call.
            return true;
        }
    }
    return false;
}

void Http::cancelMessagesForThread(GThread *thread)
{
    Tables &t = tables();
    Lock lock(t.mutex);
    for (;;) {
        auto it = t.asyncMessageMap.find(thread);
        if (it == t.asyncMessageMap.end() || it->second.empty()) {
            break;
        }
        AsyncRetrieveJob *job = *it->second.begin();
        // A JobPointer is taken before cancel, whose finish step removes the table's pointer to
        // the job.
        const JobPointer keep = JobPointer::fromBorrowed(job);
        job->cancel();
        // The finish step unfiles the job; make sure of it, or this loop would not end.
        it = t.asyncMessageMap.find(thread);
        if (it != t.asyncMessageMap.end()) {
            it->second.erase(job);
        }
    }
    // Removes the thread's entry, which is empty by now.
    t.asyncMessageMap.erase(thread);
}

void Http::shutdownAllConnections()
{
    Tables &t = tables();
    Lock lock(t.mutex);
    // Copied first: each cancel removes its job from asyncRetrievers, which this loop could not do
    // while iterating that map.
    std::vector<JobPointer> jobs;
    for (const auto &entry : t.asyncRetrievers) {
        jobs.push_back(entry.second);
    }
    if (t.session) {
        trace(Tracer::Info, "Http: shutting down all connections");
        // The default session's requests first, as its abort would finish them.
        for (const JobPointer &job : jobs) {
            if (!job->m_sslStrict) {
                job->cancel();
            }
        }
        soup_session_abort(t.session);
    }
    for (const JobPointer &job : jobs) {
        // These are the strict-session jobs. cancel leaves jobs that are already finished, or have
        // no message, as they are.
        job->cancel();
    }
    // What is left waits for a cached delivery: dropped without a callback.
    t.asyncRetrievers.clear();
}

// ---- the job ----

Http::AsyncRetrieveJob::~AsyncRetrieveJob()
{
    // Stops any transfer still in progress when the last pointer to an unfinished job goes.
    if (!m_finished && m_cancellable) {
        g_cancellable_cancel(m_cancellable.get());
    }
}

void Http::AsyncRetrieveJob::start()
{
    // A job cancelled before a queued start ran has no message and sends nothing.
    if (m_finished || !m_message) {
        return;
    }
    SoupSession *session = Http::getSession(m_sslStrict);
    // The heap JobPointer is taken back and freed by onSent.
    soup_session_send_async(session, m_message.get(), G_PRIORITY_DEFAULT, m_cancellable.get(), &onSent,
                            new JobPointer(JobPointer::fromBorrowed(this)));
    armDeadline();
}

void Http::AsyncRetrieveJob::armDeadline()
{
    // Zero means no deadline, and a job arms its deadline at most once.
    if (m_timeoutSeconds <= 0 || m_deadline) {
        return;
    }
    // Clamped so that the product fits a guint. With a 32-bit guint the cap is 4294967 s, and 30 s
    // gives 30000 ms.
    const guint milliseconds =
        static_cast<guint>(std::min(m_timeoutSeconds, static_cast<int>(G_MAXUINT / 1000))) * 1000;
    m_deadline = g_timeout_source_new(milliseconds);
    g_source_set_callback(m_deadline, &onDeadline, new JobPointer(JobPointer::fromBorrowed(this)), deleteJobPointer);
    // Where libsoup calls back, so that the finish step runs on the same thread as the replies.
    g_source_attach(m_deadline, g_main_context_get_thread_default());
}

void Http::AsyncRetrieveJob::expire()
{
    Tables &t = tables();
    Lock lock(t.mutex);
    if (m_finished) {
        return;
    }
    trace(Tracer::Notice, "Http: no answer within", m_timeoutSeconds, "seconds for", maskUri(m_document->uri));
    // stopTransfer is true, so the cancellable also stops the send or read still in flight.
    finish(StatusIoError, nullptr, true);
}

void Http::AsyncRetrieveJob::onSent(GObject *source, GAsyncResult *result, gpointer data)
{
    // Takes back the JobPointer made when the send was started. It is freed when this returns,
    // after the handler has run.
    const std::unique_ptr<JobPointer> job(static_cast<JobPointer *>(data));
    CPointer<GError> error;
    const CPointer<GInputStream> stream(soup_session_send_finish(SOUP_SESSION(source), result, error.assign()));
    invokeCatching("Http", [&] { (*job)->handleSent(stream.get(), error.get()); });
}

void Http::AsyncRetrieveJob::onRead(GObject *source, GAsyncResult *result, gpointer data)
{
    const std::unique_ptr<JobPointer> job(static_cast<JobPointer *>(data));
    CPointer<GError> error;
    const CPointer<GBytes> bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.assign()));
    invokeCatching("Http", [&] { (*job)->handleRead(bytes.get(), error.get()); });
}

void Http::AsyncRetrieveJob::handleSent(GInputStream *stream, GError *error)
{
    Tables &t = tables();
    Lock lock(t.mutex);
    // A job already finished by cancel, cut or its deadline may still get this completion; it is
    // ignored.
    if (m_finished) {
        return;
    }
    if (error) {
        finish(statusFromError(error), error);
        return;
    }
    // With send_async the session has already followed redirects: these are the final headers.
    m_document->status = static_cast<int>(soup_message_get_status(m_message.get()));
    SoupMessageHeaders *headers = soup_message_get_response_headers(m_message.get());
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name = nullptr;
    const char *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        m_document->headers.emplace_back(String(name), String(value));
    }
    m_stream = CPointer<GInputStream>::fromBorrowed(stream);
    // A limit of 0 is reached before any read: the requesters get the status and headers with no
    // content.
    if (m_maxLength != -1 && m_document->content.size() >= static_cast<size_t>(m_maxLength)) {
        cut();
        return;
    }
    readNext();
}

void Http::AsyncRetrieveJob::readNext()
{
    gsize size = c_readSize;
    if (m_maxLength != -1) {
        // Reads no more than the limit allows. With maxLength 10000 and 8192 bytes held, the next
        // read asks for 1808.
        size = std::min(size, static_cast<gsize>(m_maxLength) - m_document->content.size());
    }
    g_input_stream_read_bytes_async(m_stream.get(), size, G_PRIORITY_DEFAULT, m_cancellable.get(), &onRead,
                                    new JobPointer(JobPointer::fromBorrowed(this)));
}

void Http::AsyncRetrieveJob::handleRead(GBytes *bytes, GError *error)
{
    Tables &t = tables();
    Lock lock(t.mutex);
    if (m_finished) {
        return;
    }
    if (error) {
        finish(statusFromError(error), error);
        return;
    }
    gsize size = 0;
    const char *data = bytes ? static_cast<const char *>(g_bytes_get_data(bytes, &size)) : nullptr;
    // A read of zero bytes is the end of the body, so the job finishes with the message's HTTP
    // status.
    if (size == 0) {
        finish(static_cast<int>(soup_message_get_status(m_message.get())), nullptr);
        return;
    }
    m_document->content.append(data, size);
    if (m_maxLength != -1 && m_document->content.size() >= static_cast<size_t>(m_maxLength)) {
        cut();
        return;
    }
    readNext();
}

void Http::AsyncRetrieveJob::cut()
{
    // Held because deliverAndRemove drops the table's pointer to this job.
    const JobPointer keep = JobPointer::fromBorrowed(this);
    // Delivered once, with the status of the answer; the stopped transfer delivers nothing more
    // and leaves the document as the requesters got it.
    deliverAndRemove(this);
    // cut never calls finish, so a cut document is not cached, and detach(true) stops the
    // transfer.
    if (!m_finished) {
        m_finished = true;
        detach(true);
    }
}

void Http::AsyncRetrieveJob::detach(bool stopTransfer)
{
    Tables &t = tables();
    Lock lock(t.mutex);
    auto it = t.asyncMessageMap.find(m_thread);
    if (it != t.asyncMessageMap.end()) {
        it->second.erase(this);
        // An empty set is removed, which lets the loop in cancelMessagesForThread end.
        if (it->second.empty()) {
            t.asyncMessageMap.erase(it);
        }
    }
    // A transfer that reached its end is left alone, so that its connection can be used again.
    if (stopTransfer && m_cancellable) {
        g_cancellable_cancel(m_cancellable.get());
    }
    m_stream.reset();
    if (m_deadline) {
        // The timer's reference goes with it; whoever called holds one of their own.
        GSource *deadline = m_deadline;
        m_deadline = nullptr;
        g_source_destroy(deadline);
        g_source_unref(deadline);
    }
}

void Http::AsyncRetrieveJob::cancel()
{
    const JobPointer keep = JobPointer::fromBorrowed(this);
    // Only a job that has a message and has not finished is finished as cancelled. The message
    // then goes, so a later cancel or start does nothing.
    if (m_message && !m_finished) {
        finish(StatusCancelled, nullptr);
    }
    m_message.reset();
}

void Http::AsyncRetrieveJob::finish(int status, const GError *error, bool stopTransfer)
{
    if (m_finished) {
        return;
    }
    // Set before anything else, so that re-entrant calls from detach or from callbacks return at
    // once.
    m_finished = true;
    const JobPointer keep = JobPointer::fromBorrowed(this);
    if (Threading::isMainThreadSet() && !Threading::isMainThread()) {
        // Off the main thread it only writes a Fatal entry and returns, without detaching or
        // delivering.
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "Http: finished in another thread, this shouldn't happen", String::fromPointer(this));
        return;
    }
    // A cancelled job always stops its transfer, while a body read to its end keeps the
    // connection.
    detach(stopTransfer || status == StatusCancelled);

    const String uri = maskUri(m_document->uri);
    if (status == StatusCancelled) {
        trace(Tracer::Notice, "Http", "cancelled async http job for", uri);
        m_document->status = StatusCancelled;
        // A cancelled answer is delivered but never cached.
        deliverAndRemove(this);
        return;
    }
    // A final 3xx (a redirect that was not followed, or 304) is an answer like any other: its
    // requesters get it and the job goes, so a later identical request is sent anew.
    m_document->status = status;
    if (status >= 100 && m_message) {
        m_document->contentType = mediaType(soup_message_get_response_headers(m_message.get()));
    }
    if (m_maxLength == -1 && status >= 200 && status <= 299) {
        int seconds = 0;
        // The longest cacheSeconds among the parasites wins: parasites asking for 0, 60 and 30
        // cache the document for 60 s. If all ask for 0, nothing is cached.
        for (const RetrieveParasite &parasite : m_parasites) {
            seconds = std::max(seconds, parasite.cacheSeconds);
        }
        if (seconds > 0) {
            cacheInsert(m_document, seconds);
        }
    }
    const char *reason = m_message ? soup_message_get_reason_phrase(m_message.get()) : nullptr;
    trace(Tracer::Notice, "Http: finished async http job for", uri, "with status", status, "=>",
          reason && *reason ? reason : "<none>");
    if (status == StatusTlsFailed) {
        // Traces which certificate checks failed, as flag names.
        const GTlsCertificateFlags flags =
            m_message ? soup_message_get_tls_peer_certificate_errors(m_message.get()) : GTlsCertificateFlags(0);
        UniqueGChars<char> text(g_flags_to_string(G_TYPE_TLS_CERTIFICATE_FLAGS, flags));
        trace(Tracer::Warning, "Http: verification errors on the message's TLS certificate:", text,
              error ? error->message : "");
    }
    deliverAndRemove(this);
}

} // namespace Tools
} // namespace Morvex
