/*
 * Reads one source's entry from a per-source map and grades it Missing, Valid or Broken. Each of
 * the three JSON number kinds is converted to int only after a range check against max.
 */
#include "SourceEntry.h"

#include "ValuesFileMigration.h"

#include <cmath>

namespace Morvex
{
namespace HW
{

SourceEntry readSourceEntry(const Json &map, AudioInputSource source, int max)
{
    SourceEntry entry;
    const int index = static_cast<int>(source);
    // None and anything beyond it have no key, so they read as Missing, like a null map.
    if (map.is_null() || index < 0 || index >= static_cast<int>(AudioInputSource::None))
        return entry;
    if (!map.is_object()) {
        entry.state = SourceEntry::Broken;
        return entry;
    }
    const auto found = map.find(getPropertyKey(source));
    if (found == map.end())
        return entry;
    // From here on, every early return yields Broken.
    entry.state = SourceEntry::Broken;
    const Json &stored = *found;
    if (stored.is_number_float()) {
        const double number = stored.get<double>();
        // Example with max 100: 3.0 gives 3, while 2.5 and 101.0 are Broken. NaN fails both
        // comparisons and is Broken too.
        if (!(number >= 0 && number <= max) || std::trunc(number) != number)
            return entry;
        entry.value = static_cast<int>(number);
    } else if (stored.is_number_unsigned()) {
        if (stored.get<unsigned long long>() > static_cast<unsigned long long>(max))
            return entry;
        entry.value = static_cast<int>(stored.get<unsigned long long>());
    } else if (stored.is_number_integer()) {
        const long long number = stored.get<long long>();
        if (number < 0 || number > max)
            return entry;
        entry.value = static_cast<int>(number);
    } else {
        return entry;
    }
    entry.state = SourceEntry::Valid;
    return entry;
}

} // namespace HW
} // namespace Morvex
