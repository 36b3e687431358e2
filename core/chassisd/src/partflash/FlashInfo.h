#pragma once

#include <cstdint>

#include <sonaveracpp/HardwareEnums.h>

namespace Morvex::HW::MCU
{

// What flashing a component takes on the running platform: the image size it must have, the
// bytes per chunk and the time one attempt may last. Asked anew on every call, so that a hardware
// type override and the test options are followed.
class FlashInfo
{
public:
    explicit FlashInfo(Component component) : m_component(component) {}

    // 0 when the size is not checked.
    uint32_t getFlashImageSize() const;
    // 0 on a device or component that cannot be flashed; the test option replaces it.
    uint32_t getChunkSize() const;
    // The test option replaces it.
    unsigned getGlobalTimeoutInSeconds() const;

private:
    Component m_component;
};

} // namespace Morvex::HW::MCU
