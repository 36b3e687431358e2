/*
 * Reports the clock as plausible once the local year is past 2015: tm_year counts from 1900, so
 * 115 is 2015.
 */
#include <sonaveracpp/TimeChecker.h>

#include <ctime>

namespace Morvex
{
namespace Tools
{

TimeChecker::TimeChecker() : StateChecker(&TimeChecker::isTimeUpToDate, 30) {}

bool TimeChecker::isTimeUpToDate()
{
    time_t now = time(nullptr);
    struct tm local {
    };
    if (!localtime_r(&now, &local)) {
        return false;
    }
    return local.tm_year > 115;
}

} // namespace Tools
} // namespace Morvex
