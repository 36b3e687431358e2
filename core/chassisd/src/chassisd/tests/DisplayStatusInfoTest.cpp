// The status line of the settings menu's info page, read from the shared test handler and put
// into English words: one table of property values and the line they give, with every read that
// is missing or of another JSON type taking its fallback while the rest of the line goes on.

#include "DisplayTestSupport.h"
#include "display/StatusInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

using DisplayTestSupport::TestHandler;
using Morvex::HW::DisplayLanguage;
using Morvex::HW::Json;
using Morvex::HW::Display::createStatusInfo;
using Morvex::HW::Display::formatLongText;
using Morvex::HW::Display::InterfaceAdapter;
using Morvex::HW::Display::Strings;

// Builds the equaliser object in the key form its JSON reader takes. The "equaliser lacking a
// gain" row leaves out highGain and gets High 0, Mid 0 and Bass 0, not its low 1 and mid 2, so one
// missing key makes the whole structure take its fallback.
Json gains(int low, int mid, int high)
{
    return {{"lowGain", low}, {"midGain", mid}, {"highGain", high}};
}

// A handler as the display soundbar has it: volume 30, TV, PCM, flat, Spatiora off, Pure.
std::map<std::string, Json> typical()
{
    // Each row starts from a fresh copy of this map, so no row's changes reach the next one.
    return {{"mute", false},
            {"volume", 30},
            {"audio-input-source", 3},
            {"audio-format-digital-in", 1},
            {"audio-dolby-pro-logic2", false},
            {"three-band-equalizer", gains(0, 0, 0)},
            {"audio-spatiora", false},
            {"sound-mode", 0}};
}

// A row keeps only the changes to the typical values, so each line differs from the typical one
// just where its changes act.
struct Row {
    const char *what;
    // Changes to the typical values; null removes the property (the handler does not register it).
    std::map<std::string, Json> changes;
    // The line up to the software version.
    const char *line;
};

