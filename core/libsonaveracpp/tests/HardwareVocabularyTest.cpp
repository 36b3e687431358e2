/*
 * Tests the hardware vocabulary: enumeration name tables, two-valued on/off settings, JSON
 * conversion of button events, clamped numeric properties, equalizer gains, external speaker bits,
 * and property-name comparison. Most enumeration tests go through expectTable, which checks a
 * table in both directions and then sweeps the values from -2 to 45 so that unnamed values are
 * also covered. The JSON tests parse text or build JSON values in code, and compare the result, or
 * the exact exception type and message, with expected values. Clamping is checked at both ends of
 * each range, including inputs too wide for the target type.
 */
#include <sonaveracpp/ExternalSpeakers.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/PropertyName.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Morvex;
using namespace Morvex::HW;
using nlohmann::json;

namespace
{

template <typename E> using Rows = std::vector<std::pair<int, std::string>>;

// Checks that E's table holds exactly the given rows, that every row round-trips, and that a
// text that differs only in case, and the empty text, are rejected with the type's name.
template <typename E> void expectTable(const std::vector<std::pair<int, std::string>> &rows, const char *typeName)
{
    // One test calls this helper for many enumerations, so the trace labels each failure with the
    // type it came from.
    SCOPED_TRACE(typeName);
    const auto &table = getEnumStrings(Reify<E>());
    // A size mismatch is fatal and returns from the helper, skipping the remaining checks for this
    // type only. The calling test then continues with the next type.
    ASSERT_EQ(table.size(), rows.size());
    for (const auto &[value, text] : rows) {
        const E e = static_cast<E>(value);
        EXPECT_EQ(std::string(getStringFromValue(e)), text);
        // The parsed value is compared as an int so that the failure output prints the number,
        // with the text that produced it.
        EXPECT_EQ(static_cast<int>(getValueFromString<E>(text)), value) << text;
    }
    // The values in between that have no row.
    for (int value = -2; value <= 45; ++value) {
        // The sweep from -2 to 45 reaches below Resource::Consumer's -1 and above Button's highest
        // named value, 41. For Indication, whose rows run from 0 to 22, the values -2, -1 and 23
        // to 45 must all throw.
        bool listed = false;
        for (const auto &row : rows)
            listed = listed || row.first == value;
        if (!listed) {
            EXPECT_THROW(getStringFromValue(static_cast<E>(value)), std::out_of_range) << value;
        }
    }
    // Three texts to reject: the empty text, the first name with a trailing space, and the first
    // name with an "x" in front. For Indication these are "", "off " and "xoff".
    for (const std::string &bad : {std::string(), rows.front().second + " ", std::string("x") + rows.front().second}) {
        try {
            getValueFromString<E>(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const std::out_of_range &error) {
            // The message must match exactly, for example "'xoff': unknown Morvex::HW::Indication
            // type".
            EXPECT_EQ(std::string(error.what()), "'" + bad + "': unknown " + typeName + " type");
        }
    }
}

} // namespace

TEST(HardwareVocabulary, EveryEnumerationRoundTripsItsStringForms)
{
    // Each row pins a name to an explicit number, so reordering or inserting an enumerator fails
    // here.
    expectTable<Indication>({{0, "off"},
                             {1, "bootloader"},
                             {2, "kernel"},
                             {3, "suspend"},
                             {4, "initializing"},
                             {5, "connecting-to-network"},
                             {6, "waiting-for-setup"},
                             {7, "setup-in-progress"},
                             {8, "standby"},
                             {9, "apps-starting"},
                             {10, "apps-running"},
                             {11, "armed-reset"},
                             {12, "reset-in-progress"},
                             {13, "suspend-imminent"},
                             {14, "firmware-update"},
                             {15, "next"},
                             {16, "prev"},
                             {17, "loading"},
                             {18, "mute"},
                             {19, "full-flash"},
                             {20, "medium-flash"},
                             {21, "bluetooth-pairing"},
                             {22, "error-firmware"}},
                            "Morvex::HW::Indication");
    expectTable<BluetoothIndication>({{0, "off"},
                                      {1, "pairing"},
                                      {2, "connected"},
                                      {3, "connecting"},
                                      {4, "no-paired-devices"},
                                      {5, "no-device-present"}},
                                     "Morvex::HW::BluetoothIndication");
    expectTable<CecSource>({{0, "arc"}, {1, "hdmi"}}, "Morvex::HW::CecSource");
    expectTable<ButtonState>({{0, "pressed"},
                              {1, "short-release"},
                              {2, "medium-release"},
                              {3, "long-release"},
                              {4, "double-release"},
                              {5, "medium-press"},
                              {6, "long-press"},
                              {7, "double-press"},
                              {8, "repeat"}},
                             "Morvex::HW::ButtonState");
    expectTable<PowerState>({{0, "manual-standby"}, {1, "automatic-standby"}, {2, "active"}}, "Morvex::HW::PowerState");
    expectTable<ChannelConfiguration>(
        {{0, "stereo-active-left"}, {1, "stereo-active-right"}, {2, "both-left"}, {3, "both-right"}, {4, "mono"}},
        "Morvex::HW::ChannelConfiguration");
    expectTable<AudioInputSource>({{0, "som"}, {1, "aux"}, {2, "optical"}, {3, "arc"}, {4, "hdmi"}, {5, "spotify"}},
                                  "Morvex::HW::AudioInputSource");
    // Names are not limited to lower-case hyphenated words. This table has spaces, capitals and
    // underscores.
    expectTable<DigitalAudioFormat>({{0, "No valid audio"},
                                     {1, "PCM"},
                                     {2, "IEC61937"},
                                     {3, "DTS_LD"},
                                     {4, "DTS_CD"},
                                     {5, "HD_CD"},
                                     {6, "Unlocked"}},
                                    "Morvex::HW::DigitalAudioFormat");
    expectTable<AudioMode>({{0, "arena"}, {1, "theater"}, {2, "voice"}, {3, "stereo"}}, "Morvex::HW::AudioMode");
    expectTable<TvSource>({{0, "aux"}, {1, "arc"}, {2, "opt"}}, "Morvex::HW::TvSource");
    expectTable<SoundMode>({{0, "Pure"}, {1, "Voice"}, {2, "Night"}}, "Morvex::HW::SoundMode");
    expectTable<PowerButtonMode>({{0, "Standby"}, {1, "Suspend"}}, "Morvex::HW::PowerButtonMode");
    expectTable<SubwooferConnectionType>({{0, "None"}, {1, "Wired"}, {2, "Wireless"}},
                                         "Morvex::HW::SubwooferConnectionType");
    // Component starts at 1, so the sweep in expectTable requires that 0 has no name.
    expectTable<Component>({{1, "remote-control"}, {2, "dsp"}, {3, "hdmi"}, {4, "wireless-speakers"}},
                           "Morvex::HW::Component");
    expectTable<DisplayTestPattern>({{0, "all-pulse"}}, "Morvex::HW::DisplayTestPattern");
    expectTable<AutoOnAux>({{0, "Off"}, {1, "Lowest"}, {2, "Low"}, {3, "Default"}, {4, "High"}, {5, "Highest"}},
                           "Morvex::HW::AutoOnAux");
    expectTable<DisplayLanguage>({{0, "English"}, {1, "German"}}, "Morvex::HW::DisplayLanguage");
    // The table holds a negative value, -1, which is why the sweep in expectTable starts below it.
    expectTable<Resource::Consumer>({{-1, "Undefined"},
                                     {0, "None"},
                                     {1, "Renderer"},
                                     {2, "GoogleCast"},
                                     {3, "Bluetooth"},
                                     {4, "SpotifySingleRoom"}},
                                    "Morvex::HW::Resource::Consumer");
    expectTable<Resource::Type>({{0, "AudioHardware"}}, "Morvex::HW::Resource::Type");
    expectTable<SetupEvent>({{0, "WaitingForSetup"}, {1, "InProgress"}, {2, "NotInProgress"}, {3, "Success"}},
                            "Morvex::HW::SetupEvent");
    expectTable<SonaveraSourceChange>({{0, "Unknown"},
                                       {1, "MyMusic"},
                                       {2, "LineInStreaming"},
                                       {3, "TuneIn"},
                                       {4, "SoundCloud"},
                                       {5, "Tidal"},
                                       {6, "SpotifyMultiRoom"}},
                                      "Morvex::HW::SonaveraSourceChange");
}

TEST(HardwareVocabulary, NamedEventsHaveFixedNames)
{
    // Each event type named here carries a fixed string in its c_name member.
    EXPECT_STREQ("setup-event", ChassisdEvent<SetupEvent>::c_name);
    EXPECT_STREQ("sonavera-source-change", ChassisdEvent<SonaveraSourceChange>::c_name);
    EXPECT_STREQ("transport-button-event", ChassisdEvent<TransportButtonEvent>::c_name);
    // InputSignalState is a two-valued setting, yet it still gets its "on" name through
    // getStringFromValue.
    static_assert(IsBoolEnum<InputSignalState>::value);
    EXPECT_EQ(std::string(getStringFromValue(InputSignalState::On)), "on");
}

TEST(HardwareVocabulary, TransportButtonEventsTakeTwoNumbersWithinThirtyTwoBits)
{
    // The keys may come in any order, and an extra key such as "other" is ignored.
    const TransportButtonEvent event =
        json::parse(R"({"status": 6, "id": 11, "other": "x"})").get<TransportButtonEvent>();
    EXPECT_EQ(11u, event.id);
    EXPECT_EQ(6u, event.status);
    // The largest 32-bit unsigned value is accepted, and a fractional status of 2.9 becomes 2.
    EXPECT_EQ(4294967295u, json::parse(R"({"id": 4294967295, "status": 2.9})").get<TransportButtonEvent>().id);
    EXPECT_EQ(2u, json::parse(R"({"id": 1, "status": 2.9})").get<TransportButtonEvent>().status);
    // JSON built in code is read the same way as parsed text.
    EXPECT_EQ(7u, json({{"id", 7}, {"status", 0}}).get<TransportButtonEvent>().id);
    // The JSON library's errors for a missing key, another type or no object.
    EXPECT_THROW(json::parse(R"({"id": 5})").get<TransportButtonEvent>(), json::out_of_range);
    // A numeric string is not taken as a number.
    EXPECT_THROW(json::parse(R"({"id": "5", "status": 1})").get<TransportButtonEvent>(), json::type_error);
    // A boolean is not taken as a number either.
    EXPECT_THROW(json::parse(R"({"id": true, "status": 1})").get<TransportButtonEvent>(), json::type_error);
    // An array holding the same two numbers is rejected, because the fields are read by key.
    EXPECT_THROW(json::parse("[5, 1]").get<TransportButtonEvent>(), json::type_error);
    // Never wrapped into 32 bits.
    for (const char *text : {R"({"id": -1, "status": 1})", R"({"id": 4294967296, "status": 1})",
                             R"({"id": 1, "status": 1e300})", R"({"id": 1, "status": -1.5})"}) {
        // Out-of-range numbers raise std::out_of_range, not a JSON library error. The cases are
        // -1, 2^32 (one past the largest value), 1e300 and -1.5. A negative fraction is rejected,
        // not cut to 0.
        EXPECT_THROW(json::parse(text).get<TransportButtonEvent>(), std::out_of_range) << text;
    }
}

TEST(HardwareVocabulary, ButtonsHaveFortyTwoNamesAndNoneForTheValueFortyTwo)
{
    // The names are listed in value order, so each array index is the button's value.
    const char *names[] = {"num-1",
                           "num-2",
                           "num-3",
                           "num-4",
                           "bluetooth-pairing",
                           "play-pause",
                           "left",
                           "right",
                           "setup",
                           "reset",
                           "plus",
                           "minus",
                           "power",
                           "multipurpose",
                           "remote-aux",
                           "remote-tv",
                           "remote-opt",
                           "remote-mute",
                           "remote-spatiora",
                           "source",
                           "remote-menu",
                           "remote-mode",
                           "remote-sonavera",
                           "bluetooth",
                           "remote-hdmi",
                           "remote-back",
                           "remote-power",
                           "remote-num-1",
                           "remote-num-2",
                           "remote-num-3",
                           "remote-num-4",
                           "remote-left",
                           "remote-right",
                           "remote-plus",
                           "remote-minus",
                           "remote-source",
                           "remote-play-pause",
                           "remote-bluetooth",
                           "remote-multipurpose",
                           "cec-volume-up",
                           "cec-volume-down",
                           "cec-mute"};
    std::vector<std::pair<int, std::string>> rows;
    for (int i = 0; i < 42; ++i)
        rows.emplace_back(i, names[i]);
    // Button::None is never passed to the sweep as a row, so its value 42 must throw there.
    expectTable<Button>(rows, "Morvex::HW::Button");
    try {
        getStringFromValue(Button::None);
        ADD_FAILURE();
    } catch (const std::out_of_range &error) {
        // Button::None's lookup failure carries the text "map::at", not the type-name message used
        // for unknown strings.
        EXPECT_STREQ(error.what(), "map::at");
    }
    // The None members of these enumerations have no name either.
    EXPECT_THROW(getStringFromValue(ChannelConfiguration::None), std::out_of_range);
    EXPECT_THROW(getStringFromValue(AudioInputSource::None), std::out_of_range);
    EXPECT_THROW(getStringFromValue(PowerButtonMode::None), std::out_of_range);
}

TEST(HardwareVocabulary, PowerStateNamesAreCaseSensitive)
{
    EXPECT_EQ(getValueFromString<PowerState>("active"), PowerState::Active);
    try {
        // The capitalised form is rejected, and the message quotes it with the type name.
        getValueFromString<PowerState>("Active");
        ADD_FAILURE();
    } catch (const std::out_of_range &error) {
        EXPECT_STREQ(error.what(), "'Active': unknown Morvex::HW::PowerState type");
    }
}

TEST(HardwareVocabulary, TwoValuedSettingsAreOffAndOn)
{
    EXPECT_EQ(std::string(getBoolEnumString(false)), "off");
    EXPECT_EQ(std::string(getBoolEnumString(true)), "on");
    // Two-valued settings are a category separate from the enumerations with name tables: Mute has
    // no table of its own.
    static_assert(IsBoolEnum<Mute>::value && IsBoolEnum<StereoWidening>::value && IsBoolEnum<Cec>::value);
    static_assert(!IsBoolEnum<PowerState>::value && !HasEnumStrings<Mute>::value);

    EXPECT_EQ(getValueFromString<Mute>("on"), Mute::On);
    EXPECT_EQ(getValueFromString<NightMode>("off"), NightMode::Off);
    EXPECT_EQ(std::string(getStringFromValue(AudioDolbyProLogic2::On)), "on");
    // Only the exact lower-case "on" and "off" are read, so "On" and "1" both throw.
    EXPECT_THROW(getValueFromString<Mute>("On"), std::out_of_range);
    EXPECT_THROW(getValueFromString<Mute>("1"), std::out_of_range);
    // A Mute value of 2 has no name.
    EXPECT_THROW(getStringFromValue(static_cast<Mute>(2)), std::out_of_range);

    EXPECT_EQ(json(Mute::On), json(true));
    // A value of 7 still serialises as true, so any value other than Off appears as true.
    EXPECT_EQ(json(static_cast<FixedClock>(7)), json(true));
    EXPECT_EQ(json(HiddenMute::Off), json(false));
    // Reading works in the other direction too: JSON true gives On.
    EXPECT_EQ(json(true).get<AutoOnOpt>(), AutoOnOpt::On);
    // Other enumerations travel as numbers.
    EXPECT_EQ(json(PowerState::Active), json(2));
    // Enumerations with name tables are written as their numbers, negative ones included.
    EXPECT_EQ(json(Resource::Consumer::Undefined), json(-1));
}

TEST(HardwareVocabulary, NumericPropertiesClampIntoTheirRange)
{
    EXPECT_EQ(Volume(150).getValue(), 100);
    EXPECT_EQ(Volume(-5).getValue(), 0);
    EXPECT_EQ(Balance(-101).getValue(), -100);
    // The minimum brightness is 10. Both 0 and the default constructor give 10.
    EXPECT_EQ(DisplayMaxBrightness(0).getValue(), 10);
    EXPECT_EQ(DisplayMaxBrightness().getValue(), 10);
    EXPECT_EQ(EqGain(200).getValue(), 10);
    EXPECT_EQ(EqGain(-200).getValue(), -10);
    // A negative number becomes the minimum also where the value type is unsigned.
    EXPECT_EQ(SampleRate(-1).getValue(), 0u);
    // The largest 32-bit value clamps to the maximum of 192000.
    EXPECT_EQ(MaxSampleRate(4294967295u).getValue(), 192000u);
    EXPECT_EQ(TestTone(300).getValue(), 255);
    // SignalLevelThreshold has the range -127 to 0, so 5 clamps to 0 and -128 to -127.
    EXPECT_EQ(SignalLevelThreshold(5).getValue(), 0);
    EXPECT_EQ(SignalLevelThreshold(-128).getValue(), -127);
    // The Platform value type is also clamped: 40 becomes 27.
    EXPECT_EQ(HardwareId(40).getValue(), static_cast<Platform>(27));
    EXPECT_EQ(Menu::Id(256).getValue(), 255);
    EXPECT_TRUE(Volume(20) == Volume(20));
    EXPECT_TRUE(Volume(20) != Volume(21));
    // IsNumeric recognises the property wrappers and rejects plain int.
    static_assert(IsNumeric<Volume>::value && !IsNumeric<int>::value);
}

TEST(HardwareVocabulary, NumericPropertiesInJson)
{
    // Properties are written as bare numbers, without an object around them.
    EXPECT_EQ(json(Volume(42)).dump(), "42");
    EXPECT_EQ(json(SampleRate(48000)).dump(), "48000");
    EXPECT_EQ(json(EqGain(-3)).dump(), "-3");
    // Read wide, clamped, then narrowed.
    const struct {
        json in;
        int expected;
    } rows[] = {{json(200), 10},
                {json(-200), -10},
                {json(7), 7},
                {json(300000000000LL), 10},
                {json(18446744073709551615ULL), 10},
                {json(-4.7), -4},
                {json(1e300), 10},
                {json(true), 1}};
    for (const auto &row : rows)
        EXPECT_EQ(row.in.get<EqGain>().getValue(), row.expected) << row.in.dump();
    // A negative value for an unsigned property reads as 0.
    EXPECT_EQ(json(-1).get<SampleRate>().getValue(), 0u);
    EXPECT_THROW(json("5").get<Volume>(), json::type_error);
    // Strings and null raise the JSON library's type error.
    EXPECT_THROW(json(nullptr).get<Volume>(), json::type_error);
}

TEST(HardwareVocabulary, EqualizerValuesInJson)
{
    // 12 clamps to 10 and -11 to -10. The value 3 is inside the range and stays unchanged.
    auto values = json::parse(R"({"lowGain": 12, "midGain": -11, "highGain": 3})").get<ThreeBandEqualizerValues>();
    EXPECT_EQ(values.lowGain, 10);
    EXPECT_EQ(values.midGain, -10);
    EXPECT_EQ(values.highGain, 3);
    // The keys come out in alphabetical order, as the JSON library's default object type sorts
    // them.
    EXPECT_EQ(json(values).dump(), R"({"highGain":3,"lowGain":10,"midGain":-10})");

    // Wide values clamp instead of wrapping around in 8 bits.
    values = json::parse(R"({"lowGain": 200, "midGain": -300, "highGain": 246})").get<ThreeBandEqualizerValues>();
    EXPECT_EQ(values, (ThreeBandEqualizerValues{10, -10, 10}));
    // The inequality check shows that a difference in one gain is enough.
    EXPECT_NE(values, (ThreeBandEqualizerValues{10, -10, 9}));

    // A missing gain is a JSON error and leaves the target as it was.
    ThreeBandEqualizerValues kept{1, 2, 3};
    // highGain is missing. Because kept stays {1, 2, 3}, no gain is assigned before all three are
    // read.
    EXPECT_THROW(from_json(json::parse(R"({"lowGain": 1, "midGain": 2})"), kept), json::out_of_range);
    EXPECT_EQ(kept, (ThreeBandEqualizerValues{1, 2, 3}));
    try {
        from_json(json("text"), kept);
        ADD_FAILURE();
    } catch (const json::type_error &error) {
        // Indexing a string by key fails inside the JSON library with error id 305, and this test
        // pins that error.
        EXPECT_EQ(error.id, 305);
        EXPECT_NE(std::string(error.what()).find("cannot use operator[] with a string argument with string"),
                  std::string::npos);
    }
    // A gain given as a string is a type error, not a conversion.
    EXPECT_THROW(from_json(json::parse(R"({"lowGain": "1", "midGain": 2, "highGain": 3})"), kept), json::type_error);
}

TEST(HardwareVocabulary, ExternalSpeakersInJson)
{
    EXPECT_EQ(std::string(getPropertyKey(ExternalSpeakers::Subwoofer)), "subwoofer");
    EXPECT_EQ(std::string(getPropertyKey(ExternalSpeakers::RearLeft)), "rearLeft");
    EXPECT_EQ(std::string(getPropertyKey(ExternalSpeakers::RearRight)), "rearRight");
    try {
        // 3 is not one of the three speakers, so the lookup throws with its own message.
        getPropertyKey(static_cast<ExternalSpeakers::Speaker>(3));
        ADD_FAILURE();
    } catch (const std::out_of_range &error) {
        EXPECT_STREQ(error.what(), "invalid external speaker id");
    }

    // The bits are Subwoofer 1, RearLeft 2 and RearRight 4, as the serialised 1|4 below shows. Bit
    // 8 belongs to none of them.
    ExternalSpeakers speakers(2 | 4 | 8);
    from_json(json::parse(R"({"subwoofer": true})"), speakers);
    // From 2|4|8, reading only "subwoofer": true gives 1|8. The absent rearLeft and rearRight are
    // cleared, and bit 8 is kept.
    EXPECT_EQ(speakers.getBits(), 1u | 8u);
    // All three keys are written, with false for the speakers that are not set.
    EXPECT_EQ(json(ExternalSpeakers(1 | 4)), json::parse(R"({"subwoofer":true,"rearLeft":false,"rearRight":true})"));
}

TEST(HardwareVocabulary, PropertyNamesCompareAcrossHyphenAndCamelCase)
{
    // A hyphen followed by a lower-case letter matches that letter in upper case, and a leading
    // capital matches its lower-case form. "powerstate" and "PowerSTATE" therefore differ from
    // "power-state".
    const struct {
        const char *a;
        const char *b;
        bool equal;
    } rows[] = {
        {"power-state", "PowerState", true},
        {"PowerState", "power-state", true},
        {"resource-request-state", "ResourceRequestState", true},
        {"power-state", "powerstate", false},
        {"power-state", "PowerStat", false},
        {"power", "Power", true},
        {"", "", true},
        {"a", "", false},
        {"power-state", "power-state", true},
        {"power-state", "PowerSTATE", false},
        {"volume", "balance", false},
    };
    for (const auto &row : rows) {
        const int result = Detail::comparePropertyName(row.a, row.b);
        // The rows only check whether the result is zero. The sign of the result is checked
        // separately below.
        EXPECT_EQ(result == 0, row.equal) << row.a << " / " << row.b << " -> " << result;
    }
    EXPECT_LT(Detail::comparePropertyName("alpha", "beta"), 0);
    EXPECT_GT(Detail::comparePropertyName("beta", "alpha"), 0);
    // A name that is a prefix of a longer one sorts first.
    EXPECT_LT(Detail::comparePropertyName("power", "power-state"), 0);
}
