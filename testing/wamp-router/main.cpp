// wamp-router: runs the household's WAMP router (WAMP on TCP 55555, host discovery on UDP 55554)
// on a main loop until SIGTERM or SIGINT. Prints "ready" on standard output once it listens.
// The discovery and UPnP libraries are loaded with it, so the router offers their six brokers
// (time servers, updates servers and the four UPnP device types).
// Exit status: 0 after a signal, 1 when the router could not start.

#include "RouterStartSupport.h"

#include <sonaveramessaging/Router.h>

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <exception>

int main()
{
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    // A start whose listen took longer than the router allows is tried again (busy machines).
    try {
        RouterStartSupport::startListening([] { Morvex::Messaging::startRouter(); });
    } catch (const std::exception &error) {
        std::fprintf(stderr, "wamp-router: %s\n", error.what());
        return 1;
    }
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop *>(data));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
