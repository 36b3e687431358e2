#pragma once

#include <nlohmann/json.hpp>

namespace Morvex
{
namespace HW
{

// The user equaliser: three gains, each normally -10..10.
struct ThreeBandEqualizerValues {
    signed char lowGain = 0;
    signed char midGain = 0;
    signed char highGain = 0;
};

bool operator==(const ThreeBandEqualizerValues &a, const ThreeBandEqualizerValues &b);
bool operator!=(const ThreeBandEqualizerValues &a, const ThreeBandEqualizerValues &b);

// {"lowGain": n, "midGain": n, "highGain": n}
void to_json(nlohmann::json &json, const ThreeBandEqualizerValues &values);
// Every gain is read at full width and clamped to -10..10; a value that is no object or lacks a
// gain throws the JSON library's exception and leaves values unchanged.
void from_json(const nlohmann::json &json, ThreeBandEqualizerValues &values);

} // namespace HW
} // namespace Morvex
