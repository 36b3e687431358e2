#pragma once

#include <sonaveracpp/MainThreadJob.h>

#include <glib.h>

#include <exception>
#include <functional>
#include <memory>

namespace Morvex
{
namespace Tools
{

// Thrown by a background job of a MultiThreadingObject to end itself early.
class ThreadEndedException : public std::exception
{
public:
    const char *what() const noexcept override { return "thread ended"; }
};

// A queue of background jobs served by one worker thread, and a queue of foreground jobs fed
// back to the main loop one per idle run. Owners call preDestruct() before destruction.
class MultiThreadingObject
{
public:
    MultiThreadingObject();
    virtual ~MultiThreadingObject();
    MultiThreadingObject(const MultiThreadingObject &) = delete;
    MultiThreadingObject &operator=(const MultiThreadingObject &) = delete;

    // Dropped silently while closing or cancelling.
    void addBackgroundJob(std::function<void()> job);
    // Runs job on the worker thread, then done on the main loop.
    void addBackgroundJob(std::function<void()> job, std::function<void()> done);
    // Dropped silently while closing.
    void addForegroundJob(std::function<void()> job);

    // Long jobs poll these and throw ThreadEndedException to stop.
    bool shouldClose() const;
    bool isBGThreadCanceled() const;

    // Closes both queues and wakes the worker; with join, waits for it to end. Without join the
    // worker finishes its current job on its own and then ends; it never touches this object
    // again.
    void preDestruct(bool join);

    // Drops the queued background jobs and the foreground jobs not yet run, and waits until the
    // job running on the worker (if any) has returned. A job in progress sees isBGThreadCanceled()
    // until then. Called from a background job itself, it does not wait for that job.
    void cancelBackgroundJobs();

    struct State;

private:
    void doScheduledForegroundWork();

    // Shared with the worker thread, so that a worker left running by preDestruct(false) outlives
    // this object safely.
    std::shared_ptr<State> m_state;
    MainThreadJob m_foregroundJob{G_PRIORITY_DEFAULT};
};

} // namespace Tools
} // namespace Morvex
