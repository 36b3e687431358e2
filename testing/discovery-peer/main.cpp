// discovery-peer: one Publisher and one Subscriber of one kind of discoverable, in a process of
// its own, on a session to the router at 127.0.0.1:55555 (realm "sonavera") that reconnects
// whenever it is lost (every 100 ms while the router is away).
//
//   discovery-peer BASE-PATH TYPE-NAME [RENEWAL-SECONDS]
//
// Standard input, one command a line:
//   add JSON      Publisher::addDiscoverable
//   remove JSON   Publisher::removeDiscoverable
//   drop          destroys the publisher (which withdraws what it announced); a later add makes a
//                 new one
//   quit          ends the program (so does the end of standard input)
// Standard output, one line per report, flushed at once:
//   state connected | state disconnected | state connect-failed (once per run of failures)
//   appeared JSON | disappeared JSON      (the subscriber's reports, compact JSON)
//   error TEXT                            (a command that could not be carried out)
// Exit status 0.

#include <sonaveradiscovery/Publisher.h>
#include <sonaveradiscovery/Subscriber.h>

#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Expiration.h>

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

using Morvex::Discovery::Publisher;
using Morvex::Discovery::Subscriber;
using Morvex::Messaging::DefaultSession;
using Morvex::Messaging::Session;
using json = nlohmann::json;

namespace
{

constexpr std::uint16_t c_port = 55555;

class Provider : public Morvex::Messaging::SessionProvider
{
public:
    Session &getSession() override { return m_session; }
    DefaultSession m_session;
};

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Peer {
    std::string basePath;
    std::string type;
    Publisher::seconds renewal{Publisher::c_defaultRenewalInterval};
    DefaultSession *session = nullptr;
    std::unique_ptr<Subscriber> subscriber;
    std::unique_ptr<Publisher> publisher;
    std::vector<Morvex::Tools::Connection> connections;
    Morvex::Tools::Expiration retry{Morvex::Tools::Expiration::OneShot};
    bool failing = false;
    GMainLoop *loop = nullptr;
    std::string pending;

    void onState(Session::State state)
    {
        if (state == Session::Connected) {
            failing = false;
            say("state connected");
            return;
        }
        if (state == Session::Disconnected) {
            say("state disconnected");
        } else if (!failing) {
            failing = true;
            say("state connect-failed");
        }
        retry.refresh(std::chrono::milliseconds(100));
    }

    void run(const std::string &line)
    {
        const std::string::size_type blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        try {
            if (command == "add") {
                if (!publisher) {
                    publisher = std::make_unique<Publisher>(basePath, type, renewal);
                }
                publisher->addDiscoverable(json::parse(argument));
            } else if (command == "remove") {
                if (publisher) {
                    publisher->removeDiscoverable(json::parse(argument));
                }
            } else if (command == "drop") {
                publisher.reset();
            } else if (command == "quit") {
                g_main_loop_quit(loop);
            } else if (!command.empty()) {
                say("error unknown command " + command);
            }
        } catch (const std::exception &error) {
            say(std::string("error ") + error.what());
        }
    }
};

gboolean onInput(GIOChannel *channel, GIOCondition, gpointer data)
{
    auto *peer = static_cast<Peer *>(data);
    char buffer[4096];
    gsize got = 0;
    const GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr);
    peer->pending.append(buffer, got);
    for (std::string::size_type end; (end = peer->pending.find('\n')) != std::string::npos;) {
        const std::string line = peer->pending.substr(0, end);
        peer->pending.erase(0, end + 1);
        peer->run(line);
    }
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(peer->loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: discovery-peer BASE-PATH TYPE-NAME [RENEWAL-SECONDS]\n");
        return 2;
    }
    auto provider = std::make_unique<Provider>();
    DefaultSession &session = provider->m_session;
    Morvex::Messaging::setSessionProvider(std::move(provider));

    Peer peer;
    peer.basePath = argv[1];
    peer.type = argv[2];
    if (argc > 3) {
        peer.renewal = Publisher::seconds(std::atoi(argv[3]));
    }
    peer.session = &session;
    peer.loop = g_main_loop_new(nullptr, FALSE);
    peer.retry = [&session] { session.connectAsync("127.0.0.1", c_port, "sonavera"); };
    peer.connections.push_back(session.stateChanged.connect([&peer](Session::State state) { peer.onState(state); }));
    peer.subscriber = std::make_unique<Subscriber>(peer.basePath, peer.type);
    peer.connections.push_back(
        peer.subscriber->connectDiscoverableAppeared([](const json &value) { say("appeared " + value.dump()); }));
    peer.connections.push_back(
        peer.subscriber->connectDiscoverableDisappeared([](const json &value) { say("disappeared " + value.dump()); }));

    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_channel_set_encoding(input, nullptr, nullptr);
    g_io_channel_set_flags(input, G_IO_FLAG_NONBLOCK, nullptr);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &onInput, &peer);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(data));
            return G_SOURCE_REMOVE;
        },
        peer.loop);

    session.connectAsync("127.0.0.1", c_port, "sonavera");
    g_main_loop_run(peer.loop);

    peer.publisher.reset();
    peer.subscriber.reset();
    peer.connections.clear();
    g_io_channel_unref(input);
    g_main_loop_unref(peer.loop);
    return 0;
}
