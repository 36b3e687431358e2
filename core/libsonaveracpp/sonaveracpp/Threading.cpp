#include <sonaveracpp/Threading.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

std::atomic<GThread *> Threading::s_mainThread{nullptr};

namespace
{

// One task in flight. Allocated by the poster, freed by the runner. For the send operations the
// waiter's mutex, condition, completion flag and exception slot live on the waiter's stack.
// (Standard, pthread-based primitives rather than GLib's futex-based ones, so that thread
// checkers see the hand-over.)
struct TaskData {
    std::function<void()> task;
    std::function<void()> done;
    std::condition_variable *cond = nullptr;
    std::mutex *mutex = nullptr;
    bool *finished = nullptr;
    std::exception_ptr *error = nullptr;
    // Released by the poster, acquired by the runner: the hand-over through GLib's queue is
    // invisible to thread checkers.
    std::atomic<bool> published{false};
};

TaskData *publish(TaskData *data)
{
    data->published.store(true, std::memory_order_release);
    return data;
}

void runTask(TaskData *data)
{
    data->published.load(std::memory_order_acquire);
    if (data->mutex) {
        data->mutex->lock();
    }
    if (data->error) {
        // A waiting sender gets the exception back.
        try {
            data->task();
        } catch (...) {
            *data->error = std::current_exception();
        }
    } else {
        invokeCatching("Threading", data->task);
    }
    if (data->cond) {
        *data->finished = true;
        data->cond->notify_one();
    }
    if (data->done) {
        invokeCatching("Threading", [&] { Threading::sendToMainThread(data->done); });
    }
    if (data->mutex) {
        data->mutex->unlock();
    }
    delete data;
}

gboolean runOnMainLoop(gpointer data)
{
    runTask(static_cast<TaskData *>(data));
    return G_SOURCE_REMOVE;
}

gpointer runOnThread(gpointer data)
{
    runTask(static_cast<TaskData *>(data));
    return nullptr;
}

// Queues task to the main loop or to a new thread and blocks until it has run.
void sendAndWait(const std::function<void()> &task, const char *threadName)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool finished = false;
    std::exception_ptr error;

    auto *data = new TaskData{task, {}, &cond, &mutex, &finished, &error};
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (threadName) {
            g_thread_unref(g_thread_new(threadName, &runOnThread, publish(data)));
        } else {
            g_idle_add(&runOnMainLoop, publish(data));
        }
        // The flag, not the wake-up, ends the wait: wake-ups may be spurious.
        cond.wait(lock, [&] { return finished; });
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace

void Threading::setMainThread()
{
    s_mainThread = g_thread_self();
}

bool Threading::isMainThreadSet()
{
    return s_mainThread.load() != nullptr;
}

bool Threading::isMainThread()
{
    GThread *main = s_mainThread.load();
    return main && main == g_thread_self();
}

void Threading::postToMainThread(const std::function<void()> &task, const std::function<void()> &done)
{
    g_return_if_fail(task);
    if (isMainThread()) {
        task();
        if (done) {
            done();
        }
        return;
    }
    g_idle_add(&runOnMainLoop, publish(new TaskData{task, done}));
}

void Threading::sendToMainThread(const std::function<void()> &task)
{
    g_return_if_fail(task);
    if (isMainThread()) {
        task();
        return;
    }
    sendAndWait(task, nullptr);
}

void Threading::postToBackground(const std::function<void()> &task, const std::function<void()> &done)
{
    g_return_if_fail(task);
    g_thread_unref(g_thread_new("post to background thread", &runOnThread, publish(new TaskData{task, done})));
}

void Threading::sendToBackground(const std::function<void()> &task)
{
    g_return_if_fail(task);
    sendAndWait(task, "sendToBG-Thread");
}

bool Threading::relaxBackgroundWorker(int intervalMs, int sleepMs)
{
    if (isMainThread()) {
        return true;
    }
    static std::mutex s_mutex;
    static std::map<GThread *, gint64> s_lastRelax; // wall-clock microseconds per thread

    GThread *self = g_thread_self();
    gint64 now = g_get_real_time();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        auto found = s_lastRelax.find(self);
        if (found == s_lastRelax.end()) {
            s_lastRelax.emplace(self, now);
            return true;
        }
        gint64 elapsedMs = (now - found->second) / 1000;
        if (elapsedMs < intervalMs) {
            return true;
        }
        found->second = now + static_cast<gint64>(sleepMs) * 1000;
    }
    g_usleep(static_cast<gulong>(sleepMs > 0 ? sleepMs : 0) * 1000);
    return true;
}

} // namespace Tools
} // namespace Morvex
