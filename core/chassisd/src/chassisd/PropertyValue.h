#pragma once

// How each value type of the hardware vocabulary lives in the daemon's property model: the JSON
// it is written as, which JSON values its check accepts, and what a setter receives for them.
//
// Every number is judged at full width before anything narrows it: 256 is no value of a counted
// enumeration (not 0), 65537 is no two-valued setting, 1e300 no volume. Only values that passed
// the check are converted, with the clamping readers of the hardware vocabulary.

#include <sonaveracpp/ExternalSpeakers.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>

namespace Morvex
{
namespace HW
{

using Json = nlohmann::json;

// The result of every request and commit.
enum class PropertyStatus : int {
    Ok = 0,              // accepted
    UnknownProperty = 1, // no property of that name is registered
    ReadOnly = 2,        // the property has no setter
    InvalidValue = 3,    // the value fails the property's check, or the setter failed
};

// The bits given when a property is registered.
namespace PropertyFlag
{
constexpr unsigned Volatile = 1;      // not kept in the values file
constexpr unsigned DeviceSetting = 2; // offered to the household as a device setting
} // namespace PropertyFlag

namespace Detail
{

// The whole part of a JSON number (a fraction cut toward zero), at full width. Booleans count 0
// and 1 where allowBoolean says so. Empty for any other JSON value and for numbers whose whole
// part does not fit 64 bits signed, which lie outside every range of the vocabulary anyway.
std::optional<long long> readWholeNumber(const Json &json, bool allowBoolean);

// Which value types have a supported-value test of the platform (Tools::Hardware::isSupportedValue).
template <typename T> struct HasSupportedValueTest : std::false_type {
};
template <> struct HasSupportedValueTest<LedBrightness> : std::true_type {
};
template <> struct HasSupportedValueTest<SampleRate> : std::true_type {
};
template <> struct HasSupportedValueTest<MaxSampleRate> : std::true_type {
};
template <> struct HasSupportedValueTest<SubwooferPhase> : std::true_type {
};
template <> struct HasSupportedValueTest<SubwooferCrossoverFreq> : std::true_type {
};
template <> struct HasSupportedValueTest<AudioInputSource> : std::true_type {
};
template <> struct HasSupportedValueTest<BluetoothIndication> : std::true_type {
};
template <> struct HasSupportedValueTest<ChannelConfiguration> : std::true_type {
};
template <> struct HasSupportedValueTest<PowerButtonMode> : std::true_type {
};

template <typename T> bool isSupported(const T &value)
{
    if constexpr (HasSupportedValueTest<T>::value) {
        return Tools::Hardware::isSupportedValue(value);
    } else {
        (void)value;
        return true;
    }
}

} // namespace Detail

// Enumerations whose values are 0..N-1 and nothing else.
template <typename E> struct CountedEnum {
    static constexpr bool c_counted = false;
};

#define CHASSISD_COUNTED_ENUM(Type, count)                                                                             \
    template <> struct CountedEnum<Type> {                                                                             \
        static constexpr bool c_counted = true;                                                                        \
        static constexpr long long c_count = count;                                                                    \
    }

CHASSISD_COUNTED_ENUM(Indication, 23);
CHASSISD_COUNTED_ENUM(BluetoothIndication, 6);
CHASSISD_COUNTED_ENUM(DigitalAudioFormat, 7);
CHASSISD_COUNTED_ENUM(ChannelConfiguration, 5);
CHASSISD_COUNTED_ENUM(AudioInputSource, 6);
CHASSISD_COUNTED_ENUM(AudioMode, 4);
CHASSISD_COUNTED_ENUM(TvSource, 3);
CHASSISD_COUNTED_ENUM(SoundMode, 3);
CHASSISD_COUNTED_ENUM(SubwooferConnectionType, 3);
CHASSISD_COUNTED_ENUM(AutoOnAux, 6);

#undef CHASSISD_COUNTED_ENUM

// Enumerations whose accepted values are the keys of their name table.
template <typename E> struct TabledEnum : std::false_type {
};
template <> struct TabledEnum<PowerState> : std::true_type {
};
template <> struct TabledEnum<DisplayLanguage> : std::true_type {
};
template <> struct TabledEnum<DisplayTestPattern> : std::true_type {
};

// ValueTraits<T>: toJson (what is stored and persisted), isValid (the check; may throw the JSON
// library's errors, which the wrapper turns into a refusal) and fromJson (what the setter gets
// for a value that passed the check).
template <typename T, typename = void> struct ValueTraits;

// Numbers; the hardware id (over the platform enumeration) takes no boolean.
template <typename V, typename Tag, long long Min, long long Max>
struct ValueTraits<NumericProperty<V, Tag, IntRange<Min, Max>>> {
    using Type = NumericProperty<V, Tag, IntRange<Min, Max>>;
    static constexpr bool c_acceptsBoolean = !std::is_enum_v<V>;

