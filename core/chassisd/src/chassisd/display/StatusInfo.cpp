/*
 * Assembles the info line as a sequence of text parts rather than finished text, reading each
 * property once through the adapter's get. The helpers turn raw numbers into text ids and keep a
 * missing value apart from an unknown number, which leaves the caller to pick the fallback. The
 * order of the parts is fixed, with ListSeparator between entries: mute or volume, source, format,
 * the optional AudioDolbyProLogic2 entry, the three gains, AudioSpatiora, sound mode and version.
 */
#include "display/StatusInfo.h"

#include "PropertyValue.h"

#include <sonaveracpp/ChassisdProperties.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace Morvex
{
namespace HW
{
namespace Display
{

namespace
{

using Id = Strings::Id;

// Numbers are judged at full width: 257 is no input source and 65537 no mute.
std::optional<long long> readNumber(const InterfaceAdapter &adapter, const char *name, bool allowBoolean)
{
    // allowBoolean is true only for mute and the two-valued switches; volume, source, format and
    // mode are read with false.
    return Detail::readWholeNumber(adapter.get(name), allowBoolean);
}

// A two-valued setting: true or 1 is on; empty when the value is no boolean and no number.
std::optional<bool> readSwitch(const InterfaceAdapter &adapter, const char *name)
{
    const std::optional<long long> value = readNumber(adapter, name, true);
    if (!value)
        return std::nullopt;
    // Any number other than 1, such as 0 or 2, reads as off.
    return *value == 1;
}

Id sourceText(long long source)
{
    // Switches on the full-width value, so a number outside the enumeration, however large, falls
    // to Unknown instead of matching an enumerator.
    switch (source) {
    case static_cast<int>(AudioInputSource::Som):
    case static_cast<int>(AudioInputSource::Spotify):
        return Id::Sonavera;
    case static_cast<int>(AudioInputSource::Aux):
        return Id::Aux;
    case static_cast<int>(AudioInputSource::Optical):
        return Id::Optical;
    case static_cast<int>(AudioInputSource::Arc):
        return Id::Tv;
    case static_cast<int>(AudioInputSource::Hdmi):
        return Id::Hdmi;
    default:
        return Id::Unknown;
    }
}

Id formatText(long long format)
{
    // The two DTS formats share one text; NoValidAudio and any unlisted number give Unknown.
    switch (format) {
    case static_cast<int>(DigitalAudioFormat::Pcm):
        return Id::Pcm;
    case static_cast<int>(DigitalAudioFormat::Iec61937):
        return Id::DolbyAudio;
    case static_cast<int>(DigitalAudioFormat::DtsLd):
    case static_cast<int>(DigitalAudioFormat::DtsCd):
        return Id::Dts;
    default:
        return Id::Unknown;
    }
}

Id soundModeText(long long mode)
{
    switch (mode) {
    case static_cast<int>(SoundMode::Pure):
        return Id::Pure;
    case static_cast<int>(SoundMode::Voice):
        return Id::Voice;
    case static_cast<int>(SoundMode::Night):
        return Id::Night;
    default:
        return Id::Unknown;
    }
}

ThreeBandEqualizerValues readEqualizer(const InterfaceAdapter &adapter)
{
    ThreeBandEqualizerValues values;
    // Any exception from the read or from the conversion, such as a null or a value of another
    // type, leaves default-constructed values.
    try {
        values = adapter.get(ChassisdProperty<ThreeBandEqualizerValues>::c_name).get<ThreeBandEqualizerValues>();
    } catch (const std::exception &) {
        values = ThreeBandEqualizerValues();
    }
    return values;
}

} // namespace

std::vector<TextPart> createStatusInfo(const InterfaceAdapter &adapter)
{
    std::vector<TextPart> parts;

    const std::optional<long long> mute = readNumber(adapter, ChassisdProperty<Mute>::c_name, true);
    // Only exactly 1 shows Mute; a missing mute value or any other number shows the volume
    // instead.
    if (mute && *mute == 1) {
        parts.emplace_back(Id::Mute);
    } else {
        const std::optional<long long> volume = readNumber(adapter, ChassisdProperty<Volume>::c_name, false);
        parts.emplace_back(Id::Volume);
        parts.emplace_back(Id::Blank);
        // The value is clamped to 0..100 before narrowing, so 150 shows 100, -5 shows 0 and a
        // missing volume shows 0.
        parts.emplace_back(static_cast<int32_t>(std::clamp<long long>(volume.value_or(0), 0, 100)));
    }
    parts.emplace_back(Id::ListSeparator);

    const std::optional<long long> source = readNumber(adapter, ChassisdProperty<AudioInputSource>::c_name, false);
    // A missing source falls back to Id::Sonavera, while a number that is no known source gives
    // Unknown.
    parts.emplace_back(source ? sourceText(*source) : Id::Sonavera);
    parts.emplace_back(Id::ListSeparator);

    const std::optional<long long> format = readNumber(adapter, ChassisdProperty<DigitalAudioFormat>::c_name, false);
    parts.emplace_back(format ? formatText(*format) : Id::Unknown);

    // The separator and the name appear only when the switch reads on; off or unreadable adds
    // nothing.
    if (readSwitch(adapter, ChassisdProperty<AudioDolbyProLogic2>::c_name).value_or(false)) {
        parts.emplace_back(Id::ListSeparator);
        parts.emplace_back(Id::DolbyProLogic2);
    }

    const ThreeBandEqualizerValues gains = readEqualizer(adapter);
    const std::pair<Id, signed char> bands[] = {
        {Id::High, gains.highGain}, {Id::Mid, gains.midGain}, {Id::Bass, gains.lowGain}};
    for (const auto &band : bands) {
        parts.emplace_back(Id::ListSeparator);
        parts.emplace_back(band.first);
        parts.emplace_back(Id::Blank);
        // The gain is widened from signed char so that the part is an integer part and keeps its
        // sign.
        parts.emplace_back(static_cast<int32_t>(band.second));
    }

    parts.emplace_back(Id::ListSeparator);
    parts.emplace_back(Id::Spatiora);
    parts.emplace_back(Id::Blank);
    parts.emplace_back(readSwitch(adapter, ChassisdProperty<AudioSpatiora>::c_name).value_or(false) ? Id::On : Id::Off);

    const std::optional<long long> mode = readNumber(adapter, ChassisdProperty<SoundMode>::c_name, false);
    parts.emplace_back(Id::ListSeparator);
    parts.emplace_back(Id::ModeShort);
    parts.emplace_back(Id::Blank);
    // A missing mode shows Pure, but an unlisted number shows Unknown through soundModeText.
    parts.emplace_back(mode ? soundModeText(*mode) : Id::Pure);

    parts.emplace_back(Id::ListSeparator);
    parts.emplace_back(Id::SoftwareShort);
    parts.emplace_back(Id::Blank);
    // In Strings, FirmwareVersion resolves to the validated firmware version in either language.
    parts.emplace_back(Id::FirmwareVersion);
    return parts;
}

} // namespace Display
} // namespace HW
} // namespace Morvex
