/*
 * Writes the server's frames and reads the client's frames of WebSocket framing. Outgoing frames
 * are appended, unmasked and with FIN set, to a string the caller owns; the header form depends on
 * the payload size, and a close frame carries a two-byte code and a reason cut on a UTF-8
 * boundary. WebSocketReader keeps one buffer: the caller reserves room with prepare(), reads into
 * it, reports the count with commit(), then calls process(). process() parses every whole frame
 * the unread bytes hold, unmasks each in place and hands it to the Handler, joining fragments in a
 * separate string. Once a close, a failure or a handler's false has ended reading, process()
 * parses nothing more.
 */
#include <sonaveramessaging/wamp/WebSocketFrames.h>

#include <cstring>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

namespace
{

// Control frames may carry at most 125 payload bytes, the largest size that fits the 7-bit length
// field without an extended length.
constexpr std::size_t c_maxControlPayload = 125;
// A read buffer that grew past this for a large message is given back once it is read.
constexpr std::size_t c_keptBufferSize = 64 * 1024;

// The first byte goes out as given, then the length in one of three forms, with the mask bit clear
// as a server sends. Sizes under 126 fit the second byte; up to 65535 that byte is 126 and a
// 16-bit big-endian length follows; larger sizes use 127 and a 64-bit big-endian length. Example:
// 300 bytes gives 0x7E, 0x01, 0x2C, a 4-byte header.
void appendHeader(std::string &to, unsigned char first, std::size_t size)
{
    char header[10];
    std::size_t length = 2;
    header[0] = static_cast<char>(first);
    if (size < 126) {
        header[1] = static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        header[1] = 126;
        header[2] = static_cast<char>(size >> 8);
        header[3] = static_cast<char>(size);
        length = 4;
    } else {
        header[1] = 127;
        for (int i = 0; i < 8; ++i) {
            // Byte i takes the bits from 56 - 8i down, so the most significant byte comes first.
            header[2 + i] = static_cast<char>(std::uint64_t(size) >> (56 - 8 * i));
        }
        length = 10;
    }
    to.append(header, length);
}

// XORs the payload in place with the 4-byte key; applying it a second time would restore the
// bytes.
void unmask(unsigned char *payload, std::size_t size, const unsigned char *key)
{
    std::size_t i = 0;
    if (size >= 8) {
        // The key repeated twice makes an 8-byte mask that lines up with every 8-byte step,
        // because 8 is a multiple of 4; memcpy copies bytes as they sit in memory, so the result
        // does not depend on the host's byte order.
        unsigned char wide[8];
        for (int j = 0; j < 8; ++j) {
            wide[j] = key[j % 4];
        }
        std::uint64_t mask;
        std::memcpy(&mask, wide, 8);
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, payload + i, 8);
            word ^= mask;
            std::memcpy(payload + i, &word, 8);
        }
    }
    // The tail, or the whole payload when it is shorter than 8, uses the key byte by byte; i % 4
    // stays in step because the wide loop stopped on a multiple of 8.
    for (; i < size; ++i) {
        payload[i] ^= key[i % 4];
    }
}

// Close codes a peer may send (RFC 6455 section 7.4 and the IANA registry), and those of
// applications.
bool isValidCloseCode(unsigned code)
{
    // Codes 1004 to 1006, 1015 to 2999 and 5000 up are refused; because 1005 is among them, a peer
    // cannot send the value that stands for a close without a code.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

} // namespace

std::size_t webSocketFrameSize(std::size_t payloadSize)
{
    // Matches appendHeader's three forms: a 100-byte payload makes 102 bytes, 1000 makes 1004 and
    // 70000 makes 70010.
    return payloadSize + (payloadSize < 126 ? 2 : payloadSize <= 0xFFFF ? 4 : 10);
}

void appendWebSocketFrame(std::string &to, WebSocketOpcode opcode, std::string_view payload)
{
    // 0x80 is the FIN bit and the opcode fills the low four bits; the mask bit in the second byte
    // stays clear.
    appendHeader(to, 0x80 | static_cast<unsigned char>(opcode), payload.size());
    to.append(payload.data(), payload.size());
}

void appendWebSocketClose(std::string &to, unsigned short code, std::string_view reason)
{
    // A control frame holds 125 bytes; the reason is cut where a character begins.
    if (reason.size() > c_maxControlPayload - 2) {
        // Starting at byte 123, the cut steps back over continuation bytes (10xxxxxx), so it lands
        // on the first byte of a character and drops that character whole. Example: if bytes 122
        // and 123 are the two bytes of one character, cut moves to 122 and 122 bytes of reason
        // remain.
        std::size_t cut = c_maxControlPayload - 2;
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        reason = reason.substr(0, cut);
    }
    std::string payload;
    // The code goes first, big-endian, so two of the 125 bytes are spent before the reason.
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code));
    payload.append(reason.data(), reason.size());
    appendWebSocketFrame(to, WebSocketOpcode::Close, payload);
}

