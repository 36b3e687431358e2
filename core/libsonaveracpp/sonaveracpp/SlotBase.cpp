/*
 * Keeps the doubly linked slot list that Signal walks, taking the head by reference so that the
 * caller's head pointer follows every insertion and removal.
 */
#include <sonaveracpp/SlotBase.h>

#include <glib.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{
namespace Detail
{

void SlotBase::pushFront(SlotBase *&head, SlotBase *slot)
{
    // An empty list is refused here, since Signal::connect sets the head itself for the first
    // slot.
    g_return_if_fail(head);
    g_return_if_fail(!head->m_prev);
    slot->m_prev = nullptr;
    slot->m_next = head;
    head->m_prev = slot;
    head = slot;
}

void SlotBase::erase(SlotBase *&head, SlotBase *slot)
{
    if (slot->m_prev) {
        slot->m_prev->m_next = slot->m_next;
    }
    if (slot->m_next) {
        slot->m_next->m_prev = slot->m_prev;
    }
    if (head == slot) {
        head = slot->m_next;
    }
    // Clearing both links makes a second erase of an unlinked slot that is not the head change
    // nothing.
    slot->m_next = nullptr;
    slot->m_prev = nullptr;
}

void SlotBase::popFront(SlotBase *&head)
{
    if (head) {
        erase(head, head);
    }
}

} // namespace Detail
} // namespace Tools
} // namespace Morvex
