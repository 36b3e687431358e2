/*
 * Dispatches the microcontroller's Notify packets, by command id, to the callbacks
 * PacketHandlerPartFlash holds, and records sync responses through setSyncStatus. Packets of any
 * other type are logged and ignored, and every packet is answered with NoError. Error
 * notifications are decoded with the layout of whichever side the link is in sync with.
 */
#include "PacketHandlerPartFlash.h"

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::Tracer;

namespace
{

// The component sits in the command value's low byte: a value of 0x1201 yields 0x01.
Component componentOf(const Packet &packet)
{
    return static_cast<Component>(packet.getCommandValue() & 0xFF);
}

} // namespace

PacketStatus PacketHandlerPartFlash::handlePacket(std::shared_ptr<Packet> packet)
{
    if (packet->getCommandType() != CommandType::Notify) {
        Tools::trace(Tracer::Warning, "unexpected packet received:", packet->getCommandTypeAsText(),
                     packet->getCommandIdAsText());
        return PacketStatus::NoError;
    }
    switch (packet->getCommandId()) {
    case CommandId::PowerState:
        if (m_powerStateCallback) {
            // The power state is the value's low sixteen bits.
            m_powerStateCallback(static_cast<McuPowerState>(packet->getCommandValue() & 0xFFFF));
        }
        break;
    case CommandId::ComponentFirmwareChecksum:
        if (m_checksumCallback) {
            m_checksumCallback(componentOf(*packet), packet->getPayload(), packet->getPayloadLength());
        }
        break;
    case CommandId::PrepareComponentDeviceUpdate:
        // A wrong component is only logged; the prepared callback still fires.
        if (componentOf(*packet) != m_component) {
            Tools::trace(Tracer::Warning,
                         "PrepareComponentDeviceUpdate: wrong component received:", packet->getCommandValue() & 0xFF);
        }
        if (m_preparedCallback) {
            m_preparedCallback();
        }
        break;
    case CommandId::TransmitComponentBinary:
        if (componentOf(*packet) != m_component) {
            Tools::trace(Tracer::Warning,
                         "TransmitComponentBinary: wrong component received:", packet->getCommandValue() & 0xFF);
        }
        if (m_dataWrittenCallback) {
            m_dataWrittenCallback();
        }
        break;
    case CommandId::ResetComponent:
        if (m_resetCallback) {
            m_resetCallback(componentOf(*packet));
        }
        break;
    case CommandId::Error:
        handleErrorNotification(*packet);
        break;
    case CommandId::AppSyncResponse:
        setSyncStatus(InSyncWithMcu);
        break;
    case CommandId::BootloaderSyncResponse:
        setSyncStatus(InSyncWithBootloader);
        break;
    // Any other id is dropped without a trace.
    default:
        break;
    }
    return PacketStatus::NoError;
}

void PacketHandlerPartFlash::handleErrorNotification(const Packet &packet)
{
    CommandType type = CommandType::Notify;
    CommandId id = CommandId::Ack;
    ErrorCode code = ErrorCode::None;
    // With no sync at all, neither layout is known. This is logged, and the bootloader's layout is
    // used because application is false.
    const bool application = isInSyncWithMcu();
    if (!application && !isInSyncWithBootloader()) {
        Tools::trace(Tracer::Error, "neither in sync with bootloader nor with MCU");
    }
    // The bootloader's layout has no type: its errors are about the notifications it was sent.
    parseErrorCommandValue(packet.getCommandValue(), &type, &id, &code, !application);
    if (m_errorCallback) {
        m_errorCallback(type, id, code);
    }
}

} // namespace Morvex::HW::MCU
