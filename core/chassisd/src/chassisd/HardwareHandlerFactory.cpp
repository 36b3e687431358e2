#include "HardwareHandlerFactory.h"

#include "StubHardwareHandler.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <utility>

namespace Morvex
{
namespace HW
{

std::shared_ptr<HardwareHandler> HardwareHandlerFactory::create(std::function<void()> ready)
{
    Tools::trace(Tools::Tracer::Info, "using stub hardware handler for hardware type", Tools::Hardware::getType());
    return std::make_shared<StubHardwareHandler>(std::move(ready));
}

} // namespace HW
} // namespace Morvex
