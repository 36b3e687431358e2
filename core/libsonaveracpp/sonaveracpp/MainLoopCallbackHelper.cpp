#include <sonaveracpp/MainLoopCallbackHelper.h>

#include <sonaveracpp/ThisThread.h>

#include <algorithm>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

MainLoopCallbackHelper &MainLoopCallbackHelper::get(MainLoopCallback::SchedulingPolicy policy)
{
    switch (policy) {
    case MainLoopCallback::Idle: {
        static MainLoopCallbackHelper s_idle(MainLoopCallback::Idle);
        return s_idle;
    }
    case MainLoopCallback::Urgent: {
        static MainLoopCallbackHelper s_urgent(MainLoopCallback::Urgent);
        return s_urgent;
    }
    }
    g_assert_not_reached();
}

MainLoopCallbackHelper::MainLoopCallbackHelper(MainLoopCallback::SchedulingPolicy policy)
    : m_policy(policy), m_thread([this] { waitForScheduling(); })
{
}

MainLoopCallbackHelper::~MainLoopCallbackHelper()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_condition.notify_one();
    }
    m_thread.join();
    if (m_source != 0) {
        g_source_remove(m_source);
        m_source = 0;
    }
}

void MainLoopCallbackHelper::schedule(MainLoopCallback *callback)
{
    MainLoopCallback *head = m_head.load();
    do {
        callback->m_next.store(head);
    } while (!m_head.compare_exchange_weak(head, callback));
    // Without the mutex: this may run on a thread that must not block. No wake-up is lost, see
    // waitForScheduling.
    m_condition.notify_one();
}

void MainLoopCallbackHelper::removeIfScheduled(MainLoopCallback *callback)
{
    // Already taken for a run in progress: that run skips it.
    for (auto *run : m_runs) {
        std::replace(run->begin(), run->end(), callback, static_cast<MainLoopCallback *>(nullptr));
    }

    // Still on the stack: unlink it in place, so that the others keep their order, also against
    // objects pushed meanwhile. Other threads only push: they change m_head and the m_next of
    // their own object before publishing it, never the links below the head.
    for (;;) {
        MainLoopCallback *head = m_head.load();
        if (!head) {
            return;
        }
        if (head == callback) {
            if (m_head.compare_exchange_strong(head, callback->m_next.load())) {
                return;
            }
            continue; // something was pushed on top; look again below it
        }
        for (MainLoopCallback *previous = head, *node = head->m_next.load(); node;
             previous = node, node = node->m_next.load()) {
            if (node == callback) {
                previous->m_next.store(node->m_next.load());
                return;
            }
        }
        return;
    }
}

gboolean MainLoopCallbackHelper::theCallback(gpointer data)
{
    static_cast<MainLoopCallbackHelper *>(data)->callback();
    // Each source runs once; the helper thread adds the next one when needed.
    return G_SOURCE_REMOVE;
}

void MainLoopCallbackHelper::callback()
{
    {
        // Cleared before the stack is taken: an object pushed after this point makes the helper
        // thread add a new source.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_source = 0;
    }
    MainLoopCallback *top = m_head.exchange(nullptr);
    if (!top) {
        return;
    }
    // The stack holds the newest on top; run the oldest first. The list is copied out while all
    // its objects are alive, because a callback may destroy the ones after it.
    std::vector<MainLoopCallback *> run;
    for (MainLoopCallback *node = top; node; node = node->m_next.load()) {
        run.push_back(node);
    }
    std::reverse(run.begin(), run.end());

    m_runs.push_back(&run);
    for (auto &entry : run) {
        if (MainLoopCallback *object = entry) {
            entry = nullptr;
            object->doCallback();
        }
    }
    m_runs.pop_back();
}

void MainLoopCallbackHelper::waitForScheduling()
{
    std::this_thread::set_name("MainLoopCallbackHelper (" + to_string(m_policy) + ")");
    std::unique_lock<std::mutex> lock(m_mutex);
    addSource();
    while (!m_quit) {
        m_condition.wait(lock);
        if (m_quit) {
            break;
        }
        // m_source is cleared under the mutex before a run takes the stack, so a push that came
        // after the stack was taken finds m_source 0 here and gets its own source.
        if (m_source == 0) {
            addSource();
        }
    }
}

void MainLoopCallbackHelper::addSource()
{
    g_return_if_fail(m_source == 0);
    if (m_policy == MainLoopCallback::Idle) {
        m_source = g_idle_add(&MainLoopCallbackHelper::theCallback, this);
    } else {
        m_source = g_timeout_add(0, &MainLoopCallbackHelper::theCallback, this);
    }
}

} // namespace Tools
} // namespace Morvex
