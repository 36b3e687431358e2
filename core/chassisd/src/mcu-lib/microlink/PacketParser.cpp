/*
 * Cuts the received byte stream into packets and hands each one to a callback. push hunts for the
 * start byte and gathers the twelve header bytes, which may arrive over several calls. It then
 * gathers the announced payload into a buffer of exactly that size. finishPacketAndCallback
 * validates the result through Packet::createIfValid and calls the packet or error callback. Two
 * payload limits apply: the parser's own maximum, checked before any buffer is allocated, and the
 * per-command maxima used during validation.
 */
#include "PacketParser.h"

#include <algorithm>
#include <cstring>

#include <glib.h>

#include <sonaveracpp/Hardware.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

uint16_t getMaxPayloadLengthForApplication()
{
    // Returns 2048 bytes on Q250-based hardware and 256 otherwise.
    return Tools::Hardware::isQ250basedSoundbar() ? 2048 : 256;
}

uint16_t getMaxPayloadLengthFor(CommandId id)
{
    switch (id) {
    case CommandId::IAPWriteDataToMemory:
        return 10240;
    case CommandId::ConfigBlob:
        return 28;
    case CommandId::ComponentFirmwareChecksum:
        return 32;
    case CommandId::PrepareComponentDeviceUpdate:
        return 36;
    case CommandId::TransmitComponentBinary:
        return getMaxPayloadLengthForApplication();
    case CommandId::DisplayTexts:
    case CommandId::DisplayUpdate:
        return 256;
    case CommandId::BootloaderDisplayText:
        return 10240;
    // Commands not listed return 0, meaning they may carry no payload; validation rejects any
    // payload on them with PayloadFormatError.
    default:
        return 0;
    }
}

PacketParser::PacketParser(PacketCallback onPacket, ErrorCallback onError)
    : m_headerBuffer(sizeof(PacketHeader), 0), m_onPacket(std::move(onPacket)), m_onError(std::move(onError))
{
    // Both callbacks are required because push calls them without checking.
    g_assert(m_onPacket && m_onError);
}

void PacketParser::setMaxPayloadLength(uint16_t length)
{
    m_maxPayloadLength = length;
}

void PacketParser::push(const std::vector<uint8_t> &bytes)
{
    push(bytes.data(), bytes.size());
}

// Works through the bytes a run at a time (a hunt with memchr, header and payload copied in
// blocks); the outcome is the same as feeding them one by one.
void PacketParser::push(const uint8_t *data, size_t length)
{
    while (length > 0) {
        if (m_headerCount == sizeof(PacketHeader)) {
            // This is never 0 here, because a header announcing no payload is finished at once and
            // never enters the payload phase.
            const size_t wanted = m_header.payloadLength - m_payloadCount;
            const size_t taken = std::min(wanted, length);
            std::memcpy(m_payload.get() + m_payloadCount, data, taken);
            m_payloadCount = static_cast<uint16_t>(m_payloadCount + taken);
            data += taken;
            length -= taken;
            // Reading stops when a callback destroyed the parser, since its members are then gone.
            if (m_payloadCount == m_header.payloadLength && !finishPacketAndCallback(PacketStatus::NoError)) {
                return;
            }
            continue;
        }
        if (m_headerCount == 0) {
            // Bytes before the start byte are dropped; if the run holds no start byte, the whole
            // run is dropped.
            const auto *start = static_cast<const uint8_t *>(std::memchr(data, PacketHeader::c_startByte, length));
            if (!start) {
                return;
            }
            length -= static_cast<size_t>(start - data);
            data = start;
        }
        const size_t taken = std::min(sizeof(PacketHeader) - m_headerCount, length);
        std::memcpy(m_headerBuffer.data() + m_headerCount, data, taken);
        m_headerCount = static_cast<uint8_t>(m_headerCount + taken);
        data += taken;
        length -= taken;
        // A header split over several pushes keeps its count, and the next push resumes it without
        // a new hunt.
        if (m_headerCount < sizeof(PacketHeader)) {
            continue;
        }
        // fromBytes cannot refuse here, because the buffer was sized to a full header in the
        // constructor.
        PacketHeader::fromBytes(m_headerBuffer, m_header);
        if (m_header.payloadLength == 0) {
            if (!finishPacketAndCallback(PacketStatus::NoError)) {
                return;
            }
        } else if (m_header.payloadLength > m_maxPayloadLength) {
            if (!finishPacketAndCallback(PacketStatus::OutOfMemory)) {
                return;
            }
        } else {
            // A zeroed buffer of exactly the announced length, which the payload phase fills.
            m_payload.reset(new uint8_t[m_header.payloadLength]());
            m_payloadCount = 0;
        }
    }
}

bool PacketParser::finishPacketAndCallback(PacketStatus status)
{
    // Back to idle before any callback runs, so a callback sees a parser ready for the next byte.
    const PacketHeader header = m_header;
    std::unique_ptr<uint8_t[]> payload = std::move(m_payload);
    m_headerCount = 0;
    m_payloadCount = 0;

    // A callback may destroy the parser (with the connection that owns it).
    std::weak_ptr<char> alive = m_alive;
    if (status != PacketStatus::NoError) {
        reportError(status, header);
        return !alive.expired();
    }
    PacketStatus validation = PacketStatus::NoError;
    auto packet = Packet::createIfValid(header, std::move(payload), &validation);
    if (packet) {
        // The callback is copied first so the callable survives even if the call destroys the
        // parser and its members.
        const PacketCallback onPacket = m_onPacket;
        onPacket(std::move(packet));
    } else {
        reportError(validation, header);
    }
    return !alive.expired();
}

void PacketParser::reportError(PacketStatus status, const PacketHeader &header)
{
    trace(Tracer::Warning, NoSpace, "PacketParser: ", getStringFromValue(status),
          ", type: ", static_cast<unsigned>(header.commandType), ", id: ", static_cast<unsigned>(header.commandId));
    // Copied for the same reason: the error callback may also destroy the parser.
    const ErrorCallback onError = m_onError;
    onError(status, header.transactionId);
}

} // namespace Morvex::HW::MCU
