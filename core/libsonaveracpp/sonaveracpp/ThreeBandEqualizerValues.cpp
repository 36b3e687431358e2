/*
 * Converts the three equaliser gains to and from a JSON object holding one integer per band, and
 * compares two sets of gains band by band. Reading clamps each gain before narrowing it to signed
 * char.
 */
#include <sonaveracpp/ThreeBandEqualizerValues.h>

#include <sonaveracpp/NumericProperty.h>

namespace Morvex
{
namespace HW
{

namespace
{

constexpr const char *c_lowGain = "lowGain";
constexpr const char *c_midGain = "midGain";
constexpr const char *c_highGain = "highGain";

signed char readGain(const nlohmann::json &json, const char *key)
{
    // at throws when the key is missing. Clamping works on the full-width number, so 300 becomes
    // 10 instead of wrapping to 44 as a signed char would.
    return static_cast<signed char>(Detail::readClampedJsonNumber<-10, 10>(json.at(key)));
}

} // namespace

bool operator==(const ThreeBandEqualizerValues &a, const ThreeBandEqualizerValues &b)
{
    return a.lowGain == b.lowGain && a.midGain == b.midGain && a.highGain == b.highGain;
}

bool operator!=(const ThreeBandEqualizerValues &a, const ThreeBandEqualizerValues &b)
{
    return !(a == b);
}

void to_json(nlohmann::json &json, const ThreeBandEqualizerValues &values)
{
    json = nlohmann::json{{c_lowGain, static_cast<int>(values.lowGain)},
                          {c_midGain, static_cast<int>(values.midGain)},
                          {c_highGain, static_cast<int>(values.highGain)}};
}

void from_json(const nlohmann::json &json, ThreeBandEqualizerValues &values)
{
    if (!json.is_object())
        throw nlohmann::json::type_error::create(
            305, std::string("cannot use operator[] with a string argument with ") + json.type_name(), &json);
    // The gains go into a local copy first, so an exception on any key leaves the caller's values
    // as they were.
    ThreeBandEqualizerValues read;
    read.lowGain = readGain(json, c_lowGain);
    read.midGain = readGain(json, c_midGain);
    read.highGain = readGain(json, c_highGain);
    values = read;
}

} // namespace HW
} // namespace Morvex
