#include <sonaveracpp/MultiThreadingObject.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

// (Standard, pthread-based primitives rather than GLib's futex-based ones, so that thread checkers
// see them.)
struct MultiThreadingObject::State {
    // Guards both queues, the thread and runningJob; the flags are also read without it.
    std::mutex mutex;
    std::condition_variable cond;    // background job queued, or closing
    std::condition_variable jobDone; // the worker finished a job
    // Signalled when closing, for jobs that sleep interruptibly.
    std::mutex sleepMutex;
    std::condition_variable sleepCond;
    std::list<std::function<void()>> background;
    std::list<std::function<void()>> foreground;
    GThread *thread = nullptr;
    bool runningJob = false;
    std::atomic<bool> close{false};
    std::atomic<bool> bgThreadCanceled{false};
};

namespace
{

using Locker = std::lock_guard<std::mutex>;

gpointer doScheduledBackgroundWork(gpointer data)
{
    // The thread owns one reference of the state, handed over at its start.
    std::unique_ptr<std::shared_ptr<MultiThreadingObject::State>> owned(
        static_cast<std::shared_ptr<MultiThreadingObject::State> *>(data));
    MultiThreadingObject::State &state = **owned;

    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.close) {
        if (state.background.empty()) {
            state.cond.wait(lock);
            continue;
        }
        std::function<void()> job = std::move(state.background.front());
        state.background.pop_front();
        state.runningJob = true;
        lock.unlock();

        try {
            job();
        } catch (const ThreadEndedException &) {
            trace(Tracer::Notice, "MultiThreadingObject: thread finished");
        } catch (...) {
            handleCallbackException("MultiThreadingObject");
        }
        // Whatever the job holds goes before the worker reports it done.
        job = nullptr;

        lock.lock();
        state.runningJob = false;
        state.jobDone.notify_all();
    }
    return nullptr;
}

} // namespace

MultiThreadingObject::MultiThreadingObject() : m_state(std::make_shared<State>()) {}

MultiThreadingObject::~MultiThreadingObject()
{
    // Owners must call preDestruct first; the message names the flag as owners know it.
    if (!m_state->close) {
        g_assertion_message_expr(G_LOG_DOMAIN, __FILE__, __LINE__, G_STRFUNC, "m_close");
    }
    Locker lock(m_state->mutex);
    m_state->background.clear();
    m_state->foreground.clear();
}

void MultiThreadingObject::addBackgroundJob(std::function<void()> job)
{
    Locker lock(m_state->mutex);
    if (m_state->close || m_state->bgThreadCanceled) {
        return;
    }
    m_state->background.push_back(std::move(job));
    if (!m_state->thread) {
        m_state->thread = g_thread_new("multithreading object background thread", &doScheduledBackgroundWork,
                                       new std::shared_ptr<State>(m_state));
    }
    m_state->cond.notify_one();
}

void MultiThreadingObject::addBackgroundJob(std::function<void()> job, std::function<void()> done)
{
    // The wrapper holds the state, not this object: it may run after the object is gone (the
    // foreground queue is closed by then, so done is dropped).
    std::weak_ptr<State> weakState = m_state;
    MultiThreadingObject *self = this;
    addBackgroundJob([weakState, self, job = std::move(job), done = std::move(done)]() {
        job();
        auto state = weakState.lock();
        if (!state || !done) {
            return;
        }
        Locker lock(state->mutex);
        if (!state->close) {
            // preDestruct sets close under this lock, so the object is still alive here.
            state->foreground.push_back(done);
            self->m_foregroundJob = [self] { self->doScheduledForegroundWork(); };
        }
    });
}

void MultiThreadingObject::addForegroundJob(std::function<void()> job)
{
    Locker lock(m_state->mutex);
    if (m_state->close) {
        return;
    }
    m_state->foreground.push_back(std::move(job));
    m_foregroundJob = [this] { doScheduledForegroundWork(); };
}

void MultiThreadingObject::doScheduledForegroundWork()
{
    if (m_state->bgThreadCanceled) {
        return;
    }
    std::function<void()> job;
    {
        Locker lock(m_state->mutex);
        if (m_state->foreground.empty()) {
            return;
        }
        job = std::move(m_state->foreground.front());
        m_state->foreground.pop_front();
        m_foregroundJob = [this] { doScheduledForegroundWork(); };
    }
    if (job) {
        job();
    }
}

bool MultiThreadingObject::shouldClose() const
{
    Locker lock(m_state->mutex);
    return m_state->close;
}

bool MultiThreadingObject::isBGThreadCanceled() const
{
    return m_state->bgThreadCanceled;
}

void MultiThreadingObject::preDestruct(bool join)
{
    GThread *thread;
    {
        Locker lock(m_state->mutex);
        m_state->close = true;
        m_state->background.clear();
        m_state->foreground.clear();
        m_state->cond.notify_all();
        thread = m_state->thread;
        m_state->thread = nullptr;
    }
    {
        Locker lock(m_state->sleepMutex);
        m_state->sleepCond.notify_all();
    }
    if (!thread) {
        return;
    }
    if (join && thread != g_thread_self()) {
        g_thread_join(thread);
    } else {
        g_thread_unref(thread);
    }
}

void MultiThreadingObject::cancelBackgroundJobs()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->bgThreadCanceled = true;
    m_state->background.clear();
    // Waiting for the worker to end would never finish (it only ends when closing): wait for the
    // job in progress instead, unless this is that job.
    if (m_state->thread != g_thread_self()) {
        m_state->jobDone.wait(lock, [this] { return !m_state->runningJob; });
    }
    // Results of the cancelled work are not delivered.
    m_state->foreground.clear();
    m_state->bgThreadCanceled = false;
}

} // namespace Tools
} // namespace Morvex
