/*
 * Runs one service call in a private main loop guarded by a one-shot expiration. The caller's
 * start code subscribes to the service's appearance; when it comes, the code cancels the
 * expiration and starts the action, whose outcome quits the loop.
 */
#include "Runners.h"

#include <sonaveracpp/ChassisdClient.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{

void waitForClientAndRun(const std::function<void(GMainLoop *, Tools::Expiration &)> &onStart,
                         const std::function<void()> &onTimeout)
{
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    {
        Tools::Expiration timeout(
            [loop, onTimeout] {
                Tools::trace(Tools::Tracer::Error,
                             "Could not connect to the requested dbus client in time, quitting...");
                g_main_loop_quit(loop);
                if (onTimeout) {
                    onTimeout();
                }
            },
            Tools::Expiration::OneShot);
        // onStart only subscribes; the timer is armed afterwards for two seconds, and both compete
        // once the loop runs.
        onStart(loop, timeout);
        timeout.refresh(2, 0, G_PRIORITY_DEFAULT);
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
}

bool waitForChassisdAndRun(const ChassisdAction &action)
{
    bool result = true;
    Tools::Connection connection;
    waitForClientAndRun(
        [&](GMainLoop *loop, Tools::Expiration &timeout) {
            // Disconnections are ignored; each connection cancels the timeout and starts the
            // action again.
            connection = ChassisdClient::get().onConnectionStateChanged([&, loop](bool connected) {
                if (!connected) {
                    return;
                }
                timeout.cancel();
                action(
                    [loop] {
                        Tools::trace(Tools::Tracer::Info, "command succeeded");
                        g_main_loop_quit(loop);
                    },
                    [loop, &result](const GError &error) {
                        Tools::trace(Tools::Tracer::Error, error.message);
                        g_main_loop_quit(loop);
                        result = false;
                    });
            });
        },
        [&result] { result = false; });
    // Disconnected before returning, since the handler refers to result, timeout and loop, none of
    // which outlive this call.
    connection.disconnect();
    return result;
}

bool waitForChainClientAndRun(const ChainAction &action)
{
    bool result = true;
    std::unique_ptr<ChainClient> client;
    waitForClientAndRun(
        [&](GMainLoop *loop, Tools::Expiration &timeout) {
            client = std::make_unique<ChainClient>([&, loop] {
                timeout.cancel();
                action(client, loop);
            });
        },
        [&result] { result = false; });
    // The client is destroyed here, after the loop; a failure of the action itself leaves result
    // true.
    client.reset();
    return result;
}

} // namespace Morvex
