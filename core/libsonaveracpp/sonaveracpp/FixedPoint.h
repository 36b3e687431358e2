#pragma once

// A number held in one 32-bit integer with PostComma fraction bits: value = raw / 2^PostComma.

#include <cstdint>
#include <limits>
#include <type_traits>

namespace Morvex
{
namespace HW
{

// PreComma counts the integer bits with or without the sign bit (both forms are in use: Q4.27
// samples and Q11.20 values name it apart, the volume mapping's FixedPoint<12, 20> counts it in).
template <int PreComma, int PostComma, bool Signed = true> class FixedPoint
{
    static_assert(PreComma + PostComma == 32 || (Signed && PreComma + PostComma == 31),
                  "a fixed-point number fills one 32-bit word");

public:
    using Raw = std::conditional_t<Signed, int32_t, uint32_t>;
    static constexpr int c_fractionBits = PostComma;
    static constexpr int64_t c_one = int64_t(1) << PostComma;

    constexpr FixedPoint() = default;

    // The float times 2^PostComma in single precision, truncated toward zero and saturated to
    // the range of the raw word (NaN gives 0).
    static FixedPoint fromFloat(float value)
    {
        const float scaled = value * static_cast<float>(c_one);
        if (scaled != scaled)
            return fromRaw(0);
        if (scaled >= static_cast<float>(std::numeric_limits<Raw>::max()))
            return fromRaw(std::numeric_limits<Raw>::max());
        if (scaled <= static_cast<float>(std::numeric_limits<Raw>::min()))
            return fromRaw(std::numeric_limits<Raw>::min());
        return fromRaw(static_cast<Raw>(scaled));
    }

    // The integer times 2^PostComma, saturated to the range of the raw word.
    static constexpr FixedPoint fromInt(long long value)
    {
        constexpr long long maxInt = static_cast<long long>(std::numeric_limits<Raw>::max()) >> PostComma;
        constexpr long long minInt = static_cast<long long>(std::numeric_limits<Raw>::min()) / c_one;
        if (value > maxInt)
            return fromRaw(std::numeric_limits<Raw>::max());
        if (value < minInt)
            return fromRaw(std::numeric_limits<Raw>::min());
        return fromRaw(static_cast<Raw>(value * c_one));
    }

    static constexpr FixedPoint fromRaw(Raw raw)
    {
        FixedPoint result;
        result.m_raw = raw;
        return result;
    }

    constexpr Raw getRaw() const { return m_raw; }
    // Divided by 2^PostComma in single precision.
    float toFloat() const { return static_cast<float>(m_raw) / static_cast<float>(c_one); }
    // The integer part, truncated toward zero.
    constexpr long long toInt() const { return static_cast<long long>(m_raw) / c_one; }

    // Sum and difference wrap around in 32 bits, as the processor's adder does.
    friend constexpr FixedPoint operator+(FixedPoint a, FixedPoint b)
    {
        return fromRaw(static_cast<Raw>(static_cast<uint32_t>(a.m_raw) + static_cast<uint32_t>(b.m_raw)));
    }
    friend constexpr FixedPoint operator-(FixedPoint a, FixedPoint b)
    {
        return fromRaw(static_cast<Raw>(static_cast<uint32_t>(a.m_raw) - static_cast<uint32_t>(b.m_raw)));
    }
    // The 64-bit product shifted right by PostComma (arithmetically when signed, so it rounds toward
    // minus infinity); the low 32 bits are kept.
    friend constexpr FixedPoint operator*(FixedPoint a, FixedPoint b)
    {
        return fromRaw(static_cast<Raw>((static_cast<Wide>(a.m_raw) * static_cast<Wide>(b.m_raw)) >> PostComma));
    }
    // The dividend scaled by 2^PostComma in 64 bits, divided toward zero; the low 32 bits are kept.
    // The divisor must not be zero.
    friend constexpr FixedPoint operator/(FixedPoint a, FixedPoint b)
    {
        return fromRaw(
            static_cast<Raw>(static_cast<Wide>(a.m_raw) * static_cast<Wide>(c_one) / static_cast<Wide>(b.m_raw)));
    }

    friend constexpr bool operator==(FixedPoint a, FixedPoint b) { return a.m_raw == b.m_raw; }
    friend constexpr bool operator!=(FixedPoint a, FixedPoint b) { return a.m_raw != b.m_raw; }
    friend constexpr bool operator<(FixedPoint a, FixedPoint b) { return a.m_raw < b.m_raw; }
    friend constexpr bool operator>(FixedPoint a, FixedPoint b) { return a.m_raw > b.m_raw; }

private:
    using Wide = std::conditional_t<Signed, int64_t, uint64_t>;

    Raw m_raw = 0;
};

} // namespace HW

using HW::FixedPoint;

} // namespace Morvex
