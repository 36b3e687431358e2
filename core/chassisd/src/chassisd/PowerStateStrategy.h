#pragma once

// What a platform does itself when the device changes its power state, before the device handler
// tells the hardware: unload the sound driver in standby, switch the bus-frequency scaling, or
// nothing. One strategy per daemon, chosen at start-up by create().

#include "KernelModuleLoader.h"

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/String.h>

#include <memory>

namespace Morvex
{
namespace HW
{

class PowerStateStrategy
{
public:
    virtual ~PowerStateStrategy() = default;
    // Every state unless a platform says otherwise.
    virtual bool isSupported(PowerState state) const;
    virtual void enter(PowerState state) = 0;

    // The strategy of the platform in force; std::runtime_error "Unsupported Platform" on a
    // platform that has none.
    static std::unique_ptr<PowerStateStrategy> create();
};

// Accepts every state and does nothing: development computers, and the handler until the daemon
// installs the platform's strategy.
class DefaultPowerStateStrategy : public PowerStateStrategy
{
public:
    void enter(PowerState state) override;
};

// The oldest platforms know only "active". Built with true it switches the ALSA control store to
// the real controls (which throws when a sound device cannot be opened).
class FirstGenPowerStateStrategy : public PowerStateStrategy
{
public:
    explicit FirstGenPowerStateStrategy(bool disableMockedControls);
    bool isSupported(PowerState state) const override;
    void enter(PowerState state) override;
};

// Takes the sound driver out in standby and puts it back for "active", with the ALSA control
// store following it.
class SecondGenPowerStateStrategy : public PowerStateStrategy
{
public:
    SecondGenPowerStateStrategy();
    void enter(PowerState state) override;

private:
    KernelModuleLoader m_loader;
};

// Soundbars of the same family keep the sound driver in for the daemon's whole life: loaded when
// the strategy is built, unloaded when it goes.
class SecondGenSoundbarPowerStateStrategy : public DefaultPowerStateStrategy
{
public:
    SecondGenSoundbarPowerStateStrategy();
    ~SecondGenSoundbarPowerStateStrategy() override;

private:
    KernelModuleLoader m_loader;
};

// Bus-frequency scaling saves power in standby and is switched off while active.
class ThirdGenPowerStateStrategy : public PowerStateStrategy
{
public:
    static constexpr const char *c_busFrequencyScalingFile = "/sys/devices/platform/soc/soc:busfreq/enable";

    explicit ThirdGenPowerStateStrategy(const Tools::String &busFrequencyScalingFile = c_busFrequencyScalingFile);
    void enter(PowerState state) override;
    void enableBusFrequencyScaling(bool on);

private:
    Tools::String m_busFrequencyScalingFile;
};

} // namespace HW
} // namespace Morvex
