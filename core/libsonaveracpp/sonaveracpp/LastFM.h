#pragma once

// The system's key for the Last.fm web service.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace LastFM
{

// 32 lower-case hex digits in the built-in value. Returned as a copy: a program may replace the
// key at any time (the empty text restores the built-in one). Never logged.
Tools::String getApiKey();
void setApiKey(const Tools::String &key);

} // namespace LastFM
} // namespace Morvex
