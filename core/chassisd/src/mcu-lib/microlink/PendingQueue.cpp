/*
 * Keeps outgoing packets with their completion callbacks in a deque and hands them out from the
 * front.
 */
#include "PendingQueue.h"

#include <algorithm>

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

bool PendingQueue::push(std::shared_ptr<Packet> packet, std::function<void(PacketStatus)> callback)
{
    bool pruned = false;
    if (packet->getCommandType() == CommandType::Set) {
        // Every Set push removes an earlier Set with the same id, so at most one waiting Set per
        // command exists and the first match is the only one.
        auto older = std::find_if(m_slots.begin(), m_slots.end(), [&packet](const Slot &slot) {
            return slot.packet->getCommandType() == CommandType::Set &&
                   slot.packet->getCommandId() == packet->getCommandId();
        });
        if (older != m_slots.end()) {
            trace(Tracer::Info, "pruning Set", packet->getCommandIdAsText(), "command with value",
                  older->packet->getCommandValue(), "from pending queue, as newer value", packet->getCommandValue(),
                  "has been added");
            m_slots.erase(older);
            pruned = true;
        }
    }
    // The newer Set goes to the back rather than into the older one's place, so it waits behind
    // everything queued before it.
    m_slots.push_back(Slot{std::move(packet), std::move(callback)});
    return pruned;
}

bool PendingQueue::hasPacket(CommandType type, CommandId id) const
{
    return std::any_of(m_slots.begin(), m_slots.end(), [type, id](const Slot &slot) {
        return slot.packet->getCommandType() == type && slot.packet->getCommandId() == id;
    });
}

const std::shared_ptr<Packet> &PendingQueue::peekNext() const
{
    // An empty queue returns a reference to a static null pointer, which stays valid for the
    // caller.
    static const std::shared_ptr<Packet> none;
    return m_slots.empty() ? none : m_slots.front().packet;
}

PendingQueue::Slot PendingQueue::popNext()
{
    if (m_slots.empty()) {
        // An empty queue yields a slot with a null packet and an empty callback.
        return Slot{};
    }
    Slot slot = std::move(m_slots.front());
    m_slots.pop_front();
    return slot;
}

} // namespace Morvex::HW::MCU
