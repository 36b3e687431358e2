/*
 * Checks the unit conversions of the hardware library: a fixed-point dB type with 1048576 raw
 * steps per dB, percent-to-dB mappings for volume, balance, a generic range, the user equalizer
 * and input gain, and the legacy routing names. The volume limits depend on the hardware type in
 * force, which a ScopedHardwareType sets for its scope, so each test or row picks its own type.
 * The expected values show that dB-to-percent conversions first truncate the dB value to fixed
 * point and then round to the nearest percent, while out-of-range input either clamps or returns a
 * caller-given value for below the range.
 */
#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/InputGainMapping.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <climits>

using namespace Morvex::HW;
using Morvex::Tools::ScopedHardwareType;

namespace
{

// Turns a plain number into a Platform, so the tests pick hardware types by number.
Platform platform(int type)
{
    return static_cast<Platform>(type);
}

} // namespace

TEST(ConversionTools, FixedPointTruncatesAndSaturates)
{
    // The raw value is the dB value times 1048576, truncated: 0.06 × 1048576 = 62914.56 gives
    // 62914, and -0.06 gives -62914, so truncation is toward zero.
    EXPECT_EQ(DbFixedPoint::fromFloat(0.06f).getRaw(), 62914);
    EXPECT_EQ(DbFixedPoint::fromFloat(-0.06f).getRaw(), -62914);
    EXPECT_EQ(DbFixedPoint::fromFloat(-127.5f).getRaw(), -133693440);
    // 5000 × 1048576 exceeds INT32_MAX, so the result saturates instead of wrapping; fromInt(3000)
    // saturates the same way.
    EXPECT_EQ(DbFixedPoint::fromFloat(5000.0f).getRaw(), INT32_MAX);
    EXPECT_EQ(DbFixedPoint::fromFloat(-5000.0f).getRaw(), INT32_MIN);
    EXPECT_EQ(DbFixedPoint::fromInt(3000).getRaw(), INT32_MAX);
    EXPECT_EQ(DbFixedPoint::fromInt(-1).getRaw(), -1048576);
    EXPECT_EQ(DbFixedPoint::fromRaw(-1572864).toInt(), -1); // -1.5 truncates toward zero
    EXPECT_FLOAT_EQ(DbFixedPoint::fromRaw(-1572864).toFloat(), -1.5f);
}

TEST(ConversionTools, VolumeOnAMinus41To24DbDevice)
{
    ScopedHardwareType scoped(platform(14));
    const struct {
        int percent;
        float db;
    } toDb[] = {{-5, -127.5f}, {0, -127.5f}, {1, -41.0f}, {50, -8.828292846679688f}, {100, 24.0f}, {150, 24.0f}};
    for (const auto &row : toDb) {
        EXPECT_EQ(VolumeConversion::mapPercentToDb(row.percent), row.db) << row.percent;
        // A Volume built from a negative percent converts like percent 0.
        EXPECT_EQ(VolumeConversion::mapToDb(Volume(row.percent)),
                  VolumeConversion::mapPercentToDb(row.percent < 0 ? 0 : row.percent));
    }
    const struct {
        float db;
        int percent;
    } toPercent[] = {
        {0.0f, 63}, {-127.5f, 0}, {-41.0f, 1}, {-42.0f, 0}, {24.0f, 100}, {30.0f, 100}, {-8.828292846679688f, 50}};
    for (const auto &row : toPercent) {
        EXPECT_EQ(VolumeConversion::mapDbToPercent(row.db), row.percent) << row.db;
        EXPECT_EQ(VolumeConversion::mapFromDb(row.db).getValue(), row.percent) << row.db;
    }
    // clampDb keeps values within -41 to 24 dB, and clampPercent within 0 to 100.
    EXPECT_EQ(VolumeConversion::clampDb(30.0f), 24.0f);
    EXPECT_EQ(VolumeConversion::clampDb(-50.0f), -41.0f);
    EXPECT_EQ(VolumeConversion::clampDb(-8.5f), -8.5f);
    EXPECT_EQ(VolumeConversion::clampPercent(-3), 0);
    EXPECT_EQ(VolumeConversion::clampPercent(101), 100);
    EXPECT_EQ(VolumeConversion::clampPercent(42), 42);
}

