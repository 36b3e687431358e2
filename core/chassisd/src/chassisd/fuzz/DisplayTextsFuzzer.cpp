// The display soundbar's DisplayTexts packet (Set 256) as the handler builds it from the display
// controller's three texts: the first byte is the alignment, the next two the length of the third
// text and the two after them the length of the short text (little-endian; each taken as far as
// the input reaches), the rest the texts. Whatever they hold, the payload and the offset of the
// long text stay within what the link carries, every payload byte is a display code, the texts
// come out as they went in up to the cut (with '?' for bytes without a display code), and the
// link's own parser accepts the packet.

#include "DisplayTextsPacket.h"

#include <microlink/Packet.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using namespace Morvex::HW;
using namespace Morvex::HW::MCU;

// The input text as the display shows it.
char shown(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < ' ' || byte > '~' ? '?' : c;
}

void expectPrefix(const std::vector<uint8_t> &payload, size_t from, size_t length, const std::string &text)
{
    if (length > text.size())
        std::abort();
    for (size_t i = 0; i < length; ++i) {
        if (payload[from + i] + 0x20 != static_cast<unsigned char>(shown(text[i])))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Morvex::Tools::Tracer::s_minLevel = Morvex::Tools::Tracer::Fatal;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const auto alignment = static_cast<DisplayAlignment>(data[0]);
    size_t thirdLength = static_cast<size_t>(data[1] | data[2] << 8);
    size_t shortLength = static_cast<size_t>(data[3] | data[4] << 8);
    const char *texts = reinterpret_cast<const char *>(data + 5);
    size_t left = size - 5;
    thirdLength = std::min(thirdLength, left);
    const std::string thirdText(texts, thirdLength);
    left -= thirdLength;
    shortLength = std::min(shortLength, left);
    const std::string shortText(texts + thirdLength, shortLength);
    left -= shortLength;
    const std::string longText(texts + thirdLength + shortLength, left);

    const DisplayTextsPacket built = DisplayTextsPacket::build(shortText, longText, thirdText, alignment);
    const size_t third = built.value >> 8 & 0xFF;
    const size_t offset = built.value >> 16 & 0xFF;
    if (built.payload.size() > DisplayTextsPacket::c_maxPayload || offset > DisplayTextsPacket::c_maxLongTextOffset ||
        (built.value >> 24) != 0 || (built.value & 0xFF) != static_cast<uint8_t>(alignment) || third > offset ||
        offset > built.payload.size())
        std::abort();
    for (uint8_t byte : built.payload) {
        if (byte > '~' - ' ')
            std::abort();
    }
    expectPrefix(built.payload, 0, third, thirdText);
    expectPrefix(built.payload, third, offset - third, shortText);
    expectPrefix(built.payload, offset, built.payload.size() - offset, longText);
    const bool fits = thirdText.size() + shortText.size() <= DisplayTextsPacket::c_maxLongTextOffset &&
                      thirdText.size() + shortText.size() + longText.size() <= DisplayTextsPacket::c_maxPayload;
    if (built.cut == fits)
        std::abort();

    Packet packet(CommandType::Set, CommandId::DisplayTexts, built.value);
    packet.setPayload(built.payload);
    packet.updateChecksum();
    auto copy = std::make_unique<uint8_t[]>(std::max<size_t>(built.payload.size(), 1));
    if (!built.payload.empty())
        std::memcpy(copy.get(), built.payload.data(), built.payload.size());
    PacketStatus status = PacketStatus::NoError;
    if (!Packet::createIfValid(packet.getHeader(), std::move(copy), &status) || status != PacketStatus::NoError)
        std::abort();
    return 0;
}
