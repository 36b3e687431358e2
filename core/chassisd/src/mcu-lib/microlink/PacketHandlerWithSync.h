#pragma once

#include "PacketHandler.h"

namespace Morvex::HW::MCU
{

// A packet handler that tracks whom the link talks to: the bootloader or the application. The
// handler learns it from the sync answers it receives; the link never changes it.
class PacketHandlerWithSync : public PacketHandler
{
public:
    enum SyncStatus { NotInSync = 0, InSyncWithBootloader = 1, InSyncWithMcu = 2 };

    SyncStatus getSyncStatus() const { return m_syncStatus; }
    bool isInSyncWithMcu() const { return m_syncStatus == InSyncWithMcu; }
    bool isInSyncWithBootloader() const { return m_syncStatus == InSyncWithBootloader; }

    // Stores the status and notifies it, also when it did not change.
    void setSyncStatus(SyncStatus status);

    virtual void notifySyncStatus(SyncStatus status) = 0;

private:
    SyncStatus m_syncStatus = NotInSync;
};

} // namespace Morvex::HW::MCU
