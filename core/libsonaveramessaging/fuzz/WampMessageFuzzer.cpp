// Feeds WAMP message texts to both ends of our WAMP layer: the message parser in the router's and
// the client's role, a router session (with a second, well-behaved session that registers a
// procedure and subscribes a topic, so that calls and events have somewhere to go), and a client
// session. An input is a sequence of messages separated by newlines; its first byte chooses
// whether the router session says HELLO first and whether the client session waits for WELCOME.

#include <sonaveramessaging/wamp/ClientSession.h>
#include <sonaveramessaging/wamp/EventLoop.h>
#include <sonaveramessaging/wamp/Link.h>
#include <sonaveramessaging/wamp/Message.h>
#include <sonaveramessaging/wamp/Router.h>

#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Morvex::Messaging::Wamp;

namespace
{

// A connection without a network: what is sent is kept, closing is reported at once.
class FakeLink : public Link
{
public:
    explicit FakeLink(std::vector<std::string> *sent) : m_sent(sent) {}
    void setHandler(LinkHandler *handler) override { m_handler = handler; }
    void send(const std::string &text) override
    {
        if (m_open && m_sent) {
            m_sent->push_back(text);
        }
    }
    void close() override
    {
        if (!m_open) {
            return;
        }
        m_open = false;
        if (m_handler) {
            m_handler->onLinkClosed();
        }
    }
    bool isOpen() const override { return m_open; }

private:
    std::vector<std::string> *m_sent;
    LinkHandler *m_handler = nullptr;
    bool m_open = true;
};

void drain()
{
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

void fuzzRouter(EventLoop &loop, const std::vector<std::string_view> &lines, bool hello)
{
    // What the links keep outlives the router, which says GOODBYE when it goes.
    std::vector<std::string> calleeSent;
    std::vector<std::string> sent;
    RouterOptions options;
    options.logonTimeoutMs = 0;
    Router router(loop, options);
    router.provide("com.example.internal", [](const Arguments &arguments, const nlohmann::json &,
                                              const Router::Reply &reply) { reply.result(arguments); });

    // The well-behaved session: registers, subscribes, and answers every invocation.
    LinkHandler *callee = router.attachLink(std::make_unique<FakeLink>(&calleeSent));
    callee->onLinkMessage(R"([1,"sonavera",{"roles":{"callee":{},"subscriber":{}}}])", false);
    callee->onLinkMessage(R"([64,1,{},"com.example.echo"])", false);
    callee->onLinkMessage(R"([32,2,{},"com.example.topic"])", false);

    LinkHandler *peer = router.attachLink(std::make_unique<FakeLink>(&sent));
    if (hello) {
        peer->onLinkMessage(R"([1,"sonavera",{}])", false);
    }
    for (std::string_view line : lines) {
        peer->onLinkMessage(line, false);
        // Answer what reached the callee, alternately with a result and an error.
        for (size_t i = 0; i < calleeSent.size(); ++i) {
            Message message;
            std::string error;
            if (parseMessage(calleeSent[i], Role::Client, message, error) && message.type == MessageType::Invocation) {
                const std::string answer =
                    i % 2 ? "[70," + std::to_string(message.requestId) + ",{},[1]]"
                          : "[8,68," + std::to_string(message.requestId) + ",{},\"com.example.error\"]";
                callee->onLinkMessage(answer, false);
            }
        }
        calleeSent.clear();
        drain();
        if (router.getPeerCount() < 2) {
            break; // the fuzzed session was ended
        }
    }
    drain();
}

void fuzzClient(EventLoop &loop, const std::vector<std::string_view> &lines, bool joining)
{
    std::vector<std::string> sent;
    std::shared_ptr<ClientSession> session = ClientSession::createOnLink(loop, std::make_unique<FakeLink>(&sent));
    if (joining) {
        session->hello("sonavera", [](const ClientSession::HelloResult &) {});
    }
    for (std::string_view line : lines) {
        if (session->isClosed()) {
            break;
        }
        session->receiveForTesting(line);
        if (session->isOpen()) {
            // Give the answers something to answer.
            session->call("com.example.echo", Arguments::single(1), nlohmann::json::object(),
                          [](const ClientSession::Reply &) {});
            session->subscribe(
                "com.example.topic", nlohmann::json::object(), [](const ClientSession::Reply &) {},
                [](const ClientSession::Event &) {});
            session->registerProcedure(
                "com.example.proc", nlohmann::json::object(), [](const ClientSession::Reply &) {},
                [weak = std::weak_ptr<ClientSession>(session)](const ClientSession::Invocation &invocation) {
                    if (auto callee = weak.lock()) {
                        callee->yield(invocation.requestId, invocation.arguments);
                    }
                });
        }
    }
    session.reset();
    drain();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The router's log lines would drown the fuzzer's output.
    Morvex::Tools::Tracer::s_minLevel = Morvex::Tools::Tracer::None;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static EventLoop *loop = new EventLoop(static_cast<GMainContext *>(nullptr));
    const std::uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::vector<std::string_view> lines = splitLines(text);

    for (std::string_view line : lines) {
        Message message;
        std::string error;
        if (parseMessage(line, Role::Router, message, error)) {
            serializeMessage(message);
        }
        if (parseMessage(line, Role::Client, message, error)) {
            serializeMessage(message);
        }
    }
    fuzzRouter(*loop, lines, mode & 1);
    fuzzClient(*loop, lines, mode & 2);
    return 0;
}
