/*
 * Traces each sync change and calls the matching callback when one is set: the bootloader callback
 * on bootloader sync and the application callback on MCU sync. Losing sync is only traced and
 * calls neither callback.
 */
#include "PacketHandlerFlash.h"

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

void PacketHandlerFlash::notifySyncStatus(SyncStatus status)
{
    switch (status) {
    case NotInSync:
        trace(Tracer::Info, "PacketHandlerFlash: not synced");
        break;
    case InSyncWithBootloader:
        trace(Tracer::Info, "PacketHandlerFlash: in sync with Bootloader");
        if (m_bootloaderSyncCallback) {
            m_bootloaderSyncCallback();
        }
        break;
    case InSyncWithMcu:
        trace(Tracer::Info, "PacketHandlerFlash: in sync with MCU");
        if (m_applicationSyncCallback) {
            m_applicationSyncCallback();
        }
        break;
    }
}

} // namespace Morvex::HW::MCU
