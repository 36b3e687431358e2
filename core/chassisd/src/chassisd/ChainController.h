#pragma once

// The link between the daemon's properties and the DSP chain service: each time the chain service
// comes onto the bus it gets the user equaliser and the routing in one SetParameters call; in
// between, the device handler sends single parameters and touch-feedback sounds through it.

#include "HardwareDataModel.h"

#include <sonaveracpp/ChainClient.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Intent.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/SystemSound.h>

#include <glib.h>

#include <functional>
#include <memory>

namespace Morvex
{
namespace HW
{

// The D-Bus side: sends the provider's full parameter set whenever the service's proxy is made.
class ChainManager : public ChainClient
{
public:
    // Returns a (floating) GVariant of type a(sss): module, parameter, value.
    using ParameterProvider = std::function<GVariant *()>;

    explicit ChainManager(ParameterProvider provider);
    ~ChainManager() override;

    // done runs once the service accepted the parameter; not on failure or without the service.
    void setParameter(const Tools::String &module, const Tools::String &parameter, const Tools::String &value,
                      std::function<void()> done);

protected:
    void afterProxyHasBeenCreated() override;
    void beforeProxyIsDestroyed() override;

private:
    ParameterProvider m_provider;
};

class ChainController
{
public:
    explicit ChainController(HardwareDataModel &model);
    ~ChainController();
    ChainController(const ChainController &) = delete;
    ChainController &operator=(const ChainController &) = delete;

    // Plays the touch feedback of a pressed button where the platform has it.
    void onButtonStateChanged(Button button, ButtonState state);
    void setParameter(const Tools::String &module, const Tools::String &parameter, const Tools::String &value);
    std::unique_ptr<Tools::Intent> createSystemSoundIntent(SystemSound sound);
    // The full set: the three "user-eq" gains, then the "patchbay" routing.
    GVariant *getParametersAsVariant() const;

    // A user equaliser gain (-10..10) as the chain takes it: dB with six decimals, "-6.000000" to
    // "6.000000", whatever the process's locale.
    static Tools::String formatUserEqGain(int userGain);

    ChainManager &getManager() { return m_manager; }

private:
    HardwareDataModel &m_model;
    ChainManager m_manager;
};

} // namespace HW
} // namespace Morvex
