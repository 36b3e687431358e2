#pragma once

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

namespace Morvex
{
namespace HW
{

// The external speakers connected to a device, as a set of bits.
class ExternalSpeakers
{
public:
    enum Speaker : unsigned { Subwoofer = 1, RearLeft = 2, RearRight = 4 };

    constexpr ExternalSpeakers() = default;
    constexpr explicit ExternalSpeakers(unsigned bits) : m_bits(bits) {}

    constexpr unsigned getBits() const { return m_bits; }
    constexpr bool has(Speaker speaker) const { return (m_bits & speaker) != 0; }
    void set(Speaker speaker, bool present)
    {
        if (present)
            m_bits |= speaker;
        else
            m_bits &= ~static_cast<unsigned>(speaker);
    }

    friend constexpr bool operator==(const ExternalSpeakers &a, const ExternalSpeakers &b)
    {
        return a.m_bits == b.m_bits;
    }
    friend constexpr bool operator!=(const ExternalSpeakers &a, const ExternalSpeakers &b) { return !(a == b); }

private:
    unsigned m_bits = 0;
};

// "subwoofer", "rearLeft", "rearRight"; std::out_of_range "invalid external speaker id" for any
// other value.
const Tools::String &getPropertyKey(ExternalSpeakers::Speaker speaker);

// An object of three booleans keyed by getPropertyKey.
void to_json(nlohmann::json &json, const ExternalSpeakers &speakers);
// Sets or clears the three bits (a missing key counts as false); other bits are kept.
void from_json(const nlohmann::json &json, ExternalSpeakers &speakers);

} // namespace HW
} // namespace Morvex
