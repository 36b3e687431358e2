#pragma once

// Builds the device handler of the platform the process runs on.

#include <functional>
#include <memory>

namespace Morvex
{
namespace HW
{

class HardwareHandler;

class HardwareHandlerFactory
{
public:
    HardwareHandlerFactory() = delete;

    // The handler calls ready later, from the main loop, once its hardware is ready.
    static std::shared_ptr<HardwareHandler> create(std::function<void()> ready);
};

} // namespace HW
} // namespace Morvex
