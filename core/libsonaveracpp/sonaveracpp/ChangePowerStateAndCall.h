#pragma once

// Intents that ask the hardware daemon for a power state and are fulfilled once the daemon
// reports it. Both work through ChassisdClient::get() and are returned not running; the caller
// runs them with run(done, timeout) and destroys them. Main loop only.

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Intent.h>

#include <memory>

namespace Morvex
{
namespace Tools
{

// Sends the target at once; fulfilled while the daemon is on the bus and reports the target.
std::unique_ptr<Intent> createChangePowerStateIntent(HW::PowerState target);

// Sends active at once when the device reports standby (or cannot be asked); fulfilled while the
// daemon is on the bus and reports a state other than standby.
std::unique_ptr<Intent> createLeaveStandbyIntent();

} // namespace Tools
} // namespace Morvex
