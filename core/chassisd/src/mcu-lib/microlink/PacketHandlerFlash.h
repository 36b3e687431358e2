#pragma once

#include <functional>

#include "PacketHandlerWithSync.h"

namespace Morvex::HW::MCU
{

// Turns sync changes into two callbacks, which the subclass sets; for the component flasher.
class PacketHandlerFlash : public PacketHandlerWithSync
{
public:
    void notifySyncStatus(SyncStatus status) override;

protected:
    std::function<void()> m_bootloaderSyncCallback;
    std::function<void()> m_applicationSyncCallback;
};

} // namespace Morvex::HW::MCU
