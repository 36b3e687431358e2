#pragma once

#include <sonaveracpp/Connection.h>

namespace Morvex
{

// Carries the hidden volume delta (dB) of a chain's gain-correcting equalisers to the hardware
// daemon. While the daemon is not on the bus only the newest delta waits, and it goes out once
// the daemon appears. Main thread only.
class HiddenVolumeManager
{
public:
    HiddenVolumeManager();
    ~HiddenVolumeManager();
    HiddenVolumeManager(const HiddenVolumeManager &) = delete;
    HiddenVolumeManager &operator=(const HiddenVolumeManager &) = delete;

    // Sent at once while the daemon is there, else kept in place of an earlier waiting delta.
    void setHiddenVolumeDelta(double delta);
    // Sends without waiting for the reply; a failure is logged.
    void setHiddenVolumeDeltaViaDbus(double delta);

private:
    void onConnectionStateChanged(bool connected);

    // A flag rather than a marker value, so that every delta can be sent.
    bool m_pending = false;
    double m_pendingDelta = 0.0;
    Tools::Connection m_connection;
};

} // namespace Morvex
