#pragma once

#include <memory>

namespace Morvex
{
namespace Tools
{

// Two owning places for objects that are prepared before they are used: a pending one that is
// still being prepared and a ready one in use. D-Bus watchers keep a proxy creation in progress
// as pending and the created proxy as ready.
template <typename T> class TwoPhasePointer
{
public:
    TwoPhasePointer() = default;
    TwoPhasePointer(const TwoPhasePointer &) = delete;
    TwoPhasePointer &operator=(const TwoPhasePointer &) = delete;
    ~TwoPhasePointer()
    {
        m_ready.reset();
        m_pending.reset();
    }

    // The given object becomes the pending one; the previous pending object and the ready one are
    // destroyed. reset(nullptr) destroys both.
    void reset(T *pending)
    {
        std::unique_ptr<T> oldPending = std::move(m_pending);
        std::unique_ptr<T> oldReady = std::move(m_ready);
        m_pending.reset(pending);
        oldPending.reset();
        oldReady.reset();
    }

    // The pending object becomes the ready one, unless one is ready already.
    void promote()
    {
        if (!m_ready) {
            m_ready = std::move(m_pending);
        }
    }

    T *getReady() const { return m_ready.get(); }

private:
    std::unique_ptr<T> m_pending;
    std::unique_ptr<T> m_ready;
};

} // namespace Tools
} // namespace Morvex