TEST(ConversionTools, VolumeFollowsTheHardwareTypeInForce)
{
    const struct {
        int type;
        float minimum;
        float maximum;
    } rows[] = {{0, -70.0f, 0.0f}, {16, -67.5f, 17.75f}, {10, -36.0f, 24.0f}, {5, 0.0f, 0.0f}};
    for (const auto &row : rows) {
        ScopedHardwareType scoped(platform(row.type));
        EXPECT_EQ(VolumeConversion::mapPercentToDb(1), row.minimum) << row.type;
        EXPECT_EQ(VolumeConversion::mapPercentToDb(100), row.maximum) << row.type;
        // Percent 0 gives -127.5 dB whatever the type.
        EXPECT_EQ(VolumeConversion::mapPercentToDb(0), -127.5f) << row.type;
    }
    ScopedHardwareType scoped(platform(0));
    // On -70 to 0 dB, -35 dB is 1 + 35 × 99 / 70 = 50.5 percent, which gives 51, so halves round
    // up.
    EXPECT_EQ(VolumeConversion::mapDbToPercent(-35.0f), 51);
    EXPECT_EQ(VolumeConversion::mapDbToPercent(-127.5f), 0);
}

TEST(ConversionTools, Balance)
{
    const struct {
        int percent;
        float db;
    } toDb[] = {{-100, -12.0f}, {-150, -12.0f}, {0, 0.0f}, {50, 6.0f}, {100, 12.0f}, {101, 12.0f}};
    for (const auto &row : toDb)
        EXPECT_EQ(BalanceConversion::mapPercentToDb(row.percent), row.db) << row.percent;
    EXPECT_EQ(BalanceConversion::mapToDb(Balance(-300)), -12.0f);
    const struct {
        float db;
        int percent;
    } toPercent[] = {{-13.0f, -100}, {13.0f, 100}, {0.06f, 0}, {6.0f, 50}, {-6.0f, -50}, {-12.0f, -100}};
    for (const auto &row : toPercent) {
        EXPECT_EQ(BalanceConversion::mapDbToPercent(row.db), row.percent) << row.db;
        EXPECT_EQ(BalanceConversion::mapFromDb(row.db).getValue(), row.percent) << row.db;
    }
}

TEST(ConversionTools, GenericMappingsKeepTheirBelowValues)
{
    // A mapping from 10 to 20 percent onto -1 to 1 dB.
    const DbMapping mapping{DbFixedPoint::fromInt(10), DbFixedPoint::fromInt(20), DbFixedPoint::fromFloat(-1.0f),
                            DbFixedPoint::fromFloat(1.0f)};
    // Below 10 percent the given below value comes back; 15 percent is the midpoint, 0 dB; above
    // 20 percent the result stays at 1 dB.
    EXPECT_EQ(mapPercentToDB(9, mapping, -99.0f), -99.0f);
    EXPECT_EQ(mapPercentToDB(15, mapping, -99.0f), 0.0f);
    EXPECT_EQ(mapPercentToDB(21, mapping, -99.0f), 1.0f);
    // Below -1 dB the below value -7 comes back, and above 1 dB the top percent 20.
    EXPECT_EQ(mapDBToPercent(-2.0f, mapping, -7), -7);
    EXPECT_EQ(mapDBToPercent(2.0f, mapping, -7), 20);
    EXPECT_EQ(mapDBToPercent(0.11f, mapping, -7), 16); // 15.55
    EXPECT_EQ(mapDBToPercent(0.1f, mapping, -7), 15);  // 15.4999.., the fixed-point truncation
    // Values beyond the fixed-point range saturate instead of overflowing.
    EXPECT_EQ(mapDBToPercent(1e30f, mapping, -7), 20);
    EXPECT_EQ(mapDBToPercent(-1e30f, mapping, -7), -7);
    // The extreme integers clamp like any other out-of-range percent.
    EXPECT_EQ(mapPercentToDB(INT_MAX, mapping, -99.0f), 1.0f);
    EXPECT_EQ(mapPercentToDB(INT_MIN, mapping, -99.0f), -99.0f);
}

