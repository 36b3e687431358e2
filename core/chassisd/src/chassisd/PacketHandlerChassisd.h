#pragma once

#include <memory>

#include <microlink/PacketHandlerWithSync.h>
#include <sonaveracpp/Signal.h>

namespace Morvex::HW::MCU
{

// The daemon's end of the link: refuses everything but sync answers until the application is in
// sync, then sorts the microcontroller's notifications into sync answers, error reports and data.
class PacketHandlerChassisd : public PacketHandlerWithSync
{
public:
    PacketStatus handlePacket(std::shared_ptr<Packet> packet) override;
    PacketStatus handleCommandNotify(std::shared_ptr<Packet> packet);
    void notifySyncStatus(SyncStatus status) override;

    // Every sync answer, also when the status did not change.
    Tools::Signal<void(SyncStatus)> m_syncStatusChanged;
    Tools::Signal<void(CommandType, CommandId, ErrorCode)> m_errorReceived;
    Tools::Signal<void(CommandId, unsigned value)> m_dataReceived;
};

} // namespace Morvex::HW::MCU