// Rows to trace: volume 150 clamps to 100 and -5 to 0, but 1e300 shows as 0, not 100; source 258
// shows Unknown rather than OPT, the text that 2 gives. Mute 1 shows Mute and mute 0 shows Vol 30.
TEST(DisplayStatusInfoTest, Line)
{
    // A null Json is taken by the loop below as "remove the property", so no row can store a null
    // value.
    const Json absent;
    // The fallbacks: a missing or wrongly typed volume shows Vol 0, a source shows Sonavera (the
    // same as source 0), a format shows Unknown, the equaliser shows zeros, Spatiora shows Off and
    // the mode shows Pure. A source out of range, such as 6, shows Unknown instead. A missing or
    // wrongly typed mute shows the volume.
    const Row rows[] = {
        {"typical", {}, "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"everything on",
         {{"mute", true},
          {"audio-input-source", 4},
          {"audio-format-digital-in", 2},
          {"audio-dolby-pro-logic2", true},
          {"three-band-equalizer", gains(-2, 0, 3)},
          {"audio-spatiora", true},
          {"sound-mode", 2}},
         "Mute, HDMI, Dolby Audio, Dolby PL II, High 3, Mid 0, Bass -2, Spatiora On, Mode Night"},
        // Two-valued settings as numbers.
        {"mute and switches as 1",
         {{"mute", 1}, {"audio-dolby-pro-logic2", 1}, {"audio-spatiora", 1}},
         "Mute, TV, PCM, Dolby PL II, High 0, Mid 0, Bass 0, Spatiora On, Mode Pure"},
        {"mute 0", {{"mute", 0}}, "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"mute 65537 is no mute", {{"mute", 65537}}, "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"volume 150", {{"volume", 150}}, "Vol 100, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"volume -5", {{"volume", -5}}, "Vol 0, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"volume 1e300", {{"volume", 1e300}}, "Vol 0, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"format 0",
         {{"audio-format-digital-in", 0}},
         "Vol 30, TV, Unknown, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"format 6",
         {{"audio-format-digital-in", 6}},
         "Vol 30, TV, Unknown, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"format DTS",
         {{"audio-format-digital-in", 4}},
         "Vol 30, TV, DTS, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"source som",
         {{"audio-input-source", 0}},
         "Vol 30, Sonavera, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"source spotify like som",
         {{"audio-input-source", 5}},
         "Vol 30, Sonavera, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"source aux", {{"audio-input-source", 1}}, "Vol 30, AUX, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"source optical",
         {{"audio-input-source", 2}},
         "Vol 30, OPT, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"source 6",
         {{"audio-input-source", 6}},
         "Vol 30, Unknown, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"source 258 is no source",
         {{"audio-input-source", 258}},
         "Vol 30, Unknown, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"sound mode voice", {{"sound-mode", 1}}, "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Voice"},
        {"sound mode 3", {{"sound-mode", 3}}, "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Unknown"},
        {"gains clamped",
         {{"three-band-equalizer", gains(-20, 4, 99)}},
         "Vol 30, TV, PCM, High 10, Mid 4, Bass -10, Spatiora Off, Mode Pure"},
        // No Pro Logic II property: no part and no extra separator.
        {"no pro logic",
         {{"audio-dolby-pro-logic2", absent}},
         "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        // Each read missing, then of the wrong type: its fallback.
        {"no mute", {{"mute", absent}}, "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"no volume", {{"volume", absent}}, "Vol 0, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"no source",
         {{"audio-input-source", absent}},
         "Vol 30, Sonavera, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"no format",
         {{"audio-format-digital-in", absent}},
         "Vol 30, TV, Unknown, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"no equaliser",
         {{"three-band-equalizer", absent}},
         "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"no spatiora",
         {{"audio-spatiora", absent}},
         "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"no sound mode", {{"sound-mode", absent}}, "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"mute as text", {{"mute", "on"}}, "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"volume as text", {{"volume", "30"}}, "Vol 0, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"volume as boolean", {{"volume", true}}, "Vol 0, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"source as text",
         {{"audio-input-source", "hdmi"}},
         "Vol 30, Sonavera, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"format as array",
         {{"audio-format-digital-in", Json::array({1})}},
         "Vol 30, TV, Unknown, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"pro logic as text",
         {{"audio-dolby-pro-logic2", "on"}},
         "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"equaliser as number",
         {{"three-band-equalizer", 3}},
         "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"equaliser lacking a gain",
         {{"three-band-equalizer", {{"lowGain", 1}, {"midGain", 2}}}},
         "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"spatiora as text",
         {{"audio-spatiora", "on"}},
         "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
        {"sound mode as object",
         {{"sound-mode", Json::object()}},
         "Vol 30, TV, PCM, High 0, Mid 0, Bass 0, Spatiora Off, Mode Pure"},
    };
    // The language is process-wide, and the line's words are looked up when it is formatted. It is
    // set before the version is read and before any row is checked, so a test run earlier in
    // German cannot change the words.
    Strings::set(DisplayLanguage::English);
    // Appended after ", Softw. " to each expected line, so the rows can leave out the version.
    const std::string version = Strings::get(Strings::Id::FirmwareVersion);
    for (const Row &row : rows) {
        std::map<std::string, Json> values = typical();
        for (const auto &change : row.changes) {
            // A null change erases the key, so the handler starts without that property at all.
            if (change.second.is_null())
                values.erase(change.first);
            else
                values[change.first] = change.second;
        }
        // A new handler and adapter for each row, so the requests checked below come only from
        // this row's status line.
        TestHandler handler(values);
        const InterfaceAdapter adapter(handler);
        // The parts are put into the middle of the three texts, with the first and third left
        // empty, as the next three checks expect.
        const auto texts = formatLongText(createStatusInfo(adapter));
        EXPECT_EQ(texts[1], std::string(row.line) + ", Softw. " + version) << row.what;
        EXPECT_EQ(texts[0], "") << row.what;
        EXPECT_EQ(texts[2], "") << row.what;
        // Reads only.
        EXPECT_TRUE(handler.requests.empty()) << row.what;
    }
}

// The parts are made while the language is English but formatted after the switch to German, so
// the check shows they keep ids and turn them into words only when formatted.
TEST(DisplayStatusInfoTest, FollowsTheDisplayLanguage)
{
    TestHandler handler(typical());
    const InterfaceAdapter adapter(handler);
    const auto parts = createStatusInfo(adapter);
    Strings::set(DisplayLanguage::German);
    const std::string german = formatLongText(parts)[1];
    // Restores the process-wide language, so the tests after this one start in English.
    Strings::set(DisplayLanguage::English);
    // rfind at position 0 is a starts-with test. Only the text up to "Softw. " is compared, and
    // the version after it is left out.
    EXPECT_EQ(german.rfind("Vol 30, TV, PCM, H[hen 0, Mitten 0, Tiefen 0, Spatiora Aus, Modus Pur, Softw. ", 0), 0u)
        << german;
}

} // namespace