TEST(ConversionTools, UserEqualizerSteps)
{
    // The expected values match gain × 0.6 rounded to the nearest integer: -8 gives -4.8 and so
    // -5, -7 gives -4.2 and so -4.
    const float expected[] = {-6, -5, -5, -4, -4, -3, -2, -2, -1, -1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6};
    for (int gain = -10; gain <= 10; ++gain) {
        EXPECT_EQ(ConversionTools::mapUserEqValueToDspChainDomain(gain), expected[gain + 10]) << gain;
        EXPECT_EQ(ConversionTools::mapUserEqValueToDspChainDomain(EqGain(gain)), expected[gain + 10]) << gain;
    }
    // Gains beyond ±10 clamp to ±6.
    EXPECT_EQ(ConversionTools::mapUserEqValueToDspChainDomain(20), 6.0f);
    EXPECT_EQ(ConversionTools::mapUserEqValueToDspChainDomain(-20), -6.0f);
}

TEST(ConversionTools, LegacyRoutingNames)
{
    const struct {
        const char *name;
        ChannelConfiguration value;
    } rows[] = {{"stereo-l-r", ChannelConfiguration::StereoActiveLeft},
                {"stereo-r-l", ChannelConfiguration::StereoActiveRight},
                {"mono-l", ChannelConfiguration::BothLeft},
                {"mono-r", ChannelConfiguration::BothRight},
                {"mono", ChannelConfiguration::Mono}};
    // The table holds the five names below, and each maps both ways.
    EXPECT_EQ(ConversionTools::getLegacyRoutingMapping().size(), 5u);
    for (const auto &row : rows) {
        EXPECT_EQ(ConversionTools::mapFromLegacyRoutingString(row.name), row.value);
        EXPECT_EQ(std::string(ConversionTools::mapToLegacyRoutingString(row.value)), row.name);
    }
    // The lookup is case-sensitive, and an unknown or empty name gives None; None maps back to an
    // empty text.
    EXPECT_EQ(ConversionTools::mapFromLegacyRoutingString("Mono"), ChannelConfiguration::None);
    EXPECT_EQ(ConversionTools::mapFromLegacyRoutingString(""), ChannelConfiguration::None);
    EXPECT_EQ(std::string(ConversionTools::mapToLegacyRoutingString(ChannelConfiguration::None)), "");
}

TEST(ConversionTools, InputGainMapping)
{
    Morvex::Tools::InputGainMapping mapping;
    // The mapping spreads 0 to 12 dB over 0 to 100 percent, 50 giving 6.
    EXPECT_EQ(mapping.getMinimumInDB(), 0.0f);
    EXPECT_EQ(mapping.getMaximumInDB(), 12.0f);
    EXPECT_EQ(mapping.mapPercentToDB(50), 6.0f);
    EXPECT_EQ(mapping.mapPercentToDB(200), 24.0f); // no clamping
    EXPECT_EQ(mapping.mapDBToPercent(6.0f), 50);
    EXPECT_EQ(mapping.mapDBToPercent(1.0f), 8); // 8.33 truncated
    // -1 dB gives -8.33 and so -8, truncated toward zero; unlike the volume mapping, there is no
    // below value.
    EXPECT_EQ(mapping.mapDBToPercent(-1.0f), -8);
    EXPECT_EQ(mapping.clampDBValue(13.0f), 12.0f);
    EXPECT_EQ(mapping.clampDBValue(-1.0f), 0.0f);
}
