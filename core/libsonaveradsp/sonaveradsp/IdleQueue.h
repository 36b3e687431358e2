#pragma once

#include <sonaveracpp/MainLoopCallback.h>

#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace Morvex
{

// Items pushed from any thread, handed in push order to one handler on the main loop, a whole
// batch per run. The lock is held only to append or to take the list. Construction and
// destruction belong to the main thread; items still queued at destruction are dropped.
template <typename T> class IdleQueue
{
public:
    explicit IdleQueue(std::function<void(const T &)> handler)
        : m_handler(std::move(handler)), m_callback([this] { onIdle(); }, Tools::MainLoopCallback::Idle)
    {
    }
    virtual ~IdleQueue() = default;
    IdleQueue(const IdleQueue &) = delete;
    IdleQueue &operator=(const IdleQueue &) = delete;

    void push(T item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(item));
        // Several pushes before the main loop runs give one run.
        m_callback.schedule();
    }

    // On the main loop. The handler runs without the lock, so it may push again.
    bool onIdle()
    {
        std::list<T> items;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            items.swap(m_items);
        }
        for (const T &item : items) {
            m_handler(item);
        }
        return true;
    }

private:
    // Destroyed in reverse order: the callback first (withdrawing a pending run), then the
    // handler, then undelivered items.
    std::list<T> m_items;
    std::mutex m_mutex;
    std::function<void(const T &)> m_handler;
    Tools::MainLoopCallback m_callback;
};

} // namespace Morvex
