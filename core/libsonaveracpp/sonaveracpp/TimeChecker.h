#pragma once

#include <sonaveracpp/StateChecker.h>

namespace Morvex
{
namespace Tools
{

// Waits, polling every 30 s, until the wall clock shows a plausible time.
class TimeChecker : public StateChecker
{
public:
    TimeChecker();

    // The local time is in 2016 or later.
    static bool isTimeUpToDate();
};

} // namespace Tools
} // namespace Morvex
