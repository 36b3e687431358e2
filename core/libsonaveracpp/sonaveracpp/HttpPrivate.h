#pragma once

// The HTTP client's retrieval job, shared by its sources.

#include <sonaveracpp/Http.h>
#include <sonaveracpp/MainThreadJob.h>
#include <sonaveracpp/SharedObject.h>

#include <libsoup/soup.h>

#include <list>

namespace Morvex
{
namespace Tools
{

// One network request (or one cached delivery) and everybody waiting on it. Runs on the main
// loop; every pending libsoup operation holds a reference, so the job outlives its I/O.
class Http::AsyncRetrieveJob : public SharedObject
{
public:
    AsyncRetrieveJob() = default;
    ~AsyncRetrieveJob() override;

    // Sends the message (main thread).
    void start();
    // Stops the transfer and, unless it has finished, runs the finish step with status 1.
    void cancel();
    // The finish step: runs once, files the final status and delivers. stopTransfer also stops
    // the I/O, as a cancellation does.
    void finish(int status, const GError *error, bool stopTransfer = false);
    // The deadline passed: stops the transfer and finishes with StatusIoError.
    void expire();

    std::list<RetrieveParasite> m_parasites;
    DocumentPointer m_document;
    int m_maxLength = -1;
    // Deliveries from the cache, from the next idle cycle.
    MainThreadJob m_deliveryJob;
    // Null for a cached delivery.
    CPointer<SoupMessage> m_message;
    bool m_sslStrict = false;
    bool m_finished = false;
    // Seconds from sending to the deadline (0: none), and its timer while it runs; the timer
    // holds a reference to the job.
    int m_timeoutSeconds = 0;
    GSource *m_deadline = nullptr;

    // One cancellable for the whole transfer: sending, then every read.
    CPointer<GCancellable> m_cancellable;
    CPointer<GInputStream> m_stream;
    // The thread that started the request, for cancelMessagesForThread.
    GThread *m_thread = nullptr;

private:
    static void onSent(GObject *source, GAsyncResult *result, gpointer data);
    static void onRead(GObject *source, GAsyncResult *result, gpointer data);
    void handleSent(GInputStream *stream, GError *error);
    void handleRead(GBytes *bytes, GError *error);
    void readNext();
    // The body reached m_maxLength: deliver once, then stop the transfer.
    void cut();
    // Unfiles the job; with stopTransfer also stops its I/O. Ends the deadline timer.
    void detach(bool stopTransfer);
    void armDeadline();
};

} // namespace Tools
} // namespace Morvex
