#pragma once

// Library-private state behind the process-wide session.

#include <sonaveramessaging/Session.h>

#include <memory>

namespace Morvex
{
namespace Messaging
{

// The installed provider; empty until the first use installs one. Main-loop thread only.
extern std::unique_ptr<SessionProvider> s_theSessionProvider;

} // namespace Messaging
} // namespace Morvex
