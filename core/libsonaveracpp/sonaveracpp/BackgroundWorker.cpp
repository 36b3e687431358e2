/*
 * Repeats doBackgroundWork on a GLib thread, reading the atomic close flag between units of work;
 * starting, stopping and destruction join any running thread.
 */
#include <sonaveracpp/BackgroundWorker.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

BackgroundWorker::~BackgroundWorker()
{
    // Destroying a worker that was never asked to close fails this GLib assertion.
    g_assert(m_close);
    // A worker only asked to close may still be finishing its last unit of work.
    if (m_thread) {
        g_thread_join(m_thread);
    }
}

void BackgroundWorker::startThread()
{
    // A restart first asks the previous thread to close and joins it.
    stopThread();
    m_close = false;
    m_thread = g_thread_new("background worker thread", &BackgroundWorker::run, this);
}

void BackgroundWorker::stopThread()
{
    m_close = true;
    if (m_thread) {
        g_thread_join(m_thread);
        m_thread = nullptr;
    }
}

gpointer BackgroundWorker::run(gpointer data)
{
    auto *self = static_cast<BackgroundWorker *>(data);
    bool again = !self->m_close;
    while (again) {
        // When invokeCatching returns false the loop ends; otherwise a close asked for during the
        // unit ends the loop after that unit.
        if (!invokeCatching("BackgroundWorker", [&] { again = self->doBackgroundWork(); })) {
            break;
        }
        again = again && !self->m_close;
    }
    return nullptr;
}

} // namespace Tools
} // namespace Morvex
