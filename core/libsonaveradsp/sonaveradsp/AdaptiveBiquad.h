#pragma once

#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/VolumeAdaptive.h>

namespace Morvex
{

// Module "adaptive-biquad": a "biquad" whose "gain" is a breakpoint table from the player's
// volume in dB to the filter gain in dB, redesigned whenever the volume in dB changes.
class AdaptiveBiquad : public VolumeAdaptive<BiQuad>
{
public:
    explicit AdaptiveBiquad(const Tools::String &id) : VolumeAdaptive<BiQuad>(id, "gain") {}
};

} // namespace Morvex
