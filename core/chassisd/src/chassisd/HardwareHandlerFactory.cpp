#include "HardwareHandlerFactory.h"

#include "DefaultMcuHardwareHandler.h"
#include "LegacyHardwareHandler.h"
#include "Q250SoundbarHardwareHandler.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace Morvex
{
namespace HW
{

using Tools::Hardware;
using Tools::trace;
using Tools::Tracer;

std::shared_ptr<HardwareHandler> HardwareHandlerFactory::create(std::function<void()> ready)
{
    // The display soundbar is of the microcontroller family below, but has a handler of its own.
    if (Hardware::isQ250basedSoundbar()) {
        trace(Tracer::Info, "using theatre beam hardware handler");
        return std::make_shared<MCU::Q250SoundbarHardwareHandler>(ready, nullptr);
    }
    // The other soundbar family has no handler of its own yet: ending here (exit status 1) is
    // better than driving it as something it is not.
    if (Hardware::isQ240basedSoundbar()) {
        const std::string message = "HardwareHandlerFactory: no hardware handler exists yet for hardware type " +
                                    std::to_string(Hardware::getType());
        trace(Tracer::Error, message);
        throw std::runtime_error(message);
    }
    if (Hardware::isQ250()) {
        trace(Tracer::Info, "using mcu hardware handler");
        return std::make_shared<MCU::DefaultMcuHardwareHandler>(ready);
    }
    trace(Tracer::Info, "using legacy hardware handler");
    return std::make_shared<LegacyHardwareHandler>(ready);
}

} // namespace HW
} // namespace Morvex
