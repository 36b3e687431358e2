// Feeds bytes to the router's WebSocket frame reader as a client's connection would deliver them.
// The first byte of an input chooses how the rest is cut into reads (1 to 256 bytes each, or all
// at once); the reader must never hand on text that is not UTF-8 or a message over its limit, and
// must say nothing once it has ended.

#include <sonaveramessaging/wamp/WebSocketFrames.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Morvex::Messaging::Wamp;

namespace
{

constexpr std::uint64_t c_maxMessage = 4096;

class Checker : public WebSocketReader::Handler
{
public:
    bool onWebSocketMessage(std::string_view payload, bool binary) override
    {
        check();
        if (payload.size() > c_maxMessage || (!binary && !isValidUtf8(payload))) {
            std::abort();
        }
        return true;
    }
    bool onWebSocketPing(std::string_view payload) override
    {
        check();
        if (payload.size() > 125) {
            std::abort();
        }
        return true;
    }
    bool onWebSocketPong() override
    {
        check();
        return true;
    }
    void onWebSocketClose(unsigned short, std::string_view reason) override
    {
        check();
        if (!isValidUtf8(reason)) {
            std::abort();
        }
        m_ended = true;
    }
    void onWebSocketFailure(unsigned short code, const char *) override
    {
        check();
        if (code != WebSocketClose::c_protocolError && code != WebSocketClose::c_badData &&
            code != WebSocketClose::c_tooBig) {
            std::abort();
        }
        m_ended = true;
    }

private:
    void check() const
    {
        if (m_ended) {
            std::abort();
        }
    }
    bool m_ended = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] == 0 ? size : data[0];
    ++data;
    --size;
    WebSocketReader reader(c_maxMessage);
    Checker checker;
    while (size > 0) {
        const std::size_t count = piece < size ? piece : size;
        std::memcpy(reader.prepare(count), data, count);
        reader.commit(count);
        const bool goesOn = reader.process(checker);
        if (goesOn == reader.isEnded()) {
            std::abort();
        }
        data += count;
        size -= count;
    }
    return 0;
}
