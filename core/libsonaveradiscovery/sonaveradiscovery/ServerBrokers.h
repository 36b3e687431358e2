#pragma once

// The brokers of the time-server and updates-server kinds. Loading this library registers both
// extension functions with the router (from static initialisers), so every start of the process's
// router (Messaging::startRouter()) runs them: each logs its registration line every time and
// creates its process-wide Broker on its first run; the brokers live until the process exits.
//
// A program that starts the router and uses nothing else of this library must still load it
// (link it with --no-as-needed), or no broker comes into being. Main-loop thread only.

#include <sonaveramessaging/Router.h>

namespace Morvex
{
namespace Discovery
{

void registerTimeServerBroker(Messaging::Router &router);
void registerUpdatesServerBroker(Messaging::Router &router);

// The results of the two registrations made when the library was loaded.
extern const bool s_timeServerRegistered;
extern const bool s_updatesServerRegistered;

} // namespace Discovery
} // namespace Morvex
