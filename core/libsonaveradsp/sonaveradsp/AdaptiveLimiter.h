#pragma once

#include <sonaveradsp/Limiter.h>
#include <sonaveradsp/VolumeAdaptive.h>

namespace Morvex
{

// Module "adaptive-limiter": a "limiter" whose "threshold" is a breakpoint table from the
// player's volume in dB to the threshold in dB, recomputed whenever the volume in dB changes.
class AdaptiveLimiter : public VolumeAdaptive<Limiter>
{
public:
    explicit AdaptiveLimiter(const Tools::String &id) : VolumeAdaptive<Limiter>(id, "threshold") {}
};

} // namespace Morvex
