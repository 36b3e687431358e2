/*
 * Builds one set-command per listed chassisd setting. visitProperties hands each setting's tag to
 * addSetCommand, whose overloads choose the argument form. An enumeration takes one of its names,
 * a ranged number takes one value checked and clamped by ArgHandler, and the equalizer takes three
 * gains. Each handler turns its texts into a typed value and sends it through setProperty and
 * waitForChassisdAndRun. translateSetPropertyError rewords a refusal.
 */
#include "SetCommands.h"

#include "Runners.h"

#include <sonaveracpp/ChassisdClient.h>
#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/Reify.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>

#include <nlohmann/json.hpp>

#include <type_traits>

namespace Morvex
{

namespace HW
{

// Calls the visitor with the tag of each setting that has a set-command, in the order of the
// command list; false after the last.
template <typename Visitor> bool visitProperties(Visitor &&visitor)
{
    // This order is the registration order; help still lists commands sorted by name.
    visitor(Tools::Reify<AudioDynamicRangeControl>());
    visitor(Tools::Reify<AudioSpatiora>());
    visitor(Tools::Reify<AudioInputSource>());
    visitor(Tools::Reify<AudioMode>());
    visitor(Tools::Reify<AutoStandbyDelay>());
    visitor(Tools::Reify<Balance>());
    visitor(Tools::Reify<BluetoothIndication>());
    visitor(Tools::Reify<Cec>());
    visitor(Tools::Reify<ChannelConfiguration>());
    visitor(Tools::Reify<DisplayMaxBrightness>());
    visitor(Tools::Reify<DisplayMinBrightness>());
    visitor(Tools::Reify<DisplayLanguage>());
    visitor(Tools::Reify<DisplayTestPattern>());
    visitor(Tools::Reify<FixedClock>());
    visitor(Tools::Reify<Indication>());
    visitor(Tools::Reify<LedBrightness>());
    visitor(Tools::Reify<LineInBoost>());
    visitor(Tools::Reify<LipSync>());
    visitor(Tools::Reify<MaxSampleRate>());
    visitor(Tools::Reify<Mute>());
    visitor(Tools::Reify<NightMode>());
    visitor(Tools::Reify<PowerState>());
    visitor(Tools::Reify<PowerButtonMode>());
    visitor(Tools::Reify<RearsDistanceLeft>());
    visitor(Tools::Reify<RearsDistanceRight>());
    visitor(Tools::Reify<RearsLevelLeft>());
    visitor(Tools::Reify<RearsLevelRight>());
    visitor(Tools::Reify<RearsStereoUpmix>());
    visitor(Tools::Reify<SampleRate>());
    visitor(Tools::Reify<SoundbarDistance>());
    visitor(Tools::Reify<SoundMode>());
    visitor(Tools::Reify<SpeakerPairing>());
    visitor(Tools::Reify<StereoWidening>());
    visitor(Tools::Reify<SubwooferConnectionType>());
    visitor(Tools::Reify<SubwooferCrossoverFreq>());
    visitor(Tools::Reify<SubwooferDistance>());
    visitor(Tools::Reify<SubwooferPhase>());
    visitor(Tools::Reify<SubwooferVolumeAdjustment>());
    visitor(Tools::Reify<ThreeBandEqualizerValues>());
    visitor(Tools::Reify<TvSource>());
    visitor(Tools::Reify<Volume>());
    return false;
}

} // namespace HW

namespace
{

using HardwareCli::ArgHandler;
using HardwareCli::CommandParser;
using Tools::String;

// The value as the "not supported" message shows it.
template <typename T> nlohmann::json valueForMessage(const T &value)
{
    // Boolean enums show as true or false and other enums as their number, so an enumerator of
    // value 2 shows as 2; other types use nlohmann's conversion for T.
    if constexpr (std::is_enum_v<T>) {
        const auto number = static_cast<std::underlying_type_t<T>>(value);
        if constexpr (HW::IsBoolEnum<T>::value) {
            return nlohmann::json(number != 0);
        } else {
            return nlohmann::json(static_cast<unsigned long long>(number));
        }
    } else {
        return nlohmann::json(value);
    }
}

// The action that sends one typed value; a refusal is reported in the setting's own words.
template <typename T> ChassisdAction setProperty(const T &value)
{
    // value is copied into the action; the key is read each time the action runs.
    return [value](const ChassisdSuccess &onSuccess, const ChassisdError &onError) {
        const String key = HW::ChassisdProperty<T>::c_name;
        ChassisdClient::get().setProperty(value, onSuccess, [onError, value, key](const GError &error) {
            // The translated error is a new GError owned here and freed right after onError
            // returns, so onError must not keep the reference.
            GError *translated = translateSetPropertyError(error, key, valueForMessage(value).dump());
            onError(*translated);
            g_error_free(translated);
        });
    };
}

// For the equalizer tag, the non-template overload below is an exact match and is preferred over
// this template.
template <typename T> void addSetCommand(CommandParser &parser, Tools::Reify<T>)
{
    const String key = HW::ChassisdProperty<T>::c_name;
    if constexpr (std::is_enum_v<T>) {
        parser.addCommand(CommandParser::Command("set-" + key, makeSetCommandHelp(key),
                                                 {HardwareCli::arg(key, values<T>())},
                                                 [](const std::vector<String> &arguments) {
                                                     // The default stays only if no name matches, which
                                                     // the parser's list check rules out.
                                                     T value{};
                                                     // Boolean enums are read through getValueFromString,
                                                     // the others by a search of the string table.
                                                     if constexpr (HW::IsBoolEnum<T>::value) {
                                                         value = HW::getValueFromString<T>(arguments.at(0));
                                                     } else {
                                                         for (const auto &entry : getEnumStrings(Tools::Reify<T>())) {
                                                             if (entry.second == arguments.at(0)) {
                                                                 value = entry.first;
                                                                 break;
                                                             }
                                                         }
                                                     }
                                                     return waitForChassisdAndRun(setProperty(value));
                                                 }));
    } else {
        static_assert(HW::IsNumeric<T>::value, "a set-command needs an enumeration or a ranged number");
        parser.addCommand(CommandParser::Command(
            "set-" + key, makeSetCommandHelp(key), {ArgHandler<T>::arg(key)}, [](const std::vector<String> &arguments) {
                // read clamps to the range, although validation already kept the integer part
                // inside it; a text such as 3.7 becomes 3.
                return waitForChassisdAndRun(setProperty(ArgHandler<T>::read(arguments.at(0))));
            }));
    }
}

void addSetCommand(CommandParser &parser, Tools::Reify<HW::ThreeBandEqualizerValues>)
{
    using Gain = ArgHandler<HW::EqGain>;
    // The command name is fixed here rather than taken from the property name; each gain is
    // checked against the EqGain range.
    parser.addCommand(CommandParser::Command("set-three-band-equalizer", "Sets current equalizer gains",
                                             {Gain::arg("low"), Gain::arg("mid"), Gain::arg("high")},
                                             [](const std::vector<String> &arguments) {
                                                 HW::ThreeBandEqualizerValues gains;
                                                 gains.lowGain = Gain::read(arguments.at(0));
                                                 gains.midGain = Gain::read(arguments.at(1));
                                                 gains.highGain = Gain::read(arguments.at(2));
                                                 return waitForChassisdAndRun(setProperty(gains));
                                             }));
}

} // namespace

String makeSetCommandHelp(const String &key)
{
    // Hyphens become spaces, so a key 'sound-mode' gives 'Sets current sound mode'.
    String words = key;
    words.replaceNeedle("-", " ");
    return "Sets current " + words;
}

// Returns a new GError the caller must free with g_error_free. Unknown-property and invalid-args
// errors get messages naming the key, and also the value for invalid args; any other error is
// copied unchanged.
GError *translateSetPropertyError(const GError &error, const String &key, const String &valueJson)
{
    if (g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY)) {
        return g_error_new(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY,
                           "Property '%s' not available on current hardware", key.c_str());
    }
    if (g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) {
        return g_error_new(G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                           "Property '%s' value '%s' not supported on current hardware", key.c_str(),
                           valueJson.c_str());
    }
    return g_error_copy(&error);
}

void addSetCommands(HardwareCli::CommandParser &parser)
{
    // The generic lambda lets overload resolution pick the addSetCommand that fits each tag's
    // type.
    HW::visitProperties([&parser](auto tag) { addSetCommand(parser, tag); });
}

} // namespace Morvex
