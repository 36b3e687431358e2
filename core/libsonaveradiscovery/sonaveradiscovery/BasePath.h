#pragma once

// The endpoint base paths of the kinds this library defines.

namespace Morvex
{
namespace Discovery
{
namespace BasePath
{

constexpr const char *TimeServer = "com.sonavera.servers.TimeServer";
constexpr const char *UpdatesServer = "com.sonavera.servers.UpdatesServer";

} // namespace BasePath
} // namespace Discovery
} // namespace Morvex
