#include "HardwareHandlerFactory.h"

#include "DefaultMcuHardwareHandler.h"
#include "LegacyHardwareHandler.h"
#include "Q240SoundbarHardwareHandler.h"
#include "Q250SoundbarHardwareHandler.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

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
    if (Hardware::isQ250()) {
        trace(Tracer::Info, "using mcu hardware handler");
        return std::make_shared<MCU::DefaultMcuHardwareHandler>(ready);
    }
    if (Hardware::isQ240basedSoundbar()) {
        trace(Tracer::Info, "using soundbar hardware handler");
        return std::make_shared<MCU::Q240SoundbarHardwareHandler>(ready);
    }
    trace(Tracer::Info, "using legacy hardware handler");
    return std::make_shared<LegacyHardwareHandler>(ready);
}

} // namespace HW
} // namespace Morvex
