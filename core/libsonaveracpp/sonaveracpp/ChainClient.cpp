/*
 * Talks to the DSP chain service over D-Bus. Each sound method logs, casts its arguments to GLib
 * types and sends through invokeMethod with an error callback that logs before calling the
 * caller's one. The intents defined here wait, through a dependency, until the proxy exists and
 * their connection to proxyAvailable is still live. They set their start delay each time the proxy
 * appears, then issue the play or loop call. The looping intent keeps the loop id it receives so
 * that its destructor can stop the loop.
 */
#include <sonaveracpp/ChainClient.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Tracer.h>

#include <chrono>
#include <utility>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Logs a failed call, then tells the caller.
std::function<void(const GError &)> loggingError(const char *text, std::function<void()> error)
{
    // text is captured as a pointer, so it must outlive the callback; every caller here passes a
    // string literal.
    return [text, error = std::move(error)](const GError &e) {
        trace(Tracer::Warning, text, e.message ? e.message : "");
        if (error) {
            error();
        }
    };
}

// Plays or loops a system sound once the chain service is reachable. The Connection on the
// client's proxy-available signal also tells whether the client still exists: the client's
// destruction disconnects it, and from then on the intent never touches the client.
class SystemSoundIntent : public Tools::Intent
{
public:
    SystemSoundIntent(ChainClient &client, SystemSound sound) : m_client(client), m_sound(sound)
    {
        // Sets the start delay again on every appearance of the proxy, so a restarted service also
        // gets time to settle.
        m_connection = client.proxyAvailable.connect(
            [this] { setStartDelay(std::chrono::milliseconds(ChainClient::c_intentStartDelayMs)); });
        addDependency([this] { return clientUsable(); });
    }

protected:
    void doFulfill() override { onSuccess(m_client, m_sound); }
    virtual void onSuccess(ChainClient &client, SystemSound sound) = 0;

    // Both checks matter: the connection tells whether m_client still exists, and hasProxy whether
    // the service is on the bus.
    bool clientUsable() const { return m_connection.isConnected() && m_client.hasProxy(); }

    ChainClient &m_client;
    SystemSound m_sound;
    Tools::Connection m_connection;
};

class PlaySound : public SystemSoundIntent
{
public:
    using SystemSoundIntent::SystemSoundIntent;

protected:
    void onSuccess(ChainClient &client, SystemSound sound) override { client.playSystemSound(sound); }
};

class LoopSound : public SystemSoundIntent
{
public:
    LoopSound(ChainClient &client, SystemSound sound, int64_t periodMs)
        : SystemSoundIntent(client, sound), m_periodMs(periodMs)
    {
    }

    ~LoopSound() override
    {
        // No loop outlives its intent.
        if (m_soundId && *m_soundId != 0 && clientUsable()) {
            m_client.stopLoopingSystemSound(*m_soundId);
        }
    }

protected:
    void onSuccess(ChainClient &client, SystemSound sound) override
    {
        // Shared so the reply can learn, through the weak pointer, whether the intent still
        // exists; a reply arriving after the intent's destruction stops the loop it started.
        m_soundId = std::make_shared<uint32_t>(0);
        std::weak_ptr<uint32_t> holder = m_soundId;
        // The reply runs only while the client exists: its destruction cancels the call.
        ChainClient *chain = &client;
        client.loopSystemSound(sound, static_cast<uint32_t>(m_periodMs), [holder, chain](uint32_t id) {
            if (auto soundId = holder.lock()) {
                *soundId = id;
            } else {
                chain->stopLoopingSystemSound(id);
            }
        });
    }

private:
    int64_t m_periodMs;
    std::shared_ptr<uint32_t> m_soundId;
};

} // namespace

ChainClient::ChainClient(std::function<void()> available, std::function<void()> unavailable)
    : DbusServiceWatcher(c_busName, c_objectPath), m_available(std::move(available)),
      m_unavailable(std::move(unavailable))
{
    // Watching starts here; there is no separate start call.
    startWatching();
}

ChainClient::~ChainClient() = default;

void ChainClient::afterProxyHasBeenCreated()
{
    if (m_available) {
        m_available();
    }
    trace(Tracer::Info, "ChainClient: proxy found");
}

void ChainClient::beforeProxyIsDestroyed()
{
    if (m_unavailable) {
        m_unavailable();
    }
    trace(Tracer::Info, "ChainClient: proxy destroyed");
}

void ChainClient::playSystemSound(SystemSound sound, std::function<void()> success, std::function<void()> error)
{
    trace(Tracer::Info, "ChainClient: playing system sound", static_cast<int>(sound), "via dbus");
    invokeMethod<PlaySystemSound>(static_cast<gint>(sound), std::move(success),
                                  loggingError("ChainClient: playing system sound failed:", std::move(error)));
}

void ChainClient::loopSystemSound(SystemSound sound, uint32_t time, std::function<void(uint32_t)> success,
                                  std::function<void()> error)
{
    trace(Tracer::Info, "ChainClient: looping system sound", static_cast<int>(sound), "via dbus");
    std::function<void(guint)> onSuccess;
    if (success) {
        // Converts the guint id from D-Bus to uint32_t for the caller; an empty success stays
        // empty instead of being wrapped.
        onSuccess = [success = std::move(success)](guint id) { success(static_cast<uint32_t>(id)); };
    }
    invokeMethod<LoopSystemSound>(static_cast<gint>(sound), static_cast<guint>(time), std::move(onSuccess),
                                  loggingError("ChainClient: looping system sound failed:", std::move(error)));
}

void ChainClient::stopLoopingSystemSound(uint32_t soundId, std::function<void()> success, std::function<void()> error)
{
    trace(Tracer::Info, "ChainClient: stoping looping via dbus");
    invokeMethod<StopLoopingSystemSound>(
        static_cast<guint>(soundId), std::move(success),
        loggingError("ChainClient: stopping looping of system sound failed:", std::move(error)));
}

std::unique_ptr<Tools::Intent> ChainClient::createSystemSoundIntent(SystemSound sound)
{
    // Each call makes an independent intent; nothing here tracks or deduplicates them.
    return std::make_unique<PlaySound>(*this, sound);
}

std::unique_ptr<Tools::Intent> ChainClient::createLoopingSystemSoundIntent(SystemSound sound, int64_t periodMs)
{
    return std::make_unique<LoopSound>(*this, sound, periodMs);
}

} // namespace Morvex