    static Json toJson(const Type &value) { return Json(static_cast<long long>(value.getValue())); }
    static bool isValid(const Json &json)
    {
        const std::optional<long long> wide = Detail::readWholeNumber(json, c_acceptsBoolean);
        return wide && *wide >= Min && *wide <= Max && Detail::isSupported(Type(*wide));
    }
    static Type fromJson(const Json &json) { return Type(Detail::readClampedJsonNumber<Min, Max>(json)); }
};

// Counted enumerations.
template <typename E> struct ValueTraits<E, std::enable_if_t<CountedEnum<E>::c_counted>> {
    static Json toJson(const E &value) { return Json(static_cast<long long>(value)); }
    static bool isValid(const Json &json)
    {
        const std::optional<long long> wide = Detail::readWholeNumber(json, false);
        return wide && *wide >= 0 && *wide < CountedEnum<E>::c_count && Detail::isSupported(static_cast<E>(*wide));
    }
    static E fromJson(const Json &json)
    {
        return static_cast<E>(Detail::readClampedJsonNumber<0, CountedEnum<E>::c_count - 1>(json));
    }
};

// Tabled enumerations.
template <typename E> struct ValueTraits<E, std::enable_if_t<TabledEnum<E>::value>> {
    static Json toJson(const E &value) { return Json(static_cast<long long>(value)); }
    static bool isValid(const Json &json)
    {
        const std::optional<long long> wide = Detail::readWholeNumber(json, false);
        if (!wide)
            return false;
        for (const auto &entry : getEnumStrings(Reify<E>())) {
            if (static_cast<long long>(entry.first) == *wide)
                return true;
        }
        return false;
    }
    static E fromJson(const Json &json) { return static_cast<E>(*Detail::readWholeNumber(json, false)); }
};

// The power button's mode: standby or suspend, as far as the platform has them.
template <> struct ValueTraits<PowerButtonMode> {
    static Json toJson(const PowerButtonMode &value) { return Json(static_cast<long long>(value)); }
    static bool isValid(const Json &json)
    {
        const std::optional<long long> wide = Detail::readWholeNumber(json, false);
        return wide && (*wide == 0 || *wide == 1) && Detail::isSupported(static_cast<PowerButtonMode>(*wide));
    }
    static PowerButtonMode fromJson(const Json &json)
    {
        return static_cast<PowerButtonMode>(*Detail::readWholeNumber(json, false));
    }
};

// Two-valued settings: written as a boolean, read from a boolean or the number 0 or 1.
template <typename E> struct ValueTraits<E, std::enable_if_t<IsBoolEnum<E>::value>> {
    static Json toJson(const E &value) { return Json(static_cast<std::underlying_type_t<E>>(value) != 0); }
    static bool isValid(const Json &json)
    {
        const std::optional<long long> wide = Detail::readWholeNumber(json, true);
        return wide && (*wide == 0 || *wide == 1);
    }
    static E fromJson(const Json &json) { return static_cast<E>(*Detail::readWholeNumber(json, true) != 0 ? 1 : 0); }
};

// The equaliser: all three gains must be numbers; each is clamped to -10..10 at full width.
template <> struct ValueTraits<ThreeBandEqualizerValues> {
    static Json toJson(const ThreeBandEqualizerValues &value) { return Json(value); }
    static bool isValid(const Json &json);
    static ThreeBandEqualizerValues fromJson(const Json &json) { return json.get<ThreeBandEqualizerValues>(); }
};

// The external speakers: an object whose known members, where present, are booleans.
template <> struct ValueTraits<ExternalSpeakers> {
    static Json toJson(const ExternalSpeakers &value) { return Json(value); }
    static bool isValid(const Json &json);
    static ExternalSpeakers fromJson(const Json &json) { return json.get<ExternalSpeakers>(); }
};

} // namespace HW
} // namespace Morvex
