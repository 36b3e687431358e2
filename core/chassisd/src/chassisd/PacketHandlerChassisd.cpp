/*
 * Routes each packet from the link by its command type. Get and set are only logged, and
 * notifications go to handleCommandNotify. That method classifies the id with kindOf, forwards
 * data and error reports through the handler's signals, and turns sync answers into setSyncStatus.
 * The notifySyncStatus override re-emits every status on m_syncStatusChanged.
 */
#include "PacketHandlerChassisd.h"

#include <sonaveracpp/EnumStrings.h>

#include <glib.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::trace;
using Tools::Tracer;

PacketStatus PacketHandlerChassisd::handlePacket(std::shared_ptr<Packet> packet)
{
    // Get and set return NoError after a warning; nothing else happens for them.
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
    // Still returns a status so the function has a value when GLib assertions are compiled out.
    return PacketStatus::UnknownCommandType;
}

PacketStatus PacketHandlerChassisd::handleCommandNotify(std::shared_ptr<Packet> packet)
{
    const CommandId id = packet->getCommandId();
    const unsigned value = packet->getCommandValue();
    // Before sync only Ack and the two sync answers pass. Everything else is refused with
    // BadParameter and never reaches the signals.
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
        // Pre-set so the trace and the signal have defined values whatever parseErrorCommandValue
        // fills in.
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
    // Ids that are in neither list and are not an error or sync answer, Ack among them, are
    // accepted silently.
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
