// The arithmetic of the fixed-point type against 64-bit integer arithmetic done here: sums and
// differences wrap in 32 bits, products shift the 64-bit product arithmetically, quotients scale
// the dividend in 64 bits and divide toward zero; conversions saturate.

#include <sonaveracpp/FixedPoint.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

using Sample = Morvex::FixedPoint<4, 27, true>;
using Step = Morvex::FixedPoint<5, 27, false>;

// Casting through uint64_t and uint32_t keeps only the low 32 bits, then reads them as two's
// complement. This is the 32-bit wraparound the fixed-point sum, difference and product must
// match: INT32_MAX + 1 = 2^31 comes back as INT32_MIN.
int32_t low32(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

TEST(FixedPoint, SignedOperationsMatchWideArithmetic)
{
    // With 27 fraction bits the raw value of 1.0 is 2^27 = 134217728, as the conversion test
    // confirms for fromFloat(1.0f).
    const int32_t one = 1 << 27;
    // The list includes both 32-bit limits, so sums and differences overflow and products exceed
    // 32 bits before the shift.
    const std::vector<int32_t> values = {
        0,        1,         -1,        one,           -one,          one / 2,   -one / 2,  3 * one + 5,
        -7 * one, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 123456789, -987654321};
    for (int32_t a : values) {
        for (int32_t b : values) {
            const Sample x = Sample::fromRaw(a);
            const Sample y = Sample::fromRaw(b);
            EXPECT_EQ((x + y).getRaw(), low32(int64_t(a) + b)) << a << " + " << b;
            EXPECT_EQ((x - y).getRaw(), low32(int64_t(a) - b)) << a << " - " << b;
            // The shift of a negative product rounds toward minus infinity.
            const int64_t product = int64_t(a) * b;
            // For a negative product this is floor division by 2^27, which is what an arithmetic
            // right shift gives. For product -1 it yields -((1 + one - 1) / one) = -1, while plain
            // / would give 0.
            const int64_t shifted = product >= 0 ? product / one : -((-product + one - 1) / one);
            EXPECT_EQ((x * y).getRaw(), low32(shifted)) << a << " * " << b;
            if (b != 0) {
                // The dividend is scaled by 2^27 in 64 bits, which is at most 2^58 and cannot
                // overflow, then C++ division truncates toward zero. For a = one / 2 and b = one
                // the result is 2^26 * 2^27 / 2^27 = 2^26, that is 0.5.
                EXPECT_EQ((x / y).getRaw(), low32(int64_t(a) * one / b)) << a << " / " << b;
            }
        }
    }
}

TEST(FixedPoint, UnsignedProductsUseTheWholeWord)
{
    const uint32_t one = 1u << 27;
    // UINT32_MAX and 0x80000000 make the 64-bit product carry bits above bit 58, so the check
    // catches any multiplication that drops high bits before shifting right by 27.
    const std::vector<uint32_t> values = {0, 1, one, 3 * one / 2, UINT32_MAX, UINT32_MAX - 1, 0x80000000u};
    for (uint32_t a : values) {
        for (uint32_t b : values) {
            const Step x = Step::fromRaw(a);
            const Step y = Step::fromRaw(b);
            EXPECT_EQ((x * y).getRaw(), static_cast<uint32_t>(uint64_t(a) * b >> 27)) << a << " * " << b;
            // The sum is done in uint32_t and wraps modulo 2^32, e.g. UINT32_MAX + 1 = 0.
            EXPECT_EQ((x + y).getRaw(), static_cast<uint32_t>(a + b));
            if (b != 0) {
                EXPECT_EQ((x / y).getRaw(), static_cast<uint32_t>(uint64_t(a) * one / b)) << a << " / " << b;
            }
        }
    }
}

TEST(FixedPoint, ConversionsOfSamples)
{
    EXPECT_EQ(Sample::fromFloat(1.0f).getRaw(), 134217728);
    EXPECT_EQ(Sample::fromFloat(-0.5f).getRaw(), -67108864);
    // 16.0 is just beyond the largest Sample value, so the conversion saturates to INT32_MAX.
    // -16.0 is exactly -16 * 2^27 = INT32_MIN and needs no saturation.
    EXPECT_EQ(Sample::fromFloat(16.0f).getRaw(), INT32_MAX);
    EXPECT_EQ(Sample::fromFloat(-16.0f).getRaw(), INT32_MIN);
    EXPECT_EQ(Sample::fromInt(-16).getRaw(), INT32_MIN);
    EXPECT_EQ(Sample::fromInt(-10).getRaw(), -10 * 134217728);
    EXPECT_EQ(Sample::fromInt(15).getRaw(), 15 * 134217728);
    // 16 * 2^27 = 2^31 does not fit, so it saturates. -17 below saturates to INT32_MIN.
    EXPECT_EQ(Sample::fromInt(16).getRaw(), INT32_MAX);
    EXPECT_EQ(Sample::fromInt(-17).getRaw(), INT32_MIN);
    // The unsigned type saturates a negative integer to zero. 31 << 27 = 4160749568 is the largest
    // whole number its 5 integer bits hold.
    EXPECT_EQ(Step::fromInt(-1).getRaw(), 0u);
    EXPECT_EQ(Step::fromInt(31).getRaw(), 31u << 27);
    // Amplifying by 0.5: -1 stays -1 (arithmetic shift), 1 becomes 0.
    EXPECT_EQ((Sample::fromRaw(-1) * Sample::fromFloat(0.5f)).getRaw(), -1);
    // 1 * 2^26 = 2^26, and shifting right by 27 leaves 0.
    EXPECT_EQ((Sample::fromRaw(1) * Sample::fromFloat(0.5f)).getRaw(), 0);
}

} // namespace
