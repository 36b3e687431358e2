#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "Packet.h"

namespace Morvex::HW::MCU
{

// Packets waiting to be sent, first in first out. A newer Set replaces a waiting Set of the same
// command, since only the latest value matters to the microcontroller.
class PendingQueue
{
public:
    struct Slot {
        std::shared_ptr<Packet> packet;
        std::function<void(PacketStatus)> callback;
    };

    // True when a waiting Set of the same command was removed for this one; its callback is
    // dropped without being called.
    bool push(std::shared_ptr<Packet> packet, std::function<void(PacketStatus)> callback);
    bool hasPacket(CommandType type, CommandId id) const;
    const std::shared_ptr<Packet> &peekNext() const;
    Slot popNext();
    size_t getSize() const { return m_slots.size(); }

private:
    std::deque<Slot> m_slots;
};

} // namespace Morvex::HW::MCU
