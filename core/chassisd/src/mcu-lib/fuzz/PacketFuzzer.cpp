// The receiving side of the MCU link on arbitrary bytes from the line: the connection's parser,
// its acknowledgements and every decoder of the command vocabulary, applied to each packet that
// arrives. The first byte chooses how the rest is cut into read chunks and the payload limit;
// the whole input is also read as JSON by the audio input source's reader.
#include <microlink/Crc32.h>
#include <microlink/McuConnection.h>
#include <microlink/PacketParser.h>
#include <microlink/ProtocolDefinitions.h>
#include <microlink/TextEncoder.h>

#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Tracer.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Morvex::HW::MCU;
using Morvex::HW::Crc32;

namespace
{

// The line: takes every write at once.
class NullDevice : public DeviceConnection
{
public:
    void send(const uint8_t *, size_t length, SentCb sentCb) override { sentCb(length); }
    void setReceiveCallback(ReceiveCb receiveCb) override { receive = std::move(receiveCb); }
    ReceiveCb receive;
};

template <typename E> void nameOf(E value)
{
    try {
        (void)Morvex::HW::getStringFromValue(value);
    } catch (const std::out_of_range &) {
    }
}

// What a packet holds is read the way the link's users read it; what is written back must
// decode to the same.
void decodeEverything(const Packet &packet)
{
    const uint32_t value = packet.getCommandValue();
    (void)packet.getCommandTypeAsText();
    (void)packet.getCommandIdAsText();
    (void)getStringFromValue(packet.getErrorCommandType());
    (void)getStringFromValue(packet.getErrorCommandId());
    (void)getStringFromValue(packet.getErrorCode());
    CommandType type = CommandType::Set;
    CommandId id = CommandId::Ack;
    ErrorCode code = ErrorCode::None;
    parseErrorCommandValue(value, &type, &id, &code, true);
    (void)getStringFromValue(id);
    (void)getStringFromValue(code);
    (void)isSetCommandWithPayload(packet.getCommandType(), packet.getCommandId());
    (void)isApplicationDisplayCommand(packet.getCommandId());
    (void)isTransientError(static_cast<PacketStatus>(value & 0xFF));
    (void)getStringFromValue(static_cast<PacketStatus>(value & 0xFF));

    McuHardwareId hardware;
    if (fromCommandValue(value, hardware))
        (void)getStringFromValue(hardware);
    McuFirmwareVersion firmware;
    if (fromCommandValue(value, firmware))
        (void)getStringFromValue(firmware);
    Morvex::HW::Component component;
    ComponentFirmwareVersion componentVersion;
    if (fromCommandValue(value, component, componentVersion)) {
        (void)getStringFromValue(componentVersion);
        nameOf(component);
    }
    McuAudioInputSource source;
    if (fromCommandValue(value, source)) {
        const nlohmann::json json = source;
        const McuAudioInputSource back = json.get<McuAudioInputSource>();
        if (back.amp != source.amp || back.som != source.som)
            std::abort();
    }
    Morvex::HW::ThreeBandEqualizerValues equalizer;
    if (fromCommandValue(value, equalizer)) {
        const nlohmann::json json = equalizer;
        if (json.get<Morvex::HW::ThreeBandEqualizerValues>() != equalizer)
            std::abort();
    }
    Morvex::HW::SampleRate rate;
    (void)fromCommandValue(value, rate);

    nameOf(static_cast<McuPowerState>(value & 0xFFFF));
    nameOf(static_cast<McuButton>(value & 0xFFFF));
    nameOf(static_cast<McuButtonState>(value >> 16));
    nameOf(mapToSonaveraButton(static_cast<McuButton>(value & 0xFFFF)));
    try {
        nameOf(mapToSonaveraButtonState(static_cast<McuButtonState>(value >> 16)));
    } catch (const std::out_of_range &) {
    }

    const uint8_t *payload = packet.getPayload();
    const size_t length = payload ? packet.getPayloadLength() : 0;
    if (length % 4 == 0)
        (void)Crc32::compute(payload, length);
    const Morvex::Tools::String text(std::string(reinterpret_cast<const char *>(payload), length));
    if (TextEncoder::isValid(text))
        (void)TextEncoder::encode(text);
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    try {
        (void)json.get<McuAudioInputSource>();
    } catch (const nlohmann::json::exception &) {
    }

    // The packet's wire image parses back into the same packet.
    std::vector<uint8_t> bytes;
    packet.writePacket(bytes);
    int parsed = 0;
    PacketParser again(
        [&](std::shared_ptr<Packet> copy) {
            ++parsed;
            if (std::memcmp(&copy->getHeader(), &packet.getHeader(), sizeof(PacketHeader)) != 0 ||
                (length && std::memcmp(copy->getPayload(), payload, length) != 0))
                std::abort();
        },
        [](PacketStatus, uint8_t) { std::abort(); });
    again.push(bytes);
    if (parsed != 1)
        std::abort();
}

class DecodingHandler : public PacketHandler
{
public:
    PacketStatus handlePacket(std::shared_ptr<Packet> packet) override
    {
        decodeEverything(*packet);
        // Some packets are refused by an exception, as a handler may do.
        if ((packet->getCommandValue() & 0xFF) == 0xEE)
            throw std::runtime_error("refused");
        return static_cast<PacketStatus>(packet->getCommandValue() & 0x7);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Log lines are built, and then dropped.
    Morvex::Tools::Tracer::setExternalEntryHandler(
        [](Morvex::Tools::Tracer::Level, const Morvex::Tools::LogBufferEntry &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        (void)nlohmann::json::parse(data, data + size, nullptr, false).get<McuAudioInputSource>();
    } catch (const nlohmann::json::exception &) {
    }
    if (size == 0)
        return 0;
    const size_t chunk = 1 + (data[0] & 0x3F);
    const bool lowLimit = (data[0] & 0x40) != 0;
    ++data;
    --size;

    DecodingHandler handler;
    auto device = std::make_unique<NullDevice>();
    NullDevice *line = device.get();
    McuConnection connection(std::move(device), handler);
    if (lowLimit)
        connection.setMaxPayloadLength(32);
    // Packets of our own wait for their acknowledgements, which the input may bring.
    for (uint8_t transaction : {0, 1, 7}) {
        connection.sendPacket(std::make_shared<Packet>(CommandType::Set, CommandId::Volume, 10, transaction),
                              [](PacketStatus) {});
    }
    for (size_t offset = 0; offset < size; offset += chunk)
        line->receive(data + offset, std::min(chunk, size - offset));
    return 0;
}
