/*
 * Converts a values document written by earlier software into the current versioned layout.
 * migrateControlValues returns a document already at the current version unchanged and answers one
 * above it with an empty object. Otherwise it runs each action of getMigrateActions whose old key
 * is present, catching std::exception per action so that one bad value does not stop the rest. The
 * actions read old JSON strings through String's integer conversions and write typed JSON values
 * under the new names. Audio modes and per-source volumes are written only on Q240-based
 * soundbars.
 */
#include "ValuesFileMigration.h"

#include "HardwareDataModel.h"

#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace Morvex
{
namespace HW
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Earlier software wrote every value as text.
String readText(const Json &value)
{
    // get<std::string> throws a type_error for any value that is not a string;
    // migrateControlValues catches it and logs that step as failed.
    return String(value.get<std::string>());
}

// strtol of the text (0 when it starts with no number).
int decimal(const Json &value)
{
    return readText(value).toInt32();
}

unsigned unsignedDecimal(const Json &value)
{
    return readText(value).toUInt32();
}

// Falls back only when the key is absent; a present member that is not a string makes value()
// throw, failing the whole step.
String member(const Json &object, const char *key, const String &fallback)
{
    return String(object.value(key, static_cast<const std::string &>(fallback)));
}

// A missing gain counts as "0"; e.g. "LowGain": "-15" is stored as -10.
void migrateEqualizer(const Json &old, Json &result)
{
    Json gains = Json::object();
    for (const auto &names : {std::make_pair("LowGain", "lowGain"), std::make_pair("MidGain", "midGain"),
                              std::make_pair("HighGain", "highGain")}) {
        // Clamped at full width: an old "200" is the highest gain, not a wrapped byte.
        gains[names.second] = Detail::clampToRange<-10, 10>(member(old, names.first, "0").toInt32());
    }
    // The three gains go together as one object under the equalizer property's name.
    result[ChassisdProperty<ThreeBandEqualizerValues>::c_name] = gains;
}

// Versions above the current one are refused; reading the version fails like the JSON library's
// value() with an integer default: for a document that is no object and for a null version.
bool isAboveCurrentVersion(const Json &input)
{
    // A non-object input throws here, and migrateControlValues calls this outside its per-step
    // try, so the error reaches its caller.
    if (!input.is_object())
        throw Json::type_error::create(306, std::string("cannot use value() with ") + input.type_name(), &input);
    const auto version = input.find(HardwareDataModel::c_versionKey);
    if (version == input.end())
        return false;
    // A float version is truncated first, e.g. 2.9 compares as 2, so a fractional version is above
    // only when its whole part is.
    if (version->is_number_float())
        return std::trunc(version->get<double>()) > HardwareDataModel::c_version;
    // Large unsigned versions are compared as unsigned long long, so they are not turned negative
    // by a signed conversion.
    if (version->is_number_unsigned())
        return version->get<unsigned long long>() > static_cast<unsigned long long>(HardwareDataModel::c_version);
    // Any version that is not a number, such as null or a string, makes get<long long> throw.
    return version->get<long long>() > HardwareDataModel::c_version;
}

} // namespace

const String &getPropertyKey(AudioInputSource source)
{
    // The key at index i belongs to the enum value i, so this order has to follow
    // AudioInputSource.
    static const String s_keys[] = {"som", "aux", "opt", "arc", "hdmi", "spotify", ""};
    const int index = static_cast<int>(source);
    // Checked before indexing, so a cast from an out-of-range integer cannot read past the array.
    if (index < 0 || index >= static_cast<int>(G_N_ELEMENTS(s_keys)))
        throw std::out_of_range("invalid audio input source");
    return s_keys[index];
}

void migrateAudioModes(const Json &old, Json &result)
{
    // For a non-object old value or for other hardware, nothing is written.
    if (!old.is_object() || !Tools::Hardware::isQ240basedSoundbar())
        return;
    Json modes = Json::object();
    // A missing mode falls back to "3" for this source and "1" for the others; the cast to uint8_t
    // wraps, so e.g. "300" is stored as 44.
    modes[getPropertyKey(AudioInputSource::Som)] = static_cast<uint8_t>(member(old, "Sonavera", "3").toInt32());
    modes[getPropertyKey(AudioInputSource::Aux)] = static_cast<uint8_t>(member(old, "LineIn", "1").toInt32());
    modes[getPropertyKey(AudioInputSource::Optical)] = static_cast<uint8_t>(member(old, "OpticalIn", "1").toInt32());
    modes[getPropertyKey(AudioInputSource::Arc)] = static_cast<uint8_t>(member(old, "ArcIn", "1").toInt32());
    result[HardwareDataModel::c_audioModesKey] = modes;
}

