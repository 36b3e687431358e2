// The display's text table, checked by what holds for it rather than restated: printable ASCII
// only, the texts German shares with English, the navigation hints and the German examples; the
// formatting helpers and the LayerData constructors on their edge cases. The software version
// (id 184) is read once per process: display-firmware-version.sh runs its case once per version
// file, each in a process and sandbox of its own.

#include "display/LayerData.h"
#include "display/Strings.h"

#include <microlink/TextEncoder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Morvex::HW::DisplayLanguage;
using Morvex::HW::Display::formatLongText;
using Morvex::HW::Display::formatValueStrings;
using Morvex::HW::Display::LayerData;
using Morvex::HW::Display::Strings;
using Morvex::HW::Display::TextPart;
using Morvex::HW::Display::Texts;
using Morvex::HW::Display::validate;
using Morvex::HW::MCU::TextEncoder;
using Id = Strings::Id;

// Selects a language for one test; the table's language is process-wide.
class ScopedLanguage
{
public:
    // Sets the process-wide table language for as long as the object lives.
    explicit ScopedLanguage(DisplayLanguage language) { Strings::set(language); }
    // Restores the default language, not the one in use before. A nested scope therefore leaves
    // English behind when it ends, not the outer scope's language.
    ~ScopedLanguage() { Strings::set(Strings::getDefaultDisplayLanguage()); }
};

// The text is returned by value, so it is kept after the scope sets the language back.
std::string textOf(DisplayLanguage language, Id id)
{
    ScopedLanguage scoped(language);
    return Strings::get(id);
}

// Copies the three texts into a vector, so that EXPECT_EQ can compare them all at once and print
// every one on failure.
std::vector<std::string> asVector(const Texts &texts)
{
    return {texts[0], texts[1], texts[2]};
}

// Ids 0 to 183. Id 184 is left out because its text is read from a version file.
constexpr size_t c_fixedTexts = 184;

// Each text must pass TextEncoder::isValid, and only id 0 may be empty, checked in both languages.
TEST(DisplayStringsTest, EveryFixedTextIsPrintableAsciiInBothLanguages)
{
    for (DisplayLanguage language : {DisplayLanguage::English, DisplayLanguage::German}) {
        for (size_t id = 0; id < c_fixedTexts; ++id) {
            const std::string text = textOf(language, Id(id));
            EXPECT_TRUE(TextEncoder::isValid(text)) << "id " << id << ": " << text;
            // Only the empty id is empty.
            EXPECT_EQ(text.empty(), id == 0) << "id " << id;
        }
    }
}

TEST(DisplayStringsTest, SeventySevenFixedTextsAreTheSameInGerman)
{
    // Each comparison adds its bool, 1 for an equal pair, to the count.
    size_t same = 0;
    for (size_t id = 0; id < c_fixedTexts; ++id)
        same += textOf(DisplayLanguage::English, Id(id)) == textOf(DisplayLanguage::German, Id(id));
    // The two lists below check at most 30 plus 16, so 46 of these ids. The count covers the rest
    // of the 77 without naming them.
    EXPECT_EQ(same, 77u);

    // Names of sources, services, formats and modes, the product, the units, the navigation
    // hints and the presets.
    const Id shared[] = {
        Id::Empty,           Id::Tv,          Id::Hdmi,       Id::HdmiShort,      Id::Aux,
        Id::Optical,         Id::MyMusic,     Id::LineIn,     Id::TuneIn,         Id::SoundCloud,
        Id::Tidal,           Id::Bluetooth,   Id::Cast,       Id::Spotify,        Id::Sonavera,
        Id::UnitDecibel,     Id::UnitPercent, Id::UnitMetre,  Id::UnitDegree,     Id::UnitMinute,
        Id::UnitMillisecond, Id::Dts,         Id::DolbyAudio, Id::DolbyProLogic2, Id::Pcm,
        Id::Movie,           Id::Music,       Id::Preset1,    Id::Preset2,        Id::Preset3,
    };
    for (Id id : shared)
        EXPECT_EQ(textOf(DisplayLanguage::German, id), textOf(DisplayLanguage::English, id)) << int(id);
    // Ids 96 to 111 are the navigation hints, as the next test pins down.
    for (size_t id = 96; id <= 111; ++id)
        EXPECT_EQ(textOf(DisplayLanguage::German, Id(id)), textOf(DisplayLanguage::English, Id(id))) << id;
}

