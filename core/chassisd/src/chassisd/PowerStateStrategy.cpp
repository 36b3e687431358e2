/*
 * Implements the platform strategies. create tests the platform predicates in order and returns
 * the first match. Each strategy's enter maps the standby states and Active to its own action:
 * loading or unloading the kernel module, or writing the bus-frequency scaling switch to sysfs.
 * Other accepted states get no action.
 */
#include "PowerStateStrategy.h"

#include "alsa/AlsaControlStore.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace Morvex
{
namespace HW
{

using Tools::Hardware;
using Tools::trace;
using Tools::Tracer;

namespace
{

bool isStandby(PowerState state)
{
    // Manual and automatic standby are treated alike by every strategy.
    return state == PowerState::ManualStandby || state == PowerState::AutomaticStandby;
}

} // namespace

bool PowerStateStrategy::isSupported(PowerState) const
{
    return true;
}

std::unique_ptr<PowerStateStrategy> PowerStateStrategy::create()
{
    // Order matters: the soundbar test comes before the general Q240 test, so a Q240-based
    // soundbar gets the soundbar strategy.
    if (Hardware::isMediahost())
        return std::make_unique<FirstGenPowerStateStrategy>(false);
    if (Hardware::isPxa300())
        return std::make_unique<FirstGenPowerStateStrategy>(true);
    if (Hardware::isQ240basedSoundbar())
        return std::make_unique<SecondGenSoundbarPowerStateStrategy>();
    if (Hardware::isQ240())
        return std::make_unique<SecondGenPowerStateStrategy>();
    if (Hardware::isQ250())
        return std::make_unique<ThirdGenPowerStateStrategy>();
    if (Hardware::isPersonalComputer())
        return std::make_unique<DefaultPowerStateStrategy>();
    // No platform matched, and the daemon cannot choose a strategy.
    throw std::runtime_error("Unsupported Platform");
}

void DefaultPowerStateStrategy::enter(PowerState) {}

FirstGenPowerStateStrategy::FirstGenPowerStateStrategy(bool disableMockedControls)
{
    if (disableMockedControls)
        AlsaControlStore::get().disableMockedControls();
}

bool FirstGenPowerStateStrategy::isSupported(PowerState state) const
{
    return state == PowerState::Active;
}

void FirstGenPowerStateStrategy::enter(PowerState state)
{
    // An unsupported state only produces a GLib critical message, as g_return_if_fail would, and
    // nothing else happens.
    if (!isSupported(state))
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "FirstGenPowerStateStrategy::isSupported(state)");
}

SecondGenPowerStateStrategy::SecondGenPowerStateStrategy() : m_loader(true) {}

void SecondGenPowerStateStrategy::enter(PowerState state)
{
    if (isStandby(state))
        m_loader.unloadKernelModule();
    else if (state == PowerState::Active)
        m_loader.loadKernelModule();
}

SecondGenSoundbarPowerStateStrategy::SecondGenSoundbarPowerStateStrategy() : m_loader(false)
{
    // The module is loaded here and unloaded in the destructor; enter stays the inherited no-op.
    m_loader.loadKernelModule();
}

SecondGenSoundbarPowerStateStrategy::~SecondGenSoundbarPowerStateStrategy()
{
    m_loader.unloadKernelModule();
}

ThirdGenPowerStateStrategy::ThirdGenPowerStateStrategy(const Tools::String &busFrequencyScalingFile)
    : m_busFrequencyScalingFile(busFrequencyScalingFile)
{
}

void ThirdGenPowerStateStrategy::enter(PowerState state)
{
    if (isStandby(state))
        enableBusFrequencyScaling(true);
    else if (state == PowerState::Active)
        enableBusFrequencyScaling(false);
}

void ThirdGenPowerStateStrategy::enableBusFrequencyScaling(bool on)
{
    // O_SYNC makes the write complete before it returns, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(m_busFrequencyScalingFile.c_str(), O_WRONLY | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        trace(Tracer::Error, "Could not open sysfs interface for bus frequency scaling:", std::strerror(errno));
        return;
    }
    const char *text = on ? "1\n" : "0\n";
    // Exactly two bytes, the digit and the newline, are written; a short write counts as an error
    // and is logged.
    if (::write(fd, text, 2) != 2) {
        trace(Tracer::Error, "Error writing to sysfs interface for bus frequency scaling:", std::strerror(errno));
        ::close(fd);
        return;
    }
    ::close(fd);
    trace(Tracer::Notice, "bus frequency scaling is", on ? "enabled" : "disabled");
}

} // namespace HW
} // namespace Morvex
