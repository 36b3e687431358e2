#pragma once

#include <memory>

namespace Morvex
{
namespace Tools
{
namespace Detail
{

// One node of a signal's slot list, always owned by std::shared_ptr. The list runs from the
// newest slot (the head) to the oldest through m_next.
class SlotBase : public std::enable_shared_from_this<SlotBase>
{
public:
    SlotBase() = default;
    virtual ~SlotBase() = default;
    SlotBase(const SlotBase &) = delete;
    SlotBase &operator=(const SlotBase &) = delete;

    virtual bool isConnected() const = 0;

    // Links slot before head; head must be the first node.
    static void pushFront(SlotBase *&head, SlotBase *slot);
    // Unlinks slot; head moves on when slot was the head.
    static void erase(SlotBase *&head, SlotBase *slot);
    static void popFront(SlotBase *&head);

    SlotBase *next() const { return m_next; }

private:
    SlotBase *m_next = nullptr;
    SlotBase *m_prev = nullptr;
};

} // namespace Detail
} // namespace Tools
} // namespace Morvex
