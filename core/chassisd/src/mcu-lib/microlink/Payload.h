#pragma once

#include <cstdint>
#include <memory>

namespace Morvex::HW::MCU
{

// The holder of a packet's payload; its release function travels with the bytes.
struct Payload {
    using Holder = std::unique_ptr<const uint8_t[], void (*)(const uint8_t *)>;

    static Holder none();
    static Holder own(std::unique_ptr<uint8_t[]> data);
    static Holder borrow(const uint8_t *data);
};

} // namespace Morvex::HW::MCU
