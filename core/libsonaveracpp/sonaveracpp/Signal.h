#pragma once

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/SlotBase.h>

#include <glib.h>

#include <functional>
#include <memory>
#include <utility>

namespace Morvex
{
namespace Tools
{

// The argument of a signal's state callback.
enum SignalState {
    SignalFirstSlotConnected = 0, // the list went from empty to one slot
    SignalLastSlotGone = 1,       // the last slot went away
};

template <typename Signature> class Signal;

// An in-process notification: clients connect callbacks and keep the returned Connection; send()
// calls every connected callback, newest first, on the calling thread. The optional state callback
// tells the owner when the first client arrives and the last one leaves, so that it can start and
// stop the work behind the signal lazily. Single-threaded: belongs to the thread that sends.
template <typename... Args> class Signal<void(Args...)>
{
public:
    using Callback = std::function<void(Args...)>;

    Signal() = default;
    explicit Signal(std::function<void(SignalState)> stateCallback)
        : m_stateCallback(stateCallback ? std::make_unique<std::function<void(SignalState)>>(std::move(stateCallback))
                                        : nullptr)
    {
    }
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;

    // The state callback is not called here; remaining connections report isConnected() false.
    ~Signal()
    {
        m_stateCallback.reset();
        while (m_head) {
            static_cast<Slot *>(m_head)->m_signal = nullptr;
            Detail::SlotBase::popFront(m_head);
        }
    }

    template <typename F> Connection connect(F &&callable)
    {
        Callback callback(std::forward<F>(callable));
        if (!callback) {
            g_return_if_fail_warning("Sonaveracpp", G_STRFUNC, "callback");
            return Connection();
        }
        auto slot = std::make_shared<Slot>(this, std::move(callback));
        if (!m_head) {
            m_head = slot.get();
            if (m_stateCallback) {
                (*m_stateCallback)(SignalFirstSlotConnected);
            }
        } else {
            Detail::SlotBase::pushFront(m_head, slot.get());
        }
        return Connection(std::shared_ptr<const Detail::SlotBase>(std::move(slot)));
    }

    // Calls the slots newest first. A slot may disconnect itself or others, connect new slots
    // (not called by this send) or destroy the signal (the send ends after that callback). What a
    // callback throws leaves send and skips the remaining slots.
    void send(Args... args) const
    {
        Detail::SlotBase *node = m_head;
        while (node) {
            // Keeps the node alive, and so its link, even if the callback drops its last Connection.
            std::shared_ptr<Detail::SlotBase> keep = node->weak_from_this().lock();
            if (keep) {
                static_cast<Slot *>(node)->m_callback(args...);
            }
            node = node->next();
        }
    }

private:
    class Slot : public Detail::SlotBase
    {
    public:
        Slot(Signal *signal, Callback callback) : m_signal(signal), m_callback(std::move(callback)) {}
        ~Slot() override
        {
            if (!m_signal) {
                return;
            }
            Signal *signal = m_signal;
            m_signal = nullptr;
            Detail::SlotBase::erase(signal->m_head, this);
            if (!signal->m_head && signal->m_stateCallback) {
                (*signal->m_stateCallback)(SignalLastSlotGone);
            }
        }
        bool isConnected() const override { return m_signal != nullptr; }

        Signal *m_signal;
        Callback m_callback;
    };

    Detail::SlotBase *m_head = nullptr;
    std::unique_ptr<std::function<void(SignalState)>> m_stateCallback;
};

} // namespace Tools
} // namespace Morvex