TEST(DisplayStringsTest, NavigationHints)
{
    const struct {
        Id id;
        const char *text;
    } hints[] = {
        {Id::NavHintNone, "|"},
        {Id::NavHintPrevious, "?"},
        {Id::NavHintNext, "@"},
        {Id::NavHintParent, "{|"},
        {Id::NavHintChild, "|}"},
        {Id::NavHintPreviousNext, "="},
        {Id::NavHintParentChild, "{|}"},
        {Id::NavHintPreviousChild, "?}"},
        {Id::NavHintNextChild, "@}"},
        {Id::NavHintParentPrevious, "{?"},
        {Id::NavHintParentNext, "{@"},
        {Id::NavHintParentPreviousNext, "{="},
        {Id::NavHintPreviousNextChild, "=}"},
        {Id::NavHintParentPreviousChild, "{?}"},
        {Id::NavHintParentNextChild, "{@}"},
        {Id::NavHintAll, "{=}"},
    };
    // Keeps the loop bound of 16 below tied to the table's size.
    ASSERT_EQ(sizeof hints / sizeof hints[0], 16u);
    for (size_t i = 0; i < 16; ++i) {
        // Checks that the hints are numbered 96 to 111 in this order, as well as checking their
        // texts.
        EXPECT_EQ(int(hints[i].id), int(96 + i));
        EXPECT_EQ(textOf(DisplayLanguage::English, hints[i].id), hints[i].text);
    }
}

// German texts pinned one by one, character for character as the table holds them.
TEST(DisplayStringsTest, GermanExamples)
{
    const struct {
        Id id;
        const char *text;
    } examples[] = {
        {Id::High, "H[hen"},
        {Id::AdvancedSoundShort, "Erweit."},
        {Id::AddRearsToStereoInput, "F]ge Rears zum Stereo-Signal hinzu"},
        {Id::Pairing, "Koppeln"},
        {Id::SpeakerPairing, "Verbin."},
        {Id::PressPlayToEnterPairing, "Dr]cke PLAY zum Koppeln"},
        {Id::ResetToFactorySettings, "Setze das System auf Werkseinstellungen zur]ck"},
        {Id::Invalid, "Ung]ltig"},
        {Id::On, "An"},
        {Id::Off, "Aus"},
        {Id::Enable, "Ein"},
        {Id::Disable, "Aus"},
        {Id::Back, "Zur]ck"},
        {Id::PressMinusToReset, "Dr]cke MINUS f]r 8 Sekunden zum Zur]cksetzen oder ZUR]CK zum Verlassen"},
        {Id::OnlyWithRearsOrSubwoofer, "Nur verf]gbar mit Rears oder Subwoofer"},
        {Id::PresetsNotApplicable, "Presets werden f]r diese Quelle nicht unterst]tzt"},
        {Id::SensitivityLowest, "Schw^ch."},
        {Id::SensitivityHighest, "H[chste"},
        {Id::SetAutoOnSensitivity, "Setze Pegel-Empfindlichkeit f]r automatisches Einschalten"},
        {Id::UpdateAvailable, "Update verf]gbar - Dr]cke PLAY zum Installieren oder ZUR]CK zum Verlassen"},
        {Id::SomethingWentWrong, "Irgendwas ist schiefgelaufen - Versuche es sp^ter noch einmal"},
        {Id::English, "Englisch"},
        {Id::German, "Deutsch"},
        {Id::SelectLanguage, "W^hle deine Sprache/Select Language"},
        {Id::LetsGetStarted, "Ohren auf. Los geht's!"},
    };
    for (const auto &example : examples)
        EXPECT_EQ(textOf(DisplayLanguage::German, example.id), example.text) << int(example.id);
}

TEST(DisplayStringsTest, LanguageSelectionAndBounds)
{
    EXPECT_EQ(Strings::getDefaultDisplayLanguage(), DisplayLanguage::English);
    // Content built from ids follows a language change at its next evaluation.
    const LayerData back(Id::Back, Id::Empty, Id::Empty);
    EXPECT_EQ(back.texts()[0], "Back");
    {
        ScopedLanguage german(DisplayLanguage::German);
        EXPECT_EQ(Strings::get(Id::Back), "Zur]ck");
        // The empty id stays empty in every language.
        EXPECT_EQ(Strings::get(Id::Empty), "");
        EXPECT_EQ(back.texts()[0], "Zur]ck");
    }
    EXPECT_EQ(Strings::get(Id::Empty), "");
    EXPECT_EQ(back.texts()[0], "Back");

    // An id past the table's end throws; it is not clamped.
    EXPECT_THROW(Strings::get(Id(185)), std::out_of_range);
    {
        // A language value that is neither English nor German can be set, and the failure comes
        // only on get. The scope then puts the default back.
        ScopedLanguage none(DisplayLanguage(2));
        EXPECT_THROW(Strings::get(Id::Back), std::out_of_range);
    }
}

