#pragma once

#include <memory>

#include "Packet.h"

namespace Morvex::HW::MCU
{

// Receives every valid packet from the microcontroller except acknowledgements and returns the
// status the link acknowledges it with.
class PacketHandler
{
public:
    virtual ~PacketHandler() = default;
    virtual PacketStatus handlePacket(std::shared_ptr<Packet> packet) = 0;
};

} // namespace Morvex::HW::MCU
