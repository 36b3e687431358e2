#pragma once

#include "McuHardwareHandler.h"

namespace Morvex::HW::MCU
{

// The handler of the microcontroller devices that are no soundbars: the reset button on the local
// input devices, no companion components.
class DefaultMcuHardwareHandler : public McuHardwareHandler
{
public:
    explicit DefaultMcuHardwareHandler(const std::function<void()> &onReady);

protected:
    using McuHardwareHandler::doSetProperty;

    // Then selects the streaming source on the amplifier.
    void onAllDataReceived() override;
    void doSetProperty(BluetoothIndication indication) override;
};

} // namespace Morvex::HW::MCU
