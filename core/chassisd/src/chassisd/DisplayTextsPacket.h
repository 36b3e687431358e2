#pragma once

// The payload and command value of the microcontroller's DisplayTexts command (Set 256) for the
// display controller's three texts: the third text, the short text and the long text one after
// the other, in the display's character codes, and a value that tells where each starts (bits
// 0-7 the alignment, 8-15 the length of the third text, 16-23 the offset of the long text).
//
// The link carries at most 256 payload bytes and the offset has 8 bits: longer texts are cut,
// the long text first, so that the packet is never refused on the line. Bytes that are no
// printable ASCII have no display code and go out as '?'.

#include <microlink/ProtocolDefinitions.h>
#include <sonaveracpp/String.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Morvex::HW::MCU
{

struct DisplayTextsPacket {
    static constexpr std::size_t c_maxPayload = 256;
    static constexpr std::size_t c_maxLongTextOffset = 255;

    static DisplayTextsPacket build(const Tools::String &shortText, const Tools::String &longText,
                                    const Tools::String &thirdText, DisplayAlignment alignment);

    std::vector<uint8_t> payload;
    uint32_t value = 0;
    // Whether a text had to be cut.
    bool cut = false;
};

} // namespace Morvex::HW::MCU
