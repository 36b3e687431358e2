// The router's WebSocket framing: what the frame reader hands on or refuses for the bytes a
// client sends, however they are cut into reads, and the frames the server writes.

#include <sonaveramessaging/wamp/WebSocketFrames.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Morvex::Messaging::Wamp;

namespace
{

// A masked client frame.
std::string clientFrame(unsigned char first, const std::string &payload, int lengthForm = 0)
{
    // The first byte is taken as given (FIN, reserved bits, opcode), so tests can build fragments,
    // bad opcodes and reserved bits.
    std::string frame(1, static_cast<char>(first));
    const std::size_t size = payload.size();
    // lengthForm 0 picks the shortest form: above 0xFFFF the 8-byte length, from 126 the 2-byte
    // length, otherwise 7 bits. Forcing 127 gives a non-minimal header, which the reader must
    // still accept. 0x80 sets the mask bit every client frame needs.
    if (lengthForm == 127 || (lengthForm == 0 && size > 0xFFFF)) {
        frame += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) {
            // Big-endian: shift 56 first, so the most significant byte goes out first.
            frame += static_cast<char>(std::uint64_t(size) >> (8 * i));
        }
    } else if (lengthForm == 126 || (lengthForm == 0 && size >= 126)) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size);
    } else {
        frame += static_cast<char>(0x80 | size);
    }
    // The mask key is fixed. Payload byte i is XORed with key[i % 4], which the reader must undo
    // byte by byte across any read boundary.
    const char key[4] = {'\x37', '\xfa', '\x21', '\x3d'};
    frame.append(key, 4);
    for (std::size_t i = 0; i < size; ++i) {
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    }
    return frame;
}

std::string text(const std::string &payload)
{
    return clientFrame(0x81, payload);
}

// Two big-endian code bytes, then the reason; for example, 1001 gives 0x03 0xE9.
std::string closePayload(unsigned code, const std::string &reason = "")
{
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code)} + reason;
}

// Everything the reader says, one line per event.
class Recorder : public WebSocketReader::Handler
{
public:
    bool onWebSocketMessage(std::string_view payload, bool binary) override
    {
        events.push_back((binary ? "binary " : "text ") + std::string(payload));
        // Zero means never stop. Otherwise the count is decremented, and the message that brings
        // it to zero returns false. With 1, the first message already returns false.
        return stopAfterMessage == 0 || --stopAfterMessage > 0;
    }
    bool onWebSocketPing(std::string_view payload) override
    {
        events.push_back("ping " + std::string(payload));
        return true;
    }
    bool onWebSocketPong() override
    {
        events.push_back("pong");
        return true;
    }
    void onWebSocketClose(unsigned short code, std::string_view reason) override
    {
        events.push_back("close " + std::to_string(code) + " " + std::string(reason));
    }
    // Only the close code is recorded; the reason text is ignored.
    void onWebSocketFailure(unsigned short code, const char *) override
    {
        events.push_back("fail " + std::to_string(code));
    }

    std::vector<std::string> events;
    int stopAfterMessage = 0;
};

// process runs after each commit, so a frame, its length or its mask key may arrive split over any
// number of calls. Its return value is ignored here, so the expected events also prove that
// nothing is reported after the reader ends.
std::vector<std::string> read(const std::string &bytes, std::size_t piece, std::uint64_t maxMessage = 1000)
{
    WebSocketReader reader(maxMessage);
    Recorder recorder;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t count = std::min(piece, bytes.size() - at);
        // prepare(count) gives room for exactly count bytes, and commit(count) makes them visible
        // to process.
        std::memcpy(reader.prepare(count), bytes.data() + at, count);
        reader.commit(count);
        reader.process(recorder);
    }
    return recorder.events;
}

using Events = std::vector<std::string>;

