/*
 * Maps the three speaker bits to JSON boolean properties and back. Both directions walk one fixed
 * list, so they always use the same keys.
 */
#include <sonaveracpp/ExternalSpeakers.h>

#include <stdexcept>

namespace Morvex
{
namespace HW
{

namespace
{

const ExternalSpeakers::Speaker c_speakers[] = {ExternalSpeakers::Subwoofer, ExternalSpeakers::RearLeft,
                                                ExternalSpeakers::RearRight};

} // namespace

const Tools::String &getPropertyKey(ExternalSpeakers::Speaker speaker)
{
    static const Tools::String s_subwoofer("subwoofer");
    static const Tools::String s_rearLeft("rearLeft");
    static const Tools::String s_rearRight("rearRight");
    switch (speaker) {
    case ExternalSpeakers::Subwoofer:
        return s_subwoofer;
    case ExternalSpeakers::RearLeft:
        return s_rearLeft;
    case ExternalSpeakers::RearRight:
        return s_rearRight;
    }
    // Reached only for a value outside the enum's three members, because every case returns.
    throw std::out_of_range("invalid external speaker id");
}

void to_json(nlohmann::json &json, const ExternalSpeakers &speakers)
{
    json = nlohmann::json::object();
    for (auto speaker : c_speakers)
        json[getPropertyKey(speaker)] = speakers.has(speaker);
}

void from_json(const nlohmann::json &json, ExternalSpeakers &speakers)
{
    // Works on a copy, so an exception from json.value (a non-object, or a value that is not
    // boolean) leaves the target unchanged.
    ExternalSpeakers read = speakers;
    for (auto speaker : c_speakers)
        read.set(speaker, json.value(getPropertyKey(speaker), false));
    speakers = read;
}

} // namespace HW
} // namespace Morvex
