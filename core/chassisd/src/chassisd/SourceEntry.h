#pragma once

// The per-source maps of the values document ("audio-modes", "volumes"): an object keyed by the
// source keys of getPropertyKey, each entry a whole number. The file comes from outside the
// daemon and the maps are loaded as they are, so every read of an entry judges it.

#include "PropertyValue.h"

namespace Morvex
{
namespace HW
{

struct SourceEntry {
    enum State {
        Missing, // no map, no entry for the source, or no source (AudioInputSource::None)
        Valid,   // value holds the entry
        Broken,  // the map is no object, or the entry is no whole number in 0..max
    };
    State state = Missing;
    int value = 0;
};

// The entry of source in map, a whole number 0..max (a number with a fraction is none). A source
// without a key (None or beyond) has no entry.
SourceEntry readSourceEntry(const Json &map, AudioInputSource source, int max);

} // namespace HW
} // namespace Morvex
