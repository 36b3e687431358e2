#include "PacketHandlerFlash.h"

#include "LogPrivate.h"

namespace Morvex::HW::MCU
{

void PacketHandlerFlash::notifySyncStatus(SyncStatus status)
{
    switch (status) {
    case NotInSync:
        Log::info("PacketHandlerFlash: not synced");
        break;
    case InSyncWithBootloader:
        Log::info("PacketHandlerFlash: in sync with Bootloader");
        if (m_bootloaderSyncCallback) {
            m_bootloaderSyncCallback();
        }
        break;
    case InSyncWithMcu:
        Log::info("PacketHandlerFlash: in sync with MCU");
        if (m_applicationSyncCallback) {
            m_applicationSyncCallback();
        }
        break;
    }
}

} // namespace Morvex::HW::MCU