bool isValidUtf8(std::string_view text)
{
    // Each multi-byte sequence is checked as follows: its lead byte picks the length, the second
    // byte must fall within a range that depends on the lead, and any further bytes must match
    // 10xxxxxx.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            // No byte of the word has its top bit set, so all eight are ASCII; the 8-byte read is
            // tried only while 8 bytes remain.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Leads C0 and C1 could only encode values below 0x80, so 2-byte leads start at C2. F5 and
        // above, and lone continuation bytes 80 to BF, fall to the else and fail.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0; // no overlong forms
            } else if (lead == 0xED) {
                high = 0x9F; // no surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                // F0 followed by a byte below 90 would encode a value under U+10000, an overlong
                // form.
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F; // nothing past U+10FFFF
            }
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails; nothing is carried between calls, so
        // text must be checked whole.
        if (size - i < length) {
            return false;
        }
        // Only the second byte has a range that depends on the lead. Example: ED A0 80 fails here
        // because A0 is above 9F, the range that would encode a surrogate.
        if (bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t j = 2; j < length; ++j) {
            if ((bytes[i + j] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Returns a pointer to at least size free bytes after the unread ones. When everything has been
// read, the offsets go back to zero. Otherwise the unread bytes move to the front only when the
// room at the tail is short, so they are not moved on every read. The buffer grows if the room is
// still short, and a pointer from an earlier prepare() may then point elsewhere.
char *WebSocketReader::prepare(std::size_t size)
{
    if (m_start == m_end) {
        m_start = m_end = 0;
    } else if (m_start > 0 && m_buffer.size() - m_end < size) {
        std::memmove(&m_buffer[0], &m_buffer[m_start], m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    if (m_buffer.size() - m_end < size) {
        m_buffer.resize(m_end + size);
    }
    return &m_buffer[m_end];
}

void WebSocketReader::commit(std::size_t size)
{
    // size must be at most what the last prepare() reserved, because m_end moves on with no check
    // against the buffer.
    m_end += size;
}

bool WebSocketReader::fail(Handler &handler, unsigned short code, const char *why)
{
    // Reading is marked ended before the handler is called, so isEnded() is already true during
    // the handler's call; the false result lets process() return at once.
    m_ended = true;
    handler.onWebSocketFailure(code, why);
    return false;
}

bool WebSocketReader::deliver(Handler &handler, std::string_view payload, bool binary)
{
    // Text must pass the UTF-8 check before the handler sees it; binary passes as it is. A false
    // from the handler ends reading like a failure does, but without onWebSocketFailure.
    if (!binary && !isValidUtf8(payload)) {
        return fail(handler, WebSocketClose::c_badData, "text message that is not UTF-8");
    }
    if (!handler.onWebSocketMessage(payload, binary)) {
        m_ended = true;
    }
    return !m_ended;
}

bool WebSocketReader::process(Handler &handler)
{
    while (!m_ended) {
        // Each pass parses the frame at m_start. A frame that is not complete yet breaks out of
        // the loop with m_start untouched, so the next call starts on that frame again.
        auto *frame = reinterpret_cast<unsigned char *>(&m_buffer[0]) + m_start;
        const std::size_t available = m_end - m_start;
        if (available < 2) {
            break;
        }
        const bool fin = frame[0] & 0x80;
        const auto opcode = static_cast<WebSocketOpcode>(frame[0] & 0x0F);
        // 0x70 holds the three reserved bits, which must stay zero since no extension is used.
        if (frame[0] & 0x70) {
            return fail(handler, WebSocketClose::c_protocolError, "reserved bits set");
        }
        // A client must mask every frame; this bit says a 4-byte key follows the length.
        if (!(frame[1] & 0x80)) {
            return fail(handler, WebSocketClose::c_protocolError, "unmasked frame from a client");
        }
        std::uint64_t size = frame[1] & 0x7F;
        std::size_t header = 2;
        if (size == 126) {
            if (available < 4) {
                break;
            }
            size = (std::uint64_t(frame[2]) << 8) | frame[3];
            header = 4;
        } else if (size == 127) {
            if (available < 10) {
                break;
            }
            size = 0;
            for (int i = 0; i < 8; ++i) {
                size = (size << 8) | frame[2 + i];
            }
            // A 64-bit length must have its top bit clear.
            if (size >> 63) {
                return fail(handler, WebSocketClose::c_protocolError, "frame length out of range");
            }
            header = 10;
        }
        // These limits are checked from the header alone, so an oversized or misplaced frame is
        // refused before its payload arrives and is never held in the buffer.
        switch (opcode) {
        case WebSocketOpcode::Close:
        case WebSocketOpcode::Ping:
        case WebSocketOpcode::Pong:
            if (!fin) {
                return fail(handler, WebSocketClose::c_protocolError, "fragmented control frame");
            }
            if (size > c_maxControlPayload) {
                return fail(handler, WebSocketClose::c_protocolError, "control frame too long");
            }
            break;
        case WebSocketOpcode::Text:
        case WebSocketOpcode::Binary:
            if (m_inMessage) {
                return fail(handler, WebSocketClose::c_protocolError, "new message inside a fragmented one");
            }
            if (size > m_maxMessageSize) {
                return fail(handler, WebSocketClose::c_tooBig, "message too large");
            }
            break;
        case WebSocketOpcode::Continuation:
            if (!m_inMessage) {
                return fail(handler, WebSocketClose::c_protocolError, "continuation without a message");
            }
            // The bytes already joined count against the limit. m_fragments never exceeds the
            // limit, so the subtraction cannot wrap, whereas adding to size could overflow.
            // Example: with a limit of 1000 and 900 bytes joined, a continuation of more than 100
            // bytes is refused.
            if (size > m_maxMessageSize - m_fragments.size()) {
                return fail(handler, WebSocketClose::c_tooBig, "message too large");
            }
            break;
        default:
            return fail(handler, WebSocketClose::c_protocolError, "unknown opcode");
        }
        // The 4-byte mask key sits between the length and the payload.
        header += 4;
        // Two comparisons rather than header + size, so a huge 64-bit size cannot overflow the
        // sum.
        if (available < header || available - header < size) {
            break;
        }
        unsigned char *payloadBytes = frame + header;
        // Unmasking happens only once the whole frame is present and just before m_start moves
        // past it, so no byte is ever unmasked twice.
        unmask(payloadBytes, std::size_t(size), frame + header - 4);
        const std::string_view payload(reinterpret_cast<const char *>(payloadBytes), std::size_t(size));
        // m_start moves past the frame before any handler call, so the frame counts as read even
        // if the handler ends reading.
        m_start += header + std::size_t(size);

        switch (opcode) {
        case WebSocketOpcode::Text:
        case WebSocketOpcode::Binary:
            if (fin) {
                if (!deliver(handler, payload, opcode == WebSocketOpcode::Binary)) {
                    return false;
                }
            } else {
                // On a first fragment, its opcode decides text or binary for the whole message.
                // The payload is copied because the read buffer is reused before the last fragment
                // arrives.
                m_inMessage = true;
                m_binaryMessage = opcode == WebSocketOpcode::Binary;
                m_fragments.assign(payload.data(), payload.size());
            }
            break;
        case WebSocketOpcode::Continuation:
            m_fragments.append(payload.data(), payload.size());
            if (fin) {
                m_inMessage = false;
                // The joined message is moved out and m_fragments emptied before delivery, so the
                // next message starts from nothing and getBufferedSize() no longer counts this
                // one.
                const std::string message = std::move(m_fragments);
                m_fragments.clear();
                if (!deliver(handler, message, m_binaryMessage)) {
                    return false;
                }
            }
            break;
        // Pings and pongs may come between fragments; m_inMessage and m_fragments are left as they
        // are.
        case WebSocketOpcode::Ping:
            if (!handler.onWebSocketPing(payload)) {
                m_ended = true;
            }
            break;
        case WebSocketOpcode::Pong:
            if (!handler.onWebSocketPong()) {
                m_ended = true;
            }
            break;
        case WebSocketOpcode::Close: {
            // A close payload is either empty or holds at least a 2-byte code; a single byte
            // cannot hold a code.
            if (size == 1) {
                return fail(handler, WebSocketClose::c_protocolError, "close frame of one byte");
            }
            // With no payload, the handler gets c_noStatus and an empty reason.
            unsigned short code = WebSocketClose::c_noStatus;
            std::string_view reason;
            if (size >= 2) {
                code = static_cast<unsigned short>((payloadBytes[0] << 8) | payloadBytes[1]);
                reason = payload.substr(2);
                if (!isValidCloseCode(code)) {
                    return fail(handler, WebSocketClose::c_protocolError, "invalid close code");
                }
                if (!isValidUtf8(reason)) {
                    return fail(handler, WebSocketClose::c_badData, "close reason that is not UTF-8");
                }
            }
            // A close frame ends reading whatever the handler does; later bytes are ignored.
            m_ended = true;
            handler.onWebSocketClose(code, reason);
            return false;
        }
        default:
            break;
        }
    }
    // Once every byte is consumed the offsets reset, and a buffer grown past 64 KiB for a large
    // frame is released by swapping with an empty string, which clear() need not do.
    if (m_start == m_end) {
        m_start = m_end = 0;
        if (m_buffer.size() > c_keptBufferSize) {
            std::string().swap(m_buffer);
        }
    }
    // True while more frames may follow.
    return !m_ended;
}

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
