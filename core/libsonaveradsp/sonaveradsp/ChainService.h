#pragma once

#include <sonaveradsp/SystemSoundsPlayer.h>

#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/SystemSound.h>

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Morvex
{

class Chain;

// Puts one running chain on the system bus as "com.sonaveradsp.Chain": other programs change
// module parameters while audio runs and play, loop and stop system sounds. The chain counts as
// ready after the first SetParameters (the hardware daemon sends every parameter that way when
// the service appears); loops asked for before that wait for it.
//
// Main loop only, except isChainReady(). The chain must outlive the service.
class ChainService
{
public:
    static constexpr const char *c_busName = "com.sonaveradsp.Chain";
    static constexpr const char *c_objectPath = "/com/sonaveradsp/Chain";
    // More loops at once are refused, so that no caller can grow the player's table and timers
    // without bound.
    static constexpr size_t c_maxLoops = 16;

    explicit ChainService(Chain &chain);
    ChainService(const ChainService &) = delete;
    ChainService &operator=(const ChainService &) = delete;
    virtual ~ChainService();

    // The service exists and owns its bus name.
    bool isServiceReady() const;
    // Any thread.
    bool isChainReady() const;

    // The actions behind the D-Bus methods, without the check that the device has the sound.
    void playSystemSound(SystemSound sound);
    // interval in milliseconds.
    uint32_t loopSystemSound(SystemSound sound, unsigned interval);
    void stopLoopingSystemSound(uint32_t id);

private:
    void connectSignals();

    gboolean handleSetParameter(GDBusMethodInvocation *invocation, const gchar *module, const gchar *parameter,
                                const gchar *value);
    gboolean handleSetParameters(GDBusMethodInvocation *invocation, GVariant *parameters);
    gboolean handlePlaySystemSound(GDBusMethodInvocation *invocation, gint sound);
    gboolean handleLoopSystemSound(GDBusMethodInvocation *invocation, gint sound, guint interval);
    gboolean handleStopLoopingSystemSound(GDBusMethodInvocation *invocation, guint id);

    // Members are destroyed in reverse order: the service goes first (the name is released and
    // no call arrives any more), then the handlers, then the player.
    Chain &m_chain;
    std::atomic<bool> m_chainReady{false};
    std::unique_ptr<SystemSoundsPlayer> m_player;
    Tools::GObjectSignalConnection<gboolean(GDBusMethodInvocation *, const gchar *, const gchar *, const gchar *)>
        m_setParameterConnection;
    Tools::GObjectSignalConnection<gboolean(GDBusMethodInvocation *, GVariant *)> m_setParametersConnection;
    Tools::GObjectSignalConnection<gboolean(GDBusMethodInvocation *, gint)> m_playSystemSoundConnection;
    Tools::GObjectSignalConnection<gboolean(GDBusMethodInvocation *, gint, guint)> m_loopSystemSoundConnection;
    Tools::GObjectSignalConnection<gboolean(GDBusMethodInvocation *, guint)> m_stopLoopingSystemSoundConnection;
    std::unique_ptr<Tools::DbusService> m_service;
};

} // namespace Morvex
