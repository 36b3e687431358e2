/*
 * Sends the hidden volume delta through the daemon client when it has a proxy, otherwise keeps
 * only the newest delta and sends it from the connection-state callback once the daemon connects.
 */
#include <sonaveradsp/HiddenVolumeManager.h>

#include <sonaveracpp/ChassisdClient.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{

using Tools::Tracer;

HiddenVolumeManager::HiddenVolumeManager()
{
    // The subscription is held in m_connection for the object's lifetime.
    m_connection =
        ChassisdClient::get().onConnectionStateChanged([this](bool connected) { onConnectionStateChanged(connected); });
}

HiddenVolumeManager::~HiddenVolumeManager() = default;

void HiddenVolumeManager::setHiddenVolumeDelta(double delta)
{
    if (ChassisdClient::get().hasProxy()) {
        setHiddenVolumeDeltaViaDbus(delta);
        return;
    }
    m_pending = true;
    m_pendingDelta = delta;
}

void HiddenVolumeManager::setHiddenVolumeDeltaViaDbus(double delta)
{
    Tools::trace(Tracer::Info, "ChassisdClientChain: setting hidden volume delta to", delta);
    ChassisdClient &client = ChassisdClient::get();
    client.setHiddenVolumeDelta(delta, {}, client.getErrorLogger("setting hidden volume delta"));
}

void HiddenVolumeManager::onConnectionStateChanged(bool connected)
{
    // The flag is cleared before sending, so later reconnects do not send the same delta again.
    if (!connected || !m_pending) {
        return;
    }
    m_pending = false;
    setHiddenVolumeDeltaViaDbus(m_pendingDelta);
}

} // namespace Morvex
