#include "PacketHandlerChassisd.h"

#include <sonaveracpp/EnumStrings.h>

#include <glib.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::trace;
using Tools::Tracer;

namespace
{

enum class NotifyKind { Data, Unexpected, Error, AppSync, BootloaderSync, Nothing };

NotifyKind kindOf(CommandId id)
{
    const unsigned n = static_cast<unsigned>(id);
    // Everything a microcontroller handler may consume.
    if (n == 1 || n == 2 || (n >= 16 && n <= 18) || n == 21 || n == 22 || (n >= 26 && n <= 28) ||
        (n >= 30 && n <= 34) || n == 64 || n == 65 || n == 80 || n == 96 || (n >= 128 && n <= 136) ||
        (n >= 139 && n <= 141) || n == 148 || n == 160 || n == 161 || (n >= 165 && n <= 181) || n == 183 || n == 256 ||
        n == 257 || n == 259) {
        return NotifyKind::Data;
    }
    // Commands the daemon sends but never expects to be told about.
    if ((n >= 3 && n <= 13) || (n >= 144 && n <= 147) || n == 182 || n == 258 || n == 0xFFFB || n == 0xFFFC) {
        return NotifyKind::Unexpected;
    }
    switch (id) {
    case CommandId::Error:
        return NotifyKind::Error;
    case CommandId::AppSyncResponse:
        return NotifyKind::AppSync;
    case CommandId::BootloaderSyncResponse:
        return NotifyKind::BootloaderSync;
    default:
        return NotifyKind::Nothing;
    }
}

} // namespace

PacketStatus PacketHandlerChassisd::handlePacket(std::shared_ptr<Packet> packet)
{
    switch (packet->getCommandType()) {
    case CommandType::Get:
        trace(Tracer::Warning, "PacketHandler: get unsupported yet");
        return PacketStatus::NoError;
    case CommandType::Set:
        trace(Tracer::Warning, "PacketHandler: set unsupported yet");
        return PacketStatus::NoError;
    case CommandType::Notify:
        return handleCommandNotify(std::move(packet));
    }
    // The link refuses every other type before it reaches a handler.
    g_assert_not_reached();
    return PacketStatus::UnknownCommandType;
}

PacketStatus PacketHandlerChassisd::handleCommandNotify(std::shared_ptr<Packet> packet)
{
    const CommandId id = packet->getCommandId();
    const unsigned value = packet->getCommandValue();
    if (!isInSyncWithMcu() && id != CommandId::Ack && id != CommandId::AppSyncResponse &&
        id != CommandId::BootloaderSyncResponse) {
        trace(Tracer::Warning, "PacketHandlerChassisd: ignoring packet as we're not synced");
        return PacketStatus::BadParameter;
    }
    switch (kindOf(id)) {
    case NotifyKind::Data:
        m_dataReceived.send(id, value);
        break;
    case NotifyKind::Unexpected:
        trace(Tracer::Warning, "ignoring unexpected notification for", describeValue(id), "value:", value);
        break;
    case NotifyKind::Error: {
        CommandType type = CommandType::Set;
        CommandId failed = CommandId::Ack;
        ErrorCode code = ErrorCode::None;
        parseErrorCommandValue(value, &type, &failed, &code, false);
        trace(Tracer::Warning, "received error notification for", describeValue(type), describeValue(failed),
              "- error:", describeValue(code));
        m_errorReceived.send(type, failed, code);
        break;
    }
    case NotifyKind::AppSync:
        setSyncStatus(InSyncWithMcu);
        break;
    case NotifyKind::BootloaderSync:
        setSyncStatus(InSyncWithBootloader);
        break;
    case NotifyKind::Nothing:
        break;
    }
    return PacketStatus::NoError;
}

void PacketHandlerChassisd::notifySyncStatus(SyncStatus status)
{
    m_syncStatusChanged.send(status);
}

} // namespace Morvex::HW::MCU
