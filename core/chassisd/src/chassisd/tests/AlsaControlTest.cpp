// The ALSA controls' conversions and decoders, the mock controls and the mock mode of a control
// set: no sound card involved.

#include "AlsaTestSupport.h"

#include "alsa/AlsaControls.h"
#include "alsa/BooleanAlsaControl.h"
#include "alsa/IntegerAlsaControl.h"
#include "alsa/MockAlsaControl.h"
#include "alsa/TLVReader.h"

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Morvex::AlsaControls;
using Morvex::BooleanAlsaControl;
using Morvex::IntegerAlsaControl;
using Morvex::TLVReader;
using Morvex::Tools::String;

namespace
{

// Worked through the table: -20 dB gives 107.5 / 127.5 × 255 = 215; -63.75 gives 127.5, which
// rounds to 128; -0.25 gives 254.5, which rounds to 255; -200, 5 and NaN fall to the nearest end.
TEST(IntegerMapping, DbToStepsOverTheDefaultRange)
{
    struct Case {
        float db;
        long raw;
    };
    // Steps 0..255 over -127.5..0 dB; a half goes away from zero.
    const std::vector<Case> cases = {{-20, 215},   {-63.75f, 128}, {-64, 127},
                                     {-127.5f, 0}, {-200, 0},      {0, 255},
                                     {5, 255},     {-0.25f, 255},  {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(IntegerAlsaControl::mapValue(c.db, 0, 255, -127.5f, 0), c.raw) << c.db;
    }
}

TEST(IntegerMapping, StepsToDb)
{
    // 215 steps come back as -127.5 + 215 / 255 × 127.5 = -20.
    EXPECT_FLOAT_EQ(IntegerAlsaControl::unmapValue(215, 0, 255, -127.5f, 0), -20.0f);
    // Step 128 reads -63.5 rather than -63.75, so a half-step value does not survive the round
    // trip.
    EXPECT_FLOAT_EQ(IntegerAlsaControl::unmapValue(128, 0, 255, -127.5f, 0), -63.5f);
    // Raw values outside min..max are clamped to the ends of the dB range.
    EXPECT_FLOAT_EQ(IntegerAlsaControl::unmapValue(-5, 0, 255, -127.5f, 0), -127.5f);
    EXPECT_FLOAT_EQ(IntegerAlsaControl::unmapValue(300, 0, 255, -127.5f, 0), 0.0f);
    // Printed with %f, the value has six decimals, the same form announced volumes take.
    EXPECT_EQ(String::printString("%f", IntegerAlsaControl::unmapValue(215, 0, 255, -127.5f, 0)), "-20.000000");
    // An element of one step reports the bottom of its range instead of dividing by zero.
    EXPECT_FLOAT_EQ(IntegerAlsaControl::unmapValue(7, 7, 7, -60, 0), -60.0f);
}

TEST(IntegerMapping, VolumeTextThatIsNoNumberIsRefused)
{
    struct Case {
        const char *text;
        bool accepted;
        float db;
    };
    // Leading blanks and a trailing unit are accepted. Refused: empty text, words, a unit before
    // the number, nan, inf and -1e99, which lies beyond float's range.
    const std::vector<Case> cases = {{"-20", true, -20}, {"-20.5 dB", true, -20.5f}, {" 3", true, 3},
                                     {"", false, 0},     {"loud", false, 0},         {"dB -3", false, 0},
                                     {"nan", false, 0},  {"inf", false, 0},          {"-1e99", false, 0}};
    for (const auto &c : cases) {
        // 123 is only a marker; db is compared only when the text was accepted.
        float db = 123;
        EXPECT_EQ(IntegerAlsaControl::parseDb(c.text, db), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_FLOAT_EQ(db, c.db) << c.text;
        }
    }
}

TEST(BooleanText, TrueYesAndOneSwitchOn)
{
    // No device is needed, since only the text conversion is exercised.
    BooleanAlsaControl control(nullptr, nullptr, nullptr);
    // Matching ignores case but not whitespace, so "1 " and " 1" are off, and so are "on" and "2".
    for (const char *on : {"1", "true", "TRUE", "Yes", "yes", "tRuE"}) {
        EXPECT_TRUE(control.stringToBool(on)) << on;
    }
    for (const char *off : {"0", "on", "2", "1 ", " 1", "", "false", "yess"}) {
        EXPECT_FALSE(control.stringToBool(off)) << off;
    }
}

// Records what a decode delivered, in order.
struct Decoded {
    // Each entry's first number tags the callback: 1 for a dB scale (min, step, mute), 4 for a
    // min/max pair.
    std::vector<std::vector<float>> calls;
    TLVReader reader{[this](float min, float step, unsigned mute) {
                         calls.push_back({1, min, step, float(mute)});
                     },
                     [this](float min, float max) {
                         calls.push_back({4, min, max});
                     }};
};

// Gives the two's-complement word of a negative value, as the records carry it.
uint32_t word(int value)
{
    return static_cast<uint32_t>(value);
}

TEST(TlvDecode, RecordsAndContainers)
{
    {
        Decoded d;
        // Type 1 with 8 payload bytes; -6000 hundredths is -60 dB, and 100 | 1 << 16 is expected
        // to yield a 1 dB step with mute set.
        const uint32_t scale[] = {1, 8, word(-6000), 100 | (1u << 16)};
        EXPECT_TRUE(d.reader.decode(scale, sizeof(scale)));
        ASSERT_EQ(d.calls.size(), 1u);
        EXPECT_EQ(d.calls[0], (std::vector<float>{1, -60.0f, 1.0f, 1}));
    }
    for (uint32_t type : {2u, 4u, 5u}) {
        Decoded d;
        // Types 2, 4 and 5 all deliver min and max: -4000 and 2400 hundredths become -40 and 24
        // dB.
        const uint32_t minMax[] = {type, 8, word(-4000), word(2400)};
        EXPECT_TRUE(d.reader.decode(minMax, sizeof(minMax)));
        ASSERT_EQ(d.calls.size(), 1u) << type;
        EXPECT_EQ(d.calls[0], (std::vector<float>{4, -40.0f, 24.0f}));
    }
    for (uint32_t type : {3u, 6u, 99u}) {
        Decoded d;
        // Other types are skipped without failing the decode.
        const uint32_t other[] = {type, 8, 1, 2};
        EXPECT_TRUE(d.reader.decode(other, sizeof(other))) << type;
        EXPECT_TRUE(d.calls.empty()) << type;
    }
    {
        // Both records are delivered in order: the last usable one wins.
        Decoded d;
        // Type 0 is a container: its 32 payload bytes hold two records, each an 8-byte header plus
        // 8 bytes of payload.
        const uint32_t container[] = {0, 32, 1, 8, word(-9000), 100, 4, 8, word(-4000), word(2400)};
        EXPECT_TRUE(d.reader.decode(container, sizeof(container)));
        ASSERT_EQ(d.calls.size(), 2u);
        EXPECT_EQ(d.calls[0][0], 1);
        EXPECT_EQ(d.calls[1], (std::vector<float>{4, -40.0f, 24.0f}));
    }
}

TEST(TlvDecode, MalformedData)
{
    Decoded d;
    const uint32_t header[] = {1, 8};
    // 4 bytes cannot hold the 8-byte header.
    EXPECT_FALSE(d.reader.decode(header, 4)) << "shorter than a header";
    // The header claims 8 payload bytes, but a size of 8 leaves none after it.
    EXPECT_FALSE(d.reader.decode(header, sizeof(header))) << "payload beyond the room";
    const uint32_t tooLongInner[] = {0, 16, 1, 12, word(-6000), 100};
    // The inner record claims 12 bytes after its header at offset 8 of a 16-byte container, so it
    // needs 20.
    EXPECT_FALSE(d.reader.decode(tooLongInner, sizeof(tooLongInner)));
    // An empty nested container is accepted and delivers nothing.
    const uint32_t emptyContainer[] = {0, 8, 0, 0};
    EXPECT_TRUE(d.reader.decode(emptyContainer, sizeof(emptyContainer)));
    EXPECT_TRUE(d.calls.empty());

    // A dB record shorter than its two words, at the very end of the data: skipped, never read
    // past (the sanitizer would see it).
    std::vector<uint32_t> shortInner = {0, 12, 1, 4, word(-6000)};
    EXPECT_TRUE(d.reader.decode(shortInner.data(), shortInner.size() * sizeof(uint32_t)));
    EXPECT_TRUE(d.calls.empty());
}

TEST(TlvDecode, HundredthsOfADb)
{
    // Values are hundredths of a dB: -10350 is -103.5.
    EXPECT_FLOAT_EQ(TLVReader::convertDb(-10350), -103.5f);
    EXPECT_FLOAT_EQ(TLVReader::convertDb(1), 0.01f);
}

TEST(MockControls, FirstValueAlwaysAnnouncedRepeatsNever)
{
    // Even an empty value selects mock mode; the variable is unset at the end of the test.
    g_setenv("SONAVERA_MOCK_ALSA", "", TRUE);
    AlsaControls controls("no-such-device", false);
    EXPECT_TRUE(controls.isMocked());
    EXPECT_EQ(controls.getHandle(), nullptr);
    AlsaTestSupport::Announcements announced;
    auto connection =
        controls.onParameterChanged([&](const String &element, const String &value) { announced.add(element, value); });

    auto control = controls.provideControl("Master Playback Volume", "MasterPlaybackVolumeControl");
    ASSERT_TRUE(std::dynamic_pointer_cast<Morvex::MockAlsaControl>(control));
    EXPECT_EQ(control->getStringValue(), "0");
    // A second request for the same name returns the same object, whatever class is asked for.
    EXPECT_EQ(controls.provideControl("Master Playback Volume", "BalanceControl"), control);

    // The first value is announced even though it equals the mock's initial "0"; repeating it
    // returns false and announces nothing.
    EXPECT_TRUE(control->setStringValue("0"));
    EXPECT_FALSE(control->setStringValue("0"));
    EXPECT_TRUE(control->setStringValue("-20"));
    EXPECT_EQ(announced.seen, (std::vector<std::pair<std::string, std::string>>{{"Master Playback Volume", "0"},
                                                                                {"Master Playback Volume", "-20"}}));
    // Parameters are plain text stored by name and read back unchanged.
    controls.setParameter("Other", "x");
    EXPECT_EQ(controls.getParameter("Other"), "x");
    g_unsetenv("SONAVERA_MOCK_ALSA");
}

TEST(MockControls, ParsingExceptionText)
{
    // %0 is replaced by the first argument's text.
    Morvex::ParsingException e("Enum value %0 invalid in alsa control", String("Loud"));
    EXPECT_STREQ(e.what(), "Enum value Loud invalid in alsa control");
}

} // namespace
