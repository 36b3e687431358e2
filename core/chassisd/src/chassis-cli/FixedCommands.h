#pragma once

// The commands of chassis-cli other than the set-commands: listening to the daemon's buttons and
// encoder, calling the daemon, and playing system sounds through the chain service.

#include "CommandParser.h"

#include <sonaveracpp/String.h>

#include <vector>

namespace Morvex
{

// "button-" and the name of every button, in ascending value order.
std::vector<Tools::String> buttonEvents();

// Registers every fixed command (the set-commands are added apart).
void addFixedCommands(HardwareCli::CommandParser &parser);

} // namespace Morvex