// Only characters from space through tilde pass. A tab, DEL, UTF-8 bytes or an embedded NUL turn
// the whole text into "unknown", and the empty text passes unchanged.
TEST(DisplayStringsTest, Validate)
{
    const struct {
        std::string text;
        const char *shown;
    } cases[] = {
        {"4.1.2", "4.1.2"},
        {"", ""},
        {" ~", " ~"},
        {"4.1\t2", "unknown"},
        {"4.1.2\x7f", "unknown"},
        {"4.1.\xc3\xa4", "unknown"},
        {std::string("4.1\0.2", 6), "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(validate(c.text)), c.shown) << c.text;
}

// The texts the formatting helpers and the LayerData constructors produce.
TEST(DisplayStringsTest, FormattedTexts)
{
    TextPart otherType(int32_t(5));
    // A type value that none of the other cases build. The "another type" case shows that such a
    // part adds nothing to the text, not even a separator.
    otherType.type = TextPart::Type(3);
    const struct {
        const char *what;
        std::function<Texts()> texts;
        std::vector<std::string> expected;
    } cases[] = {
        {"label leads the number", [] { return formatValueStrings(7, 0, Id::Empty, Id::Volume); }, {"Vol", "", "7"}},
        {"unit, hint in the third text",
         [] { return formatValueStrings(-3, 0, Id::UnitDecibel, Id::NavHintPreviousNext); },
         {"-3 dB", "", "="}},
        {"no label", [] { return formatValueStrings(2.5, 1, Id::UnitMetre, Id::Empty); }, {"2.5 m", "", ""}},
        {"precision rounds", [] { return formatValueStrings(2.46, 1, Id::Empty, Id::Empty); }, {"2.5", "", ""}},
        {"long text of id, integer, float",
         [] {
             // Parts are joined without separators, so "Setup", 3 and 1.5 give "Setup31.5". Spaces
             // come only from Id::Blank.
             return formatLongText({Id::Setup, int32_t(3), 1.5f});
         },
         {"", "Setup31.5", ""}},
        {"negative integer, float with one decimal",
         [] {
             return formatLongText({Id::Volume, Id::Blank, int32_t(-12), Id::Blank, 0.5f});
         },
         {"", "Vol -12 0.5", ""}},
        {"no parts", [] { return formatLongText({}); }, {"", "", ""}},
        {"a part of another type adds nothing",
         [otherType] {
             return formatLongText({Id::Setup, otherType, Id::Mute});
         },
         {"", "SetupMute", ""}},
        {"LayerData of ids",
         [] { return LayerData(Id::Sound, Id::Empty, Id::NavHintAll).texts(); },
         {"Sound", "", "{=}"}},
        {"LayerData of an int", [] { return LayerData(7, Id::Empty, Id::Volume).texts(); }, {"Vol", "", "7"}},
        {"LayerData of a signed char",
         [] { return LayerData(static_cast<signed char>(-10), Id::UnitDecibel, Id::NavHintPreviousNext).texts(); },
         {"-10 dB", "", "="}},
        {"LayerData of a double", [] { return LayerData(2.5, Id::UnitMetre, Id::Empty).texts(); }, {"2.5 m", "", ""}},
        {"scroll of an id",
         [] { return LayerData::scroll(Id::SetupSuccessful).texts(); },
         {"", "Setup Successful", ""}},
        {"scroll of parts",
         [] {
             return LayerData::scroll({Id::Volume, Id::Blank, int32_t(40)}).texts();
         },
         {"", "Vol 40", ""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(asVector(c.texts()), c.expected) << c.what;
}

// The other fields the constructors set.
TEST(DisplayStringsTest, LayerDataFields)
{
    using std::chrono::milliseconds;
    // Labelled values and scrolls are aligned 1 and the others 0. Only scrolls last one scroll
    // pass instead of forever. Delay, effect and onExpired stay at zero or empty for every
    // constructor.
    const struct {
        const char *what;
        LayerData data;
        milliseconds duration;
        int alignment;
    } cases[] = {
        {"ids", LayerData(Id::Sound, Id::Empty, Id::Empty), LayerData::c_forever, 0},
        {"labelled value", LayerData(7, Id::Empty, Id::Volume), LayerData::c_forever, 1},
        {"value with hint", LayerData(7, Id::Empty, Id::NavHintPreviousNext), LayerData::c_forever, 0},
        {"value without label", LayerData(2.5, Id::UnitMetre, Id::Empty), LayerData::c_forever, 0},
        {"scroll", LayerData::scroll(Id::Setup), LayerData::c_oneScrollPass, 1},
        {"scroll of parts", LayerData::scroll(std::vector<TextPart>{Id::Setup}), LayerData::c_oneScrollPass, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.data.duration, c.duration) << c.what;
        EXPECT_EQ(static_cast<int>(c.data.alignment), c.alignment) << c.what;
        EXPECT_EQ(c.data.delay, milliseconds(0)) << c.what;
        EXPECT_EQ(static_cast<int>(c.data.effect), 0) << c.what;
        EXPECT_FALSE(c.data.onExpired) << c.what;
    }
    // A default LayerData has no texts function, so calling texts() on it is not an option.
    EXPECT_FALSE(LayerData().texts);
}

// Run by display-firmware-version.sh, once per process, with the version file it made and the
// text expected on the display; skipped in a plain run.
TEST(DisplayStringsTest, FirmwareVersionFromTheVersionFile)
{
    const char *expected = std::getenv("DISPLAY_EXPECTED_FIRMWARE_VERSION");
    // With the variable unset, the test is skipped instead of failing.
    if (!expected)
        GTEST_SKIP() << "run by display-firmware-version.sh";
    EXPECT_EQ(textOf(DisplayLanguage::English, Id::FirmwareVersion), expected);
    // The version is language-independent: it must match the same expected text in German as in
    // English.
    EXPECT_EQ(textOf(DisplayLanguage::German, Id::FirmwareVersion), expected);
}

} // namespace