// Reading ends at a close or a failure, which is why "late" never appears. A ping inside a
// fragmented message is reported at once, before the joined text. Protocol faults give 1002, bad
// UTF-8 1007 and oversize 1009. UTF-8 is checked only on the joined message. 1005 is refused on
// the wire, but reported when a close has no code.
TEST(WebSocketFramesTest, ClientFramesAreReadHoweverTheyAreCut)
{
    const std::string big(70000, 'b');
    const struct {
        const char *name;
        std::string bytes;
        Events events;
        // The 70000-byte case needs a limit above its size. All others use 1000, so 1001 bytes, or
        // 600 + 600 in fragments, are too large.
        std::uint64_t maxMessage;
    } cases[] = {
        {"text", text("[1,\"sonavera\",{}]"), {"text [1,\"sonavera\",{}]"}, 1000},
        {"two texts, UTF-8",
         text("a") + text("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
         {"text a", "text \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
         1000},
        {"NUL is text", text(std::string("a\0b", 3)), {std::string("text a\0b", 8)}, 1000},
        {"binary", clientFrame(0x82, "\x01\x02"), {"binary \x01\x02"}, 1000},
        {"16-bit length", text(std::string(300, 'x')), {"text " + std::string(300, 'x')}, 1000},
        {"64-bit length", clientFrame(0x81, "short", 127), {"text short"}, 1000},
        {"64-bit length, large", text(big), {"text " + big}, 100000},
        {"fragments around a ping",
         clientFrame(0x01, "ab") + clientFrame(0x89, "p") + clientFrame(0x80, "cd"),
         {"ping p", "text abcd"},
         1000},
        {"pong", clientFrame(0x8A, "x"), {"pong"}, 1000},
        {"close with reason, nothing after",
         clientFrame(0x88, closePayload(1001, "bye")) + text("late"),
         {"close 1001 bye"},
         1000},
        {"close without code", clientFrame(0x88, ""), {"close 1005 "}, 1000},
        {"close with an application code", clientFrame(0x88, closePayload(4000)), {"close 4000 "}, 1000},
        {"close with a reserved code", clientFrame(0x88, closePayload(1005)), {"fail 1002"}, 1000},
        {"close of one byte", clientFrame(0x88, "x"), {"fail 1002"}, 1000},
        {"close reason not UTF-8", clientFrame(0x88, closePayload(1000, "\xff")), {"fail 1007"}, 1000},
        {"text not UTF-8, nothing after", text("ok") + text("\xc3\x28") + text("late"), {"text ok", "fail 1007"}, 1000},
        {"surrogate", text("\xed\xa0\x80"), {"fail 1007"}, 1000},
        {"overlong", text("\xc0\xaf"), {"fail 1007"}, 1000},
        {"past U+10FFFF", text("\xf4\x90\x80\x80"), {"fail 1007"}, 1000},
        {"cut character at the end", text("a\xe2\x82"), {"fail 1007"}, 1000},
        {"fragments joined before checking",
         clientFrame(0x01, "\xe2\x82") + clientFrame(0x80, "\xac"),
         {"text \xe2\x82\xac"},
         1000},
        {"unmasked", std::string("\x81\x01x", 3), {"fail 1002"}, 1000},
        {"reserved bits", clientFrame(0xC1, "x"), {"fail 1002"}, 1000},
        {"unknown opcode", clientFrame(0x83, "x"), {"fail 1002"}, 1000},
        {"continuation alone", clientFrame(0x80, "x"), {"fail 1002"}, 1000},
        {"new message inside a fragmented one", clientFrame(0x01, "a") + text("b"), {"fail 1002"}, 1000},
        {"fragmented control frame", clientFrame(0x09, "x"), {"fail 1002"}, 1000},
        {"long control frame", clientFrame(0x89, std::string(126, 'p')), {"fail 1002"}, 1000},
        {"message too large", text(std::string(1001, 'x')), {"fail 1009"}, 1000},
        {"fragments too large together",
         clientFrame(0x01, std::string(600, 'x')) + clientFrame(0x80, std::string(600, 'y')),
         {"fail 1009"},
         1000},
        {"length with the top bit", std::string("\x81\xff\x80\0\0\0\0\0\0\0", 10) + "mask", {"fail 1002"}, 1000},
    };
    for (const auto &c : cases) {
        // Reads of 1, 3 and 7 bytes and a single whole read must all give the same events.
        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(piece));
            EXPECT_EQ(read(c.bytes, piece, c.maxMessage), c.events);
        }
    }
}

TEST(WebSocketFramesTest, TooLargeIsRefusedBeforeTheFrameArrives)
{
    // Only the header of a frame announcing 1 GiB: refused at once, nothing buffered for it.
    WebSocketReader reader(1000);
    Recorder recorder;
    // 0xff is the mask bit plus the 8-byte length form. The length bytes give 0x40000000, that is
    // 2^30, far above the limit of 1000.
    const std::string header = std::string("\x82\xff\0\0\0\0\x40\0\0\0", 10) + "mask";
    std::memcpy(reader.prepare(header.size()), header.data(), header.size());
    reader.commit(header.size());
    // The limit is checked against the announced length, so process returns false before any
    // payload is buffered, and the reader stays ended.
    EXPECT_FALSE(reader.process(recorder));
    EXPECT_EQ(recorder.events, Events{"fail 1009"});
    EXPECT_TRUE(reader.isEnded());
}

TEST(WebSocketFramesTest, HandlerThatStopsEndsTheReading)
{
    WebSocketReader reader(1000);
    Recorder recorder;
    recorder.stopAfterMessage = 1;
    const std::string bytes = text("one") + text("two");
    std::memcpy(reader.prepare(bytes.size()), bytes.data(), bytes.size());
    reader.commit(bytes.size());
    // The second frame is already buffered, but is never delivered once the handler refuses the
    // first.
    EXPECT_FALSE(reader.process(recorder));
    EXPECT_EQ(recorder.events, Events{"text one"});
}

// Server frames carry no mask bit and use the shortest length form: 125 fits in 7 bits, 126 to
// 65535 use 126 plus 2 bytes, and 65536 uses 127 plus 8 bytes. webSocketFrameSize must predict the
// exact size.
TEST(WebSocketFramesTest, ServerFramesAreUnmaskedWithTheShortestLength)
{
    const struct {
        std::size_t size;
        std::string header;
    } cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\0\0\0\0\0\x01\0\0", 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string frame;
        appendWebSocketFrame(frame, WebSocketOpcode::Text, std::string(c.size, 'z'));
        EXPECT_EQ(frame.substr(0, c.header.size()), c.header);
        EXPECT_EQ(frame.size(), c.header.size() + c.size);
        EXPECT_EQ(webSocketFrameSize(c.size), frame.size());
    }
    // A close reason is cut to what a control frame holds, where a character begins.
    std::string close;
    // 2 code bytes plus 122 'r' plus the 2-byte é would be 126, over the 125 a control frame
    // holds. The é cannot be split, so it is dropped whole, leaving length 124 (0x7c) and the code
    // bytes 0x03 0xF0.
    appendWebSocketClose(close, WebSocketClose::c_policyViolation, std::string(122, 'r') + "\xc3\xa9");
    EXPECT_EQ(close.substr(0, 4), "\x88\x7c\x03\xf0");
    EXPECT_EQ(close.size(), 2u + 2u + 122u);
}

} // namespace