void migrateVolumes(const Json &old, Json &result)
{
    // An old plain string is wrapped into an object under the main key and handled by the object
    // path below; the wrapped value is an object, so the recursion goes only one level.
    if (!old.is_object()) {
        const String text = readText(old);
        // A Q250-family device of earlier software kept 100 when nobody had chosen a volume.
        if (text.toInt32() == 100 && Tools::Hardware::isQ250())
            return;
        migrateVolumes(Json{{"Sonavera", static_cast<const std::string &>(text)}}, result);
        return;
    }
    // The main volume, "50" when missing, is also the fallback for every other source; e.g. only a
    // main volume of "30" gives 30 for aux, opt and arc too.
    const String volume = member(old, "Sonavera", "50");
    // The single volume is written on all hardware; the per-source object only on Q240-based
    // soundbars.
    result[ChassisdProperty<Volume>::c_name] = volume.toInt32();
    if (!Tools::Hardware::isQ240basedSoundbar())
        return;
    Json volumes = Json::object();
    volumes[getPropertyKey(AudioInputSource::Som)] = volume.toInt32();
    volumes[getPropertyKey(AudioInputSource::Aux)] = member(old, "LineIn", volume).toInt32();
    volumes[getPropertyKey(AudioInputSource::Optical)] = member(old, "OpticalIn", volume).toInt32();
    volumes[getPropertyKey(AudioInputSource::Arc)] = member(old, "ArcIn", volume).toInt32();
    result[HardwareDataModel::c_volumesKey] = volumes;
}

const std::vector<MigrateAction> &getMigrateActions()
{
    // Order matters: "Volume" and "Volumes" both run migrateVolumes, so when both are present
    // "Volumes" writes last. "Mute" and "AudioInputSource" map to actions that write nothing, so
    // their old values are dropped. For night mode any non-zero number is true, and text with no
    // number gives false.
    static const std::vector<MigrateAction> s_actions = {
        {"Mute", [](const Json &, Json &) {}},
        {"Balance", [](const Json &old, Json &result) { result["balance"] = decimal(old); }},
        {"NightMode", [](const Json &old, Json &result) { result["night-mode"] = unsignedDecimal(old) != 0; }},
        {"SubwooferVolume",
         [](const Json &old, Json &result) { result["subwoofer-volume-adjustment"] = decimal(old); }},
        {"SubwooferCrossoverFreq",
         [](const Json &old, Json &result) { result["subwoofer-crossover-freq"] = unsignedDecimal(old); }},
        {"TvSource", [](const Json &old, Json &result) { result["tv-source"] = unsignedDecimal(old); }},
        {"ThreeBandEqualizer", migrateEqualizer},
        {"ChannelConfiguration", [](const Json &old, Json &result) { result["channel-configuration"] = decimal(old); }},
        {"DeviceFilter::stereo-widening",
         [](const Json &old, Json &result) {
             const String text = readText(old);
             // Only exactly "true" or "1" enable widening; any other text, e.g. "yes", gives
             // false.
             result["stereo-widening"] = text == "true" || text == "1";
         }},
        {"AudioInputSource", [](const Json &, Json &) {}},
        {"AudioModes", migrateAudioModes},
        {"Volume", migrateVolumes},
        {"Volumes", migrateVolumes},
    };
    // The table is a function-local static, built on the first call.
    return s_actions;
}

Json HardwareDataModel::migrateControlValues(const Json &input)
{
    // A number version equal to c_version means the document is already current; it is returned as
    // is, without a copy step.
    if (input.is_object()) {
        const auto version = input.find(c_versionKey);
        if (version != input.end() && version->is_number() && *version == Json(c_version))
            return input;
    }
    // A version above the current one logs GLib's precondition-failure message and gives an empty
    // object, so none of its values are taken.
    if (isAboveCurrentVersion(input)) {
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "input.value(c_versionKey, c_version) <= c_version");
        return Json::object();
    }
    // Each result carries the current version, so the next load of the written result takes the
    // early return above.
    Json result = {{c_versionKey, c_version}};
    for (const MigrateAction &action : getMigrateActions()) {
        const auto old = input.find(action.oldKey);
        if (old == input.end())
            continue;
        // A throwing step has already written whatever it wrote before the throw; the steps after
        // it still run.
        try {
            action.convert(*old, result);
        } catch (const std::exception &) {
            trace(Tracer::Warning, "Migration of", action.oldKey, "failed");
        }
    }
    return result;
}

} // namespace HW
} // namespace Morvex
