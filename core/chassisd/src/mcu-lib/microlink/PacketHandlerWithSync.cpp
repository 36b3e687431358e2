/*
 * The status is stored before notifying, so overrides read the new one.
 */
#include "PacketHandlerWithSync.h"

namespace Morvex::HW::MCU
{

void PacketHandlerWithSync::setSyncStatus(SyncStatus status)
{
    m_syncStatus = status;
    notifySyncStatus(status);
}

} // namespace Morvex::HW::MCU
