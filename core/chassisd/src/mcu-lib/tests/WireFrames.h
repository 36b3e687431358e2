/*
 * Test helpers that build and read the host's wire layout without going through Packet. frame()
 * writes a twelve-byte header, then the payload, then fills in a checksum, and split() cuts a
 * captured stream back into Frame records. The header holds, in order: start byte 0x55, type, id
 * (two bytes, low first), value (four bytes, low first), transaction id, checksum, and payload
 * length (two bytes, low first).
 */
#pragma once

// Wire images built and read by hand in the tests, apart from Packet, so that a mistake shared by
// the library's encoder and decoder cannot pass.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace WireFrames
{

using Bytes = std::vector<uint8_t>;

// The checksum byte at index 9 makes bytes 1 to the end sum to 0 modulo 256; the start byte is not
// counted. checksumDelta is added so a test can build a frame whose sum is off by that much.
// Example: frame(1, 2, 0, 0) sums to 3 without the checksum, so byte 9 is 253, and 3 + 253 = 256.
inline Bytes frame(uint8_t type, uint16_t id, uint32_t value, uint8_t transactionId, const Bytes &payload = {},
                   int checksumDelta = 0)
{
    const uint8_t header[] = {0x55,
                              type,
                              uint8_t(id),
                              uint8_t(id >> 8),
                              uint8_t(value),
                              uint8_t(value >> 8),
                              uint8_t(value >> 16),
                              uint8_t(value >> 24),
                              transactionId,
                              0,
                              uint8_t(payload.size()),
                              uint8_t(payload.size() >> 8)};
    Bytes bytes(sizeof header + payload.size());
    std::copy(std::begin(header), std::end(header), bytes.begin());
    std::copy(payload.begin(), payload.end(), bytes.begin() + sizeof header);
    unsigned sum = 0;
    for (size_t i = 1; i < bytes.size(); ++i) {
        sum += i == 9 ? 0 : bytes[i];
    }
    bytes[9] = uint8_t(0u - sum + unsigned(checksumDelta));
    return bytes;
}

// What split reads back; the start byte and the checksum are not kept.
struct Frame {
    uint8_t type;
    uint16_t id;
    uint32_t value;
    uint8_t transactionId;
    Bytes payload;
};

// Splits a byte stream written by the host into frames (well-formed input assumed).
inline std::vector<Frame> split(const Bytes &stream)
{
    std::vector<Frame> frames;
    size_t at = 0;
    // Stops when fewer than twelve bytes remain, so a trailing partial header is dropped.
    while (at + 12 <= stream.size()) {
        Frame f;
        f.type = stream[at + 1];
        f.id = uint16_t(stream[at + 2] | stream[at + 3] << 8);
        f.value = uint32_t(stream[at + 4]) | uint32_t(stream[at + 5]) << 8 | uint32_t(stream[at + 6]) << 16 |
                  uint32_t(stream[at + 7]) << 24;
        f.transactionId = stream[at + 8];
        const size_t length = size_t(stream[at + 10] | stream[at + 11] << 8);
        f.payload.assign(stream.begin() + long(at + 12), stream.begin() + long(at + 12 + length));
        frames.push_back(f);
        at += 12 + length;
    }
    return frames;
}

} // namespace WireFrames
