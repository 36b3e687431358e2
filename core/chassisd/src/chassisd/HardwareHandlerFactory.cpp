#include "HardwareHandlerFactory.h"

#include "DefaultMcuHardwareHandler.h"
#include "LegacyHardwareHandler.h"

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
    // The soundbar families have no handler of their own yet: ending here (exit status 1) is
    // better than driving them as something they are not.
    if (Hardware::isQ250basedSoundbar() || Hardware::isQ240basedSoundbar()) {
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
