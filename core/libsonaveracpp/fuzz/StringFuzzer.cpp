// The text type and the hardware vocabulary's JSON readers on arbitrary bytes: the first byte
// splits the rest into two texts (the text and an argument); the text is also read as JSON and
// handed to every reader of the vocabulary.
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/ExternalSpeakers.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>
#include <sonaveracpp/Tracer.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

using namespace Morvex;
using Tools::String;

namespace
{

// A reader must either give a value or throw the JSON library's exception.
template <typename T> void readJson(const nlohmann::json &json)
{
    try {
        const T value = json.get<T>();
        // What was read writes back and reads again as the same.
        const nlohmann::json written = value;
        if (written.get<T>() != value)
            std::abort();
    } catch (const nlohmann::json::exception &) {
    }
}

// A named enumeration read from the text, and from the JSON text when there is one.
template <typename E> void readEnum(const String &text, const nlohmann::json &json)
{
    for (const String &candidate : {text, json.is_string() ? String(json.get<std::string>()) : String()}) {
        try {
            const E value = HW::getValueFromString<E>(candidate);
            if (HW::getStringFromValue(value) != candidate)
                std::abort();
        } catch (const std::out_of_range &) {
        }
    }
}

template <typename E> void readBoolEnum(const String &text, const nlohmann::json &json)
{
    readEnum<E>(text, json);
    try {
        (void)json.get<E>();
    } catch (const nlohmann::json::exception &) {
    }
}

void readVocabulary(const String &text)
{
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    // Log lines take JSON values with invalid UTF-8 replaced.
    Tools::trace(Tools::Tracer::Info, json);

    readJson<HW::Volume>(json);
    readJson<HW::Balance>(json);
    readJson<HW::EqGain>(json);
    readJson<HW::LedBrightness>(json);
    readJson<HW::DisplayMaxBrightness>(json);
    readJson<HW::AutoStandbyDelay>(json);
    readJson<HW::SampleRate>(json);
    readJson<HW::SubwooferCrossoverFreq>(json);
    readJson<HW::SubwooferVolumeAdjustment>(json);
    readJson<HW::SubwooferPhase>(json);
    readJson<HW::SubwooferDistance>(json);
    readJson<HW::RearsLevelLeft>(json);
    readJson<HW::TestTone>(json);
    readJson<HW::SignalLevelThreshold>(json);
    readJson<HW::HardwareId>(json);
    readJson<HW::ThreeBandEqualizerValues>(json);
    try {
        HW::ExternalSpeakers speakers;
        HW::from_json(json, speakers);
    } catch (const nlohmann::json::exception &) {
    }

    readEnum<HW::Indication>(text, json);
    readEnum<HW::BluetoothIndication>(text, json);
    readEnum<HW::CecSource>(text, json);
    readEnum<HW::Button>(text, json);
    readEnum<HW::ButtonState>(text, json);
    readEnum<HW::PowerState>(text, json);
    readEnum<HW::ChannelConfiguration>(text, json);
    readEnum<HW::AudioInputSource>(text, json);
    readEnum<HW::DigitalAudioFormat>(text, json);
    readEnum<HW::AudioMode>(text, json);
    readEnum<HW::TvSource>(text, json);
    readEnum<HW::SoundMode>(text, json);
    readEnum<HW::PowerButtonMode>(text, json);
    readEnum<HW::SubwooferConnectionType>(text, json);
    readEnum<HW::Component>(text, json);
    readEnum<HW::AutoOnAux>(text, json);
    readEnum<HW::DisplayLanguage>(text, json);
    readEnum<HW::Resource::Consumer>(text, json);
    readBoolEnum<HW::Mute>(text, json);
    readBoolEnum<HW::NightMode>(text, json);
    readBoolEnum<HW::StereoWidening>(text, json);
}

void useText(const String &text, const String &argument)
{
    for (bool caseSensitive : {true, false}) {
        (void)text.equals(argument, caseSensitive);
        (void)text.startsWith(argument, caseSensitive);
        (void)text.endsWith(argument, caseSensitive);
        (void)text.contains(argument, caseSensitive);
        (void)text.findLineStartingWith(argument, caseSensitive);
    }
    (void)text.compareCanonic(argument);
    (void)text.hash();
    (void)text.matchRegEx("^[a-z]+ [0-9]*$");

    String copy(text);
    copy.utf8ToLower();
    (void)text.getCapitalized();
    (void)text.toUTF8();
    copy = text;
    copy.makeUTF8();
    copy = text;
    copy.utf8Truncate(argument.size());
    copy = text;
    copy.replaceControlChars('?');
    copy.replaceNonAlphanumericChars('_');
    (void)text.getStripped();
    if (!argument.empty()) {
        copy = text;
        copy.replaceNeedle(argument, "x");
        (void)text.split(argument);
    }
    String path, file;
    text.splitIntoPathAndFilename(path, file);

    (void)text.getURIEscaped();
    (void)text.getURIUnescaped();
    (void)text.getXMLEscaped();
    (void)String::unescape(text.getEscaped());
    (void)text.getUnescaped();
    (void)String::createURLParameters({{text, argument}});
    (void)String::base64Decode(text);
    if (String::base64Decode(String::base64Encode(text)) != text)
        std::abort();
    (void)text.md5();
    (void)text.unzip();
    if (text.zip().unzip() != text)
        std::abort();
    (void)text.toXML();
    (void)text.toInt32();
    (void)text.toUInt32();
    (void)text.toID();
    (void)text.toDouble();
    (void)text.toFloat();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Log lines are built, and then dropped.
    Tools::Tracer::setExternalEntryHandler([](Tools::Tracer::Level, const Tools::LogBufferEntry &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t rest = size - 1;
    const size_t split = rest * data[0] / 255;
    const String text(std::string(reinterpret_cast<const char *>(data + 1), split));
    const String argument(std::string(reinterpret_cast<const char *>(data + 1 + split), rest - split));
    useText(text, argument);
    useText(argument, text);
    readVocabulary(text);
    return 0;
}
