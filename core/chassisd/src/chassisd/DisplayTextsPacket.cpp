/*
 * Builds the DisplayTexts payload and command value from three display texts. The texts are
 * shortened to fit the 8-bit offsets and the payload limit, then joined in the order third, short,
 * long. Non-printable bytes are replaced, the result is encoded, and the alignment and the two
 * boundaries are packed into the value.
 */
#include "DisplayTextsPacket.h"

#include <microlink/TextEncoder.h>

#include <algorithm>

namespace Morvex::HW::MCU
{

DisplayTextsPacket DisplayTextsPacket::build(const Tools::String &shortText, const Tools::String &longText,
                                             const Tools::String &thirdText, DisplayAlignment alignment)
{
    DisplayTextsPacket packet;
    // The offset of the long text bounds the third and the short text; the payload bounds the
    // long text, which is cut first.
    const std::size_t third = std::min(thirdText.size(), c_maxLongTextOffset);
    // Neither subtraction can go below zero: third is at most 255, so the short budget is at least
    // 0, and third plus short is at most 255, so the long budget is at least 1. For example, third
    // 10, short 300 and long 100 give 10, 245 and 1.
    const std::size_t shortLength = std::min(shortText.size(), c_maxLongTextOffset - third);
    const std::size_t longLength = std::min(longText.size(), c_maxPayload - third - shortLength);
    packet.cut = third != thirdText.size() || shortLength != shortText.size() || longLength != longText.size();

    Tools::String texts;
    texts.reserve(third + shortLength + longLength);
    texts.append(thirdText, 0, third);
    texts.append(shortText, 0, shortLength);
    texts.append(longText, 0, longLength);
    for (char &c : texts) {
        const auto byte = static_cast<unsigned char>(c);
        // Only 0x20 to 0x7E pass, so each byte of a multi-byte UTF-8 character becomes its own
        // '?'.
        if (byte < ' ' || byte > '~')
            c = '?';
    }
    packet.payload = TextEncoder::encode(texts);
    // Both offsets fit in 8 bits by the clamps above. Continuing the example: alignment | 10 << 8
    // | 255 << 16.
    packet.value = static_cast<uint32_t>(static_cast<uint8_t>(alignment)) | static_cast<uint32_t>(third) << 8 |
                   static_cast<uint32_t>(third + shortLength) << 16;
    return packet;
}

} // namespace Morvex::HW::MCU
