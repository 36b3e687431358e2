#pragma once

// The hardware type and revision in force, shared by Hardware and ScopedHardwareType.

namespace Morvex
{
namespace Tools
{

// -1 until first determined; plain variables, since overrides are made on one thread at
// start-up, in tools and in tests.
extern int g_hardwareType;
extern int g_hardwareRevision;

} // namespace Tools
} // namespace Morvex
