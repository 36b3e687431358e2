// The body of the setup API's software-update reply as the settings menu's update item meets it:
// any bytes give one of the item's six states, and nothing throws.

#include "menu/SoftwareUpdateItem.h"

#include <sonaveracpp/String.h>
#include <sonaveracpp/Tracer.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Morvex::Tools::Tracer::s_minLevel = Morvex::Tools::Tracer::Fatal;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using State = Morvex::HW::Menu::SoftwareUpdateItem::State;
    const Morvex::Tools::String body(reinterpret_cast<const char *>(data), size);
    State state = State::Error;
    try {
        state = Morvex::HW::Menu::SoftwareUpdateItem::parseResponse(body);
    } catch (...) {
        std::abort();
    }
    if (static_cast<uint8_t>(state) > static_cast<uint8_t>(State::Error))
        std::abort();
    return 0;
}
