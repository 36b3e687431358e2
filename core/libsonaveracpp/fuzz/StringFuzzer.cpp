// The text type and the hardware vocabulary's JSON readers on arbitrary bytes: the first byte
// splits the input after the second into two texts (the text and an argument), the second
// chooses the vocabulary reader that the text, read as JSON, is handed to.
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/ExternalSpeakers.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>
#include <sonaveracpp/Tracer.h>

#include <libxml/xmlerror.h>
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

using Reader = void (*)(const String &text, const nlohmann::json &json);

template <typename T> void readJsonOf(const String &, const nlohmann::json &json)
{
    readJson<T>(json);
}

void readSpeakers(const String &, const nlohmann::json &json)
{
    try {
        HW::ExternalSpeakers speakers;
        HW::from_json(json, speakers);
    } catch (const nlohmann::json::exception &) {
    }
}

// One reader per input, chosen by a byte of it: a throwing reader is slow under the sanitizers,
// and the fuzzer reaches every reader through that byte anyway.
const Reader c_readers[] = {
    &readJsonOf<HW::Volume>,
    &readJsonOf<HW::Balance>,
    &readJsonOf<HW::EqGain>,
    &readJsonOf<HW::LedBrightness>,
    &readJsonOf<HW::DisplayMaxBrightness>,
    &readJsonOf<HW::AutoStandbyDelay>,
    &readJsonOf<HW::SampleRate>,
    &readJsonOf<HW::SubwooferCrossoverFreq>,
    &readJsonOf<HW::SubwooferVolumeAdjustment>,
    &readJsonOf<HW::SubwooferPhase>,
    &readJsonOf<HW::SubwooferDistance>,
    &readJsonOf<HW::RearsLevelLeft>,
    &readJsonOf<HW::TestTone>,
    &readJsonOf<HW::SignalLevelThreshold>,
    &readJsonOf<HW::HardwareId>,
    &readJsonOf<HW::ThreeBandEqualizerValues>,
    &readSpeakers,
    &readEnum<HW::Indication>,
    &readEnum<HW::BluetoothIndication>,
    &readEnum<HW::CecSource>,
    &readEnum<HW::Button>,
    &readEnum<HW::ButtonState>,
    &readEnum<HW::PowerState>,
    &readEnum<HW::ChannelConfiguration>,
    &readEnum<HW::AudioInputSource>,
    &readEnum<HW::DigitalAudioFormat>,
    &readEnum<HW::AudioMode>,
    &readEnum<HW::TvSource>,
    &readEnum<HW::SoundMode>,
    &readEnum<HW::PowerButtonMode>,
    &readEnum<HW::SubwooferConnectionType>,
    &readEnum<HW::Component>,
    &readEnum<HW::AutoOnAux>,
    &readEnum<HW::DisplayLanguage>,
    &readEnum<HW::Resource::Consumer>,
    &readBoolEnum<HW::Mute>,
    &readBoolEnum<HW::NightMode>,
    &readBoolEnum<HW::StereoWidening>,
};

void readVocabulary(const String &text, uint8_t selector)
{
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    // Log lines take JSON values with invalid UTF-8 replaced.
    Tools::trace(Tools::Tracer::Info, json);
    c_readers[selector % (sizeof(c_readers) / sizeof(c_readers[0]))](text, json);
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
    // A separator or needle that is empty as a C text is a caller's mistake (GLib says so).
    if (argument.c_str()[0] != '\0') {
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
    (void)text.toXML();
    (void)text.toInt32();
    (void)text.toUInt32();
    (void)text.toID();
    (void)text.toDouble();
    (void)text.toFloat();
}

void ignoreXmlError(void *, const char *, ...) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The XML parser reports every error on standard error.
    xmlSetGenericErrorFunc(nullptr, &ignoreXmlError);
    // Log lines are built, and then dropped.
    Tools::Tracer::setExternalEntryHandler([](Tools::Tracer::Level, const Tools::LogBufferEntry &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t rest = size - 2;
    const size_t split = rest * data[0] / 255;
    const uint8_t selector = data[1];
    const String text(std::string(reinterpret_cast<const char *>(data + 2), split));
    const String argument(std::string(reinterpret_cast<const char *>(data + 2 + split), rest - split));
    useText(text, argument);
    useText(argument, text);
    readVocabulary(text, selector);
    return 0;
}
