/*
 * Converts between user-facing percentages, dB values, equaliser steps and legacy routing names
 * for the audio path. Volume and balance both go through mapPercentToDB and mapDBToPercent. These
 * interpolate linearly between the ends of a DbMapping on raw fixed-point values with 64- and
 * 128-bit intermediates, then return a float or a rounded integer. Volume reads its dB ends from
 * the hardware configuration on every call, while balance uses a fixed ±12 dB mapping. The routing
 * names come from one static table searched in both directions.
 */
#include <sonaveracpp/ConversionTools.h>

#include <sonaveracpp/Hardware.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Morvex
{
namespace HW
{

namespace
{

// One unit in raw fixed point, 2^20; dividing a raw value by it gives the float value.
constexpr int64_t c_one = DbFixedPoint::c_one;

// The steps below work on the raw 32-bit values, but keep every intermediate in 64 bits: far
// out-of-range inputs (saturated to the ends of the fixed-point range) then still land on the
// right side of the range instead of wrapping around. Within range the results are the same.

// Narrows a 128-bit intermediate, saturating (only mappings with tiny ranges get there).
int64_t saturate(__int128 value)
{
    if (value > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// (numerator × 2^20) / denominator, truncated toward zero.
int64_t ratio(int64_t numerator, int64_t denominator)
{
    // Equal input or output ends give a zero denominator; t is then 0, so the result is the
    // minimum of the other side.
    if (denominator == 0)
        return 0;
    return saturate(static_cast<__int128>(numerator) * c_one / denominator);
}

// (a × b) >> 20, the shift arithmetic.
int64_t multiply(int64_t a, int64_t b)
{
    return saturate((static_cast<__int128>(a) * b) >> DbFixedPoint::c_fractionBits);
}

DbFixedPoint clampFixed(DbFixedPoint value, DbFixedPoint minimum, DbFixedPoint maximum)
{
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

const DbMapping s_balanceMapping{DbFixedPoint::fromInt(BalanceConversion::c_inputMinimum),
                                 DbFixedPoint::fromInt(BalanceConversion::c_inputMaximum),
                                 DbFixedPoint::fromFloat(-12.0f), DbFixedPoint::fromFloat(12.0f)};

// Built anew from getVolumeConfig() on each call: 1 % maps to its first value and 100 % to its
// second.
DbMapping volumeMapping()
{
    const auto &config = Tools::Hardware::getVolumeConfig();
    return DbMapping{DbFixedPoint::fromInt(1), DbFixedPoint::fromInt(100), DbFixedPoint::fromFloat(config.first),
                     DbFixedPoint::fromFloat(config.second)};
}

} // namespace

float mapPercentToDB(int percent, const DbMapping &mapping, float below)
{
    const DbFixedPoint raw = DbFixedPoint::fromInt(percent);
    // The percent clamped to the input range; comparing it with the percent tells whether the
    // input lies below, above or inside the range.
    const long long limit = clampFixed(raw, mapping.inputMinimum, mapping.inputMaximum).toInt();
    if (percent < limit)
        return below;
    if (percent > limit)
        return mapping.outputMaximum.toFloat();
    const int64_t inMin = mapping.inputMinimum.getRaw();
    const int64_t outMin = mapping.outputMinimum.getRaw();
    // t is the input's position in the range, scaled by 2^20. Balance 50: (150·2^20 · 2^20) /
    // (200·2^20) gives 0.75·2^20, which times the 24 dB span plus -12 dB gives 6 dB.
    const int64_t t = ratio(raw.getRaw() - inMin, mapping.inputMaximum.getRaw() - inMin);
    const int64_t result =
        saturate(static_cast<__int128>(outMin) + multiply(t, mapping.outputMaximum.getRaw() - outMin));
    return static_cast<float>(result) / static_cast<float>(c_one);
}

int mapDBToPercent(float db, const DbMapping &mapping, int below)
{
    const DbFixedPoint raw = DbFixedPoint::fromFloat(db);
    const int64_t inMin = mapping.inputMinimum.getRaw();
    const int64_t outMin = mapping.outputMinimum.getRaw();
    // The inverse path: the dB position in the output range is scaled onto the input range.
    // Balance 6 dB gives t = 0.75·2^20 and r = 50·2^20, so p is 50.
    const int64_t t = ratio(raw.getRaw() - outMin, mapping.outputMaximum.getRaw() - outMin);
    const int64_t r = saturate(static_cast<__int128>(inMin) + multiply(t, mapping.inputMaximum.getRaw() - inMin));
    // llround rounds halfway cases away from zero, so a result of 49.5 becomes 50.
    const long long p = std::llround(static_cast<float>(r) / static_cast<float>(c_one));
    const long long limit = clampFixed(DbFixedPoint::fromInt(p), mapping.inputMinimum, mapping.inputMaximum).toInt();
    // A rounded result above the range is clamped to the input maximum; only one below it gives
    // below.
    if (p < limit)
        return below;
    return static_cast<int>(limit);
}

namespace VolumeConversion
{

float mapPercentToDb(int percent)
{
    // 0 % and any negative percent give -127.5 dB; above 100 % gives the configured maximum.
    return mapPercentToDB(percent, volumeMapping(), c_belowRangeDb);
}

float mapToDb(Volume volume)
{
    return mapPercentToDb(volume.getValue());
}

int mapDbToPercent(float db)
{
    return mapDBToPercent(db, volumeMapping(), 0);
}

Volume mapFromDb(float db)
{
    return Volume(mapDbToPercent(db));
}

int clampPercent(int percent)
{
    return std::clamp(percent, 0, 100);
}

float clampDb(float db)
{
    // The value passes through DbFixedPoint, so the result is the clamped value as the fixed-point
    // form holds it.
    const auto &config = Tools::Hardware::getVolumeConfig();
    return clampFixed(DbFixedPoint::fromFloat(db), DbFixedPoint::fromFloat(config.first),
                      DbFixedPoint::fromFloat(config.second))
        .toFloat();
}

} // namespace VolumeConversion

namespace BalanceConversion
{

float mapPercentToDb(int percent)
{
    // Below -100 gives -12 dB, the same as -100 itself.
    return mapPercentToDB(percent, s_balanceMapping, -12.0f);
}

float mapToDb(Balance balance)
{
    return mapPercentToDb(balance.getValue());
}

int mapDbToPercent(float db)
{
    return mapDBToPercent(db, s_balanceMapping, c_inputMinimum);
}

Balance mapFromDb(float db)
{
    return Balance(mapDbToPercent(db));
}

} // namespace BalanceConversion

namespace ConversionTools
{

float mapUserEqValueToDspChainDomain(int gain)
{
    // gain × 0.6, rounded, then limited to ±6: 5 gives 3, 3 gives 1.8 and so 2, 15 gives 9 and so
    // 6.
    const float steps = static_cast<float>(std::round(gain * 6.0 / 10.0));
    return std::clamp(steps, -6.0f, 6.0f);
}

float mapUserEqValueToDspChainDomain(EqGain gain)
{
    return mapUserEqValueToDspChainDomain(int(gain.getValue()));
}

const std::map<ChannelConfiguration, Tools::String> &getLegacyRoutingMapping()
{
    static const std::map<ChannelConfiguration, Tools::String> s_mapping{
        {ChannelConfiguration::StereoActiveLeft, "stereo-l-r"},
        {ChannelConfiguration::StereoActiveRight, "stereo-r-l"},
        {ChannelConfiguration::BothLeft, "mono-l"},
        {ChannelConfiguration::BothRight, "mono-r"},
        {ChannelConfiguration::Mono, "mono"},
    };
    return s_mapping;
}

ChannelConfiguration mapFromLegacyRoutingString(const Tools::String &text)
{
    for (const auto &entry : getLegacyRoutingMapping()) {
        // Matching compares the whole std::string contents exactly.
        if (static_cast<const std::string &>(entry.second) == static_cast<const std::string &>(text))
            return entry.first;
    }
    return ChannelConfiguration::None;
}

Tools::String mapToLegacyRoutingString(ChannelConfiguration configuration)
{
    const auto &mapping = getLegacyRoutingMapping();
    auto found = mapping.find(configuration);
    return found == mapping.end() ? Tools::String() : found->second;
}

} // namespace ConversionTools

} // namespace HW
} // namespace Morvex
