#pragma once

// The server's side of WebSocket framing (RFC 6455, no extensions): reading the masked frames a
// client sends, and writing unmasked frames. The router's connections use it in place of
// libsoup's connection object, so that it can gather the frames of one loop iteration into one
// write and knows how much waits to be written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

namespace WebSocketClose
{
constexpr unsigned short c_normal = 1000;
constexpr unsigned short c_goingAway = 1001;
constexpr unsigned short c_protocolError = 1002;
constexpr unsigned short c_noStatus = 1005; // a close frame without a code; never sent
constexpr unsigned short c_badData = 1007;
constexpr unsigned short c_policyViolation = 1008;
constexpr unsigned short c_tooBig = 1009;
} // namespace WebSocketClose

enum class WebSocketOpcode : unsigned char {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// Appends one unmasked frame with FIN set.
void appendWebSocketFrame(std::string &to, WebSocketOpcode opcode, std::string_view payload);
// Appends a close frame with the code and a reason (cut to what a control frame holds).
void appendWebSocketClose(std::string &to, unsigned short code, std::string_view reason = std::string_view());
// The size of the frame appendWebSocketFrame writes for a payload of this size.
std::size_t webSocketFrameSize(std::size_t payloadSize);

// Reads the frames of one client connection from the bytes as they come. Text messages must be
// valid UTF-8; fragments are joined; control frames may arrive between fragments.
class WebSocketReader
{
public:
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // Each returns whether reading goes on (false: the handler closed the connection).
        virtual bool onWebSocketMessage(std::string_view payload, bool binary) = 0;
        virtual bool onWebSocketPing(std::string_view payload) = 0;
        virtual bool onWebSocketPong() = 0;
        // A close frame: its code (c_noStatus when it had none) and reason. Nothing is read after it.
        virtual void onWebSocketClose(unsigned short code, std::string_view reason) = 0;
        // The client broke the protocol (c_protocolError), sent bad text (c_badData) or too large
        // a message (c_tooBig). Nothing is read after it.
        virtual void onWebSocketFailure(unsigned short code, const char *why) = 0;
    };

    explicit WebSocketReader(std::uint64_t maxMessageSize) : m_maxMessageSize(maxMessageSize) {}

    // At least size bytes of room for bytes read from the connection; commit() says how many
    // were put there.
    char *prepare(std::size_t size);
    void commit(std::size_t size);

    // Hands every complete frame to the handler, in order. Returns false once reading has ended
    // (a close frame, a failure, or a handler that said stop): later bytes are ignored.
    bool process(Handler &handler);

    bool isEnded() const { return m_ended; }
    // Bytes held: unread frames and the fragments of a message.
    std::size_t getBufferedSize() const { return m_end - m_start + m_fragments.size(); }

private:
    bool fail(Handler &handler, unsigned short code, const char *why);
    bool deliver(Handler &handler, std::string_view payload, bool binary);

    std::uint64_t m_maxMessageSize;
    std::string m_buffer; // room for reading; bytes from m_start to m_end are unread
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    std::string m_fragments;  // the message being joined
    bool m_inMessage = false; // a fragmented message has begun
    bool m_binaryMessage = false;
    bool m_ended = false;
};

// Whether the text is valid UTF-8 (no surrogates, no overlong forms, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
