/*
 * Checks that text holds only printable ASCII, 0x20 to 0x7E, and turns each byte into a display
 * code by subtracting 0x20. It can do this in place or into a new byte vector; for example 'A'
 * (0x41) becomes 0x21.
 */
#include "TextEncoder.h"

namespace Morvex::HW::MCU
{

namespace
{

constexpr unsigned char c_firstPrintable = 0x20;
constexpr unsigned char c_lastPrintable = 0x7E;

} // namespace

bool TextEncoder::isValid(const Tools::String &text)
{
    for (unsigned char c : text) {
        // The bytes are compared as unsigned, so bytes from 0x80 up are rejected instead of
        // reading as negative.
        if (c < c_firstPrintable || c > c_lastPrintable) {
            return false;
        }
    }
    return true;
}

void TextEncoder::encode(char *begin, char *end)
{
    for (char *c = begin; c != end; ++c) {
        *c = static_cast<char>(static_cast<unsigned char>(*c) - c_firstPrintable);
    }
}

std::vector<uint8_t> TextEncoder::encode(const Tools::String &text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(byte - c_firstPrintable);
    }
    return bytes;
}

} // namespace Morvex::HW::MCU
