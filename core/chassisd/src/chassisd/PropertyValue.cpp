/*
 * Holds the checks of PropertyValue.h that are not inline: the full-width number reader that every
 * numeric check uses, and the object checks for the equaliser and the external speakers.
 */
#include "PropertyValue.h"

#include <cmath>

namespace Morvex
{
namespace HW
{
namespace Detail
{

// Examples: 2.9 gives 2, -2.9 gives -2, true gives 1 only with allowBoolean, and a string gives
// nothing.
std::optional<long long> readWholeNumber(const Json &json, bool allowBoolean)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        if (allowBoolean)
            return json.get<bool>() ? 1 : 0;
        return std::nullopt;
    case Json::value_t::number_integer:
        return json.get<long long>();
    case Json::value_t::number_unsigned: {
        const unsigned long long value = json.get<unsigned long long>();
        // Unsigned values above the signed maximum are refused rather than wrapped to a negative
        // number.
        if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(value);
    }
    case Json::value_t::number_float: {
        const double whole = std::trunc(json.get<double>());
        // 2^63 is exact as a double; anything at or beyond it (or not finite) does not fit.
        if (!(whole > -9223372036854775808.0 && whole < 9223372036854775808.0))
            return std::nullopt;
        return static_cast<long long>(whole);
    }
    default:
        return std::nullopt;
    }
}

} // namespace Detail

bool ValueTraits<ThreeBandEqualizerValues>::isValid(const Json &json)
{
    if (!json.is_object())
        return false;
    // A missing gain or one that is not a number fails the check; extra members are ignored.
    for (const char *key : {"lowGain", "midGain", "highGain"}) {
        const auto member = json.find(key);
        if (member == json.end() || !member->is_number())
            return false;
    }
    return true;
}

bool ValueTraits<ExternalSpeakers>::isValid(const Json &json)
{
    if (!json.is_object())
        return false;
    // Absent speakers are allowed; only a member that is present but not a boolean fails.
    for (auto speaker : {ExternalSpeakers::Subwoofer, ExternalSpeakers::RearLeft, ExternalSpeakers::RearRight}) {
        const auto member = json.find(getPropertyKey(speaker));
        if (member != json.end() && !member->is_boolean())
            return false;
    }
    return true;
}

} // namespace HW
} // namespace Morvex
