#pragma once

#include <cstdint>
#include <vector>

#include <sonaveracpp/String.h>

namespace Morvex::HW::MCU
{

// The display's character codes: printable ASCII shifted down so that a blank is 0.
class TextEncoder
{
public:
    static bool isValid(const Tools::String &text);
    // In place and unchecked; check with isValid first where the text may hold other bytes.
    static void encode(char *begin, char *end);
    static std::vector<uint8_t> encode(const Tools::String &text);
};

} // namespace Morvex::HW::MCU
