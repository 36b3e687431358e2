#pragma once

// A numeric hardware setting: one value of T, kept inside the compile-time range of its
// IntRange, and told apart from other settings of the same type and range by its tag.

#include <sonavera/systems/sonavera_platform.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <type_traits>

namespace Morvex
{
namespace HW
{

template <long long Min, long long Max> struct IntRange {
    static_assert(Min <= Max, "empty range");
    static constexpr long long c_min = Min;
    static constexpr long long c_max = Max;
};

namespace Detail
{

// v clamped to Min..Max, comparing by value whatever the signedness of V (a negative number
// becomes Min also for an unsigned setting).
template <long long Min, long long Max, typename V> constexpr long long clampToRange(V v)
{
    if constexpr (std::is_enum_v<V>) {
        return clampToRange<Min, Max>(static_cast<std::underlying_type_t<V>>(v));
    } else if constexpr (std::is_same_v<V, bool>) {
        return clampToRange<Min, Max>(v ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<V>) {
        if (!(v >= static_cast<V>(Min))) // NaN too
            return Min;
        if (v > static_cast<V>(Max))
            return Max;
        return static_cast<long long>(v);
    } else if constexpr (std::is_signed_v<V>) {
        const long long value = v;
        return value < Min ? Min : (value > Max ? Max : value);
    } else {
        const unsigned long long value = v;
        if (Max < 0 || value > static_cast<unsigned long long>(Max))
            return Max;
        if (Min > 0 && value < static_cast<unsigned long long>(Min))
            return Min;
        return static_cast<long long>(value);
    }
}

// Reads a JSON number at full width and clamps it to Min..Max before anything narrows it, so
// that 200 read for a range of -10..10 is 10 and not a wrapped 8-bit value. Booleans count as
// 0 and 1 as in the JSON library's own number conversion; other types throw its type error.
template <long long Min, long long Max> long long readClampedJsonNumber(const nlohmann::json &json)
{
    if (json.is_number_unsigned())
        return clampToRange<Min, Max>(json.get<unsigned long long>());
    if (json.is_number_integer())
        return clampToRange<Min, Max>(json.get<long long>());
    if (json.is_number_float())
        return clampToRange<Min, Max>(json.get<double>());
    return clampToRange<Min, Max>(json.get<long long>());
}

} // namespace Detail

template <typename T, typename Tag, typename Range> class NumericProperty
{
public:
    using ValueType = T;
    using TagType = Tag;
    using RangeType = Range;

    static constexpr long long c_min = Range::c_min;
    static constexpr long long c_max = Range::c_max;

    constexpr NumericProperty() : m_value(static_cast<T>(Detail::clampToRange<c_min, c_max>(0))) {}

    template <typename V, std::enable_if_t<std::is_arithmetic_v<V> || std::is_enum_v<V>, int> = 0>
    constexpr NumericProperty(V raw) : m_value(static_cast<T>(Detail::clampToRange<c_min, c_max>(raw)))
    {
    }

    constexpr T getValue() const { return m_value; }
    constexpr operator T() const { return m_value; }

    friend constexpr bool operator==(const NumericProperty &a, const NumericProperty &b)
    {
        return a.m_value == b.m_value;
    }
    friend constexpr bool operator!=(const NumericProperty &a, const NumericProperty &b)
    {
        return a.m_value != b.m_value;
    }
    friend constexpr bool operator<(const NumericProperty &a, const NumericProperty &b)
    {
        return a.m_value < b.m_value;
    }

private:
    T m_value;
};

template <typename T> struct IsNumeric : std::false_type {
};
template <typename T, typename Tag, typename Range> struct IsNumeric<NumericProperty<T, Tag, Range>> : std::true_type {
};

template <typename T, typename Tag, typename Range>
void to_json(nlohmann::json &json, const NumericProperty<T, Tag, Range> &value)
{
    json = static_cast<long long>(Detail::clampToRange<Range::c_min, Range::c_max>(value.getValue()));
}

template <typename T, typename Tag, typename Range>
void from_json(const nlohmann::json &json, NumericProperty<T, Tag, Range> &value)
{
    value = NumericProperty<T, Tag, Range>(Detail::readClampedJsonNumber<Range::c_min, Range::c_max>(json));
}

// Tags of the numeric settings.
struct Volume_t;
struct Balance_t;
struct EqGain_t;
struct LedBrightness_t;
struct DisplayMaxBrightness_t;
struct DisplayMinBrightness_t;
struct AutoStandbyDelay_t;
struct LineInBoost_t;
struct LipSync_t;
struct SampleRate_t;
struct MaxSampleRate_t;
struct SubwooferCrossoverFreq_t;
struct SubwooferVolumeAdjustment_t;
struct SubwooferPhase_t;
struct SubwooferDistance_t;
struct SoundbarDistance_t;
struct RearsDistanceLeft_t;
struct RearsDistanceRight_t;
struct RearsLevelLeft_t;
struct RearsLevelRight_t;
struct TestTone_t;
struct SignalLevelThreshold_t;
struct HardwareId_t;
namespace Menu
{
struct Id_t;
} // namespace Menu

// The numeric settings of the system.
using Volume = NumericProperty<int, Volume_t, IntRange<0, 100>>;
using Balance = NumericProperty<int, Balance_t, IntRange<-100, 100>>;
using EqGain = NumericProperty<signed char, EqGain_t, IntRange<-10, 10>>;
using LedBrightness = NumericProperty<int, LedBrightness_t, IntRange<0, 100>>;
using DisplayMaxBrightness = NumericProperty<int, DisplayMaxBrightness_t, IntRange<10, 100>>;
using DisplayMinBrightness = NumericProperty<int, DisplayMinBrightness_t, IntRange<0, 100>>;
using AutoStandbyDelay = NumericProperty<int, AutoStandbyDelay_t, IntRange<0, 3600>>;
using LineInBoost = NumericProperty<int, LineInBoost_t, IntRange<0, 100>>;
using LipSync = NumericProperty<int, LipSync_t, IntRange<0, 100>>;
using SampleRate = NumericProperty<uint32_t, SampleRate_t, IntRange<0, 192000>>;
using MaxSampleRate = NumericProperty<uint32_t, MaxSampleRate_t, IntRange<0, 192000>>;
using SubwooferCrossoverFreq = NumericProperty<uint32_t, SubwooferCrossoverFreq_t, IntRange<0, 200>>;
using SubwooferVolumeAdjustment = NumericProperty<int, SubwooferVolumeAdjustment_t, IntRange<-10, 10>>;
using SubwooferPhase = NumericProperty<int, SubwooferPhase_t, IntRange<0, 359>>;
using SubwooferDistance = NumericProperty<int, SubwooferDistance_t, IntRange<3, 120>>;
using SoundbarDistance = NumericProperty<int, SoundbarDistance_t, IntRange<3, 120>>;
using RearsDistanceLeft = NumericProperty<int, RearsDistanceLeft_t, IntRange<3, 120>>;
using RearsDistanceRight = NumericProperty<int, RearsDistanceRight_t, IntRange<3, 120>>;
using RearsLevelLeft = NumericProperty<int, RearsLevelLeft_t, IntRange<-10, 10>>;
using RearsLevelRight = NumericProperty<int, RearsLevelRight_t, IntRange<-10, 10>>;
using TestTone = NumericProperty<uint16_t, TestTone_t, IntRange<0, 255>>;
using SignalLevelThreshold = NumericProperty<signed char, SignalLevelThreshold_t, IntRange<-127, 0>>;
using HardwareId = NumericProperty<Platform, HardwareId_t, IntRange<0, 27>>;
namespace Menu
{
using Id = NumericProperty<uint8_t, Id_t, IntRange<0, 255>>;
} // namespace Menu

} // namespace HW
} // namespace Morvex
