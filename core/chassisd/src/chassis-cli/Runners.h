#pragma once

// How one command of chassis-cli reaches a service: each command runs in a main loop of its own,
// waiting at most two seconds for the service to appear on the bus.

#include <sonaveracpp/ChainClient.h>
#include <sonaveracpp/Expiration.h>

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace Morvex
{

using ChassisdSuccess = std::function<void()>;
using ChassisdError = std::function<void(const GError &)>;
// Starts one asynchronous call of the hardware daemon's client and hands it both callbacks.
using ChassisdAction = std::function<void(const ChassisdSuccess &, const ChassisdError &)>;
// Starts one call of the chain client whose outcomes both quit the loop.
using ChainAction = std::function<void(std::unique_ptr<ChainClient> &, GMainLoop *)>;

// Runs a fresh main loop until something quits it; after two seconds the expiration logs that
// the service did not appear, quits the loop and calls onTimeout, unless onStart's work cancelled
// it first.
void waitForClientAndRun(const std::function<void(GMainLoop *, Tools::Expiration &)> &onStart,
                         const std::function<void()> &onTimeout);

// True once the daemon's reply came back empty; false for a D-Bus error or when the daemon did
// not appear in time. Each time the daemon (re)appears while waiting, the action starts again.
bool waitForChassisdAndRun(const ChassisdAction &action);

// False only when the chain service did not appear in time.
bool waitForChainClientAndRun(const ChainAction &action);

} // namespace Morvex
