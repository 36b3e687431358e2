#pragma once

#include <sonaveracpp/DbusMethodInvoker.h>
#include <sonaveracpp/DbusServiceWatcher.h>
#include <sonaveracpp/Intent.h>
#include <sonaveracpp/SystemSound.h>
#include <sonaveracpp/dbus/DbusProxyConfigs.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace Morvex
{

// The client of the DSP chain service com.sonaveradsp.Chain: plays a system sound once, loops
// one and stops a loop, and makes intents that do so as soon as the service is reachable. An
// ordinary object, owned by its user; a subclass may send the chain's parameter methods through
// the invoker with the descriptors below. Main loop only.
class ChainClient : public Tools::DbusServiceWatcher<Tools::SonaveraDspChainProxyConfig, _SonaveraDspChainDbus>
{
public:
    SONAVERACPP_DBUS_METHOD(PlaySystemSound, sonavera_dsp_chain_dbus, play_system_sound);
    SONAVERACPP_DBUS_METHOD(LoopSystemSound, sonavera_dsp_chain_dbus, loop_system_sound);
    SONAVERACPP_DBUS_METHOD(StopLoopingSystemSound, sonavera_dsp_chain_dbus, stop_looping_system_sound);
    SONAVERACPP_DBUS_METHOD(SetParameter, sonavera_dsp_chain_dbus, set_parameter);
    SONAVERACPP_DBUS_METHOD(SetParameters, sonavera_dsp_chain_dbus, set_parameters);

    static constexpr const char *c_busName = "com.sonaveradsp.Chain";
    static constexpr const char *c_objectPath = "/com/sonaveradsp/Chain";

    // Each time the service's proxy becomes ready, an intent waits this long before it sends, so
    // that the chain has settled.
    static constexpr int c_intentStartDelayMs = 1100;

    // Either callback may be empty; they run each time the service comes and before it goes.
    ChainClient(std::function<void()> available = {}, std::function<void()> unavailable = {});
    ~ChainClient() override;

    void playSystemSound(SystemSound sound, std::function<void()> success = {}, std::function<void()> error = {});
    // time is the repeat period in milliseconds, passed on unchanged; success receives the loop's id.
    void loopSystemSound(SystemSound sound, uint32_t time, std::function<void(uint32_t)> success = {},
                         std::function<void()> error = {});
    void stopLoopingSystemSound(uint32_t soundId, std::function<void()> success = {}, std::function<void()> error = {});

    // Intents, returned not running, that play the sound once, or loop it until the intent is
    // destroyed, once the service is reachable. They may outlive the client, which they then no
    // longer touch.
    std::unique_ptr<Tools::Intent> createSystemSoundIntent(SystemSound sound);
    std::unique_ptr<Tools::Intent> createLoopingSystemSoundIntent(SystemSound sound, int64_t periodMs);

protected:
    void afterProxyHasBeenCreated() override;
    void beforeProxyIsDestroyed() override;

private:
    std::function<void()> m_available;
    std::function<void()> m_unavailable;
};

} // namespace Morvex
