/*
 * Checks the protocol tables and value codecs: command id names and their agreement with
 * isKnownCommandId, and placeholder names for unknown enum values. It also covers button and
 * button-state mapping under scoped hardware types, decoding of packed 32-bit command values into
 * versions and settings, JSON conversion with clamping, classification predicates, the text
 * encoder and the CRC-32. Button mapping depends on the active hardware scope, so those cases run
 * inside OnHardware blocks.
 */
#include <microlink/Crc32.h>
#include <microlink/ProtocolDefinitions.h>
#include <microlink/TextEncoder.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Morvex::HW;
using namespace Morvex::HW::MCU;
using Morvex::Tools::Reify;
using Morvex::Tools::String;

namespace
{

// Runs a test as if on the given hardware type.
struct OnHardware {
    explicit OnHardware(int type) : scope(static_cast<Platform>(type)) {}
    Morvex::Tools::ScopedHardwareType scope;
};

} // namespace

TEST(ProtocolDefinitionsTest, CommandIdTableHasAllNamedIds)
{
    const auto &names = getEnumStrings(Reify<CommandId>());
    // 78 named ids, and isKnownCommandId must be true for exactly those ids across the full 16-bit
    // range.
    EXPECT_EQ(names.size(), 78u);
    unsigned known = 0;
    // Counted with 32 bits so the loop can end after 0xFFFF.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        const bool isKnown = isKnownCommandId(static_cast<uint16_t>(id));
        EXPECT_EQ(isKnown, names.count(static_cast<CommandId>(id)) == 1) << id;
        known += isKnown;
    }
    EXPECT_EQ(known, 78u);
}

TEST(ProtocolDefinitionsTest, NamesAndPlaceholders)
{
    EXPECT_EQ(getStringFromValue(CommandId::AppSyncResponse), "AppSyncResponse");
    EXPECT_EQ(getStringFromValue(CommandId::ThreeBandEq), "3BandEq");
    // Values outside each table get a fixed placeholder name instead of an error.
    EXPECT_EQ(getStringFromValue(static_cast<CommandId>(20)), "<unknown-command-id>");
    EXPECT_EQ(getStringFromValue(static_cast<ErrorCode>(9)), "<unknown-error-code>");
    EXPECT_EQ(getStringFromValue(static_cast<PacketStatus>(8)), "<unknown-packet-status>");
    EXPECT_EQ(getStringFromValue(static_cast<CommandType>(3)), "<unknown-command-type>");
    EXPECT_EQ(getStringFromValue(PacketStatus::Busy), "busy");
    EXPECT_EQ(getStringFromValue(PacketStatus::InvalidAckValue), "invalid ack value");
    EXPECT_EQ(getStringFromValue(ErrorCode::BadParameter), "badparameter");
    EXPECT_EQ(getStringFromValue(CommandType::Notify), "Notify");
    EXPECT_EQ(getEnumStrings(Reify<McuPowerState>()).at(McuPowerState::Standby), "Standby");
    EXPECT_EQ(getEnumStrings(Reify<McuButton>()).size(), 40u);
    EXPECT_EQ(getEnumStrings(Reify<McuButton>()).at(McuButton::Power), "power");
    EXPECT_EQ(getEnumStrings(Reify<McuButtonState>()).at(McuButtonState::Repeat), "repeat");
    EXPECT_STREQ(c_versionTag, "@MCU_FIRMWARE_VERSION_TAG:");
}

TEST(ProtocolDefinitionsTest, McuButtonNamesMatchTheSystemButtons)
{
    // Each MCU code is named after the system button it maps to.
    OnHardware device(19);
    for (const auto &entry : getEnumStrings(Reify<McuButton>())) {
        SCOPED_TRACE(entry.second);
        // Mapped before the skip, so even the skipped code goes through mapToSonaveraButton.
        const Button button = mapToSonaveraButton(entry.first);
        if (entry.first == McuButton::Num4) {
            continue; // multipurpose on this device
        }
        EXPECT_EQ(getStringFromValue(button), entry.second);
        // The round trip from MCU code to system button and back must return the same code.
        EXPECT_EQ(mapToMcuButton(button), entry.first);
    }
}

TEST(ProtocolDefinitionsTest, ButtonMaps)
{
    {
        OnHardware device(19); // has the multipurpose button
        // The same MCU code maps to 13 on hardware type 19 and to 3 on type 0.
        EXPECT_EQ(mapToSonaveraButton(McuButton::Num4), static_cast<Button>(13));
    }
    {
        OnHardware device(0);
        EXPECT_EQ(mapToSonaveraButton(McuButton::Num4), static_cast<Button>(3));
        EXPECT_EQ(mapToSonaveraButton(McuButton::Power), static_cast<Button>(12));
        EXPECT_EQ(mapToSonaveraButton(McuButton::Plus), static_cast<Button>(10));
        EXPECT_EQ(mapToSonaveraButton(McuButton::RemoteAux), static_cast<Button>(14));
        EXPECT_EQ(mapToSonaveraButton(McuButton::CecMute), static_cast<Button>(41));
        EXPECT_EQ(mapToSonaveraButton(McuButton::NoButton), static_cast<Button>(42));
        // Unknown codes fall back to the same button as NoButton.
        EXPECT_EQ(mapToSonaveraButton(static_cast<McuButton>(0xFFFF)), static_cast<Button>(42));
    }
    // Run outside any scope: both 13 and 3 map back to Num4.
    EXPECT_EQ(mapToMcuButton(static_cast<Button>(13)), McuButton::Num4);
    EXPECT_EQ(mapToMcuButton(static_cast<Button>(3)), McuButton::Num4);
    EXPECT_EQ(mapToMcuButton(static_cast<Button>(9)), McuButton::NoButton); // reset has no code
    EXPECT_EQ(mapToMcuButton(static_cast<Button>(12)), McuButton::Power);
    EXPECT_EQ(mapToMcuButton(static_cast<Button>(42)), McuButton::NoButton);
}

TEST(ProtocolDefinitionsTest, ButtonStateMaps)
{
    // Codes 0 to 7 map one to one in both directions, and Repeat pairs with 8.
    for (unsigned code = 0; code < 8; ++code) {
        EXPECT_EQ(mapToSonaveraButtonState(static_cast<McuButtonState>(code)), static_cast<ButtonState>(code));
        EXPECT_EQ(mapToMcuButtonState(static_cast<ButtonState>(code)), static_cast<McuButtonState>(code));
    }
    EXPECT_EQ(mapToSonaveraButtonState(McuButtonState::Repeat), static_cast<ButtonState>(8));
    EXPECT_EQ(mapToMcuButtonState(static_cast<ButtonState>(8)), McuButtonState::Repeat);
    try {
        mapToSonaveraButtonState(static_cast<McuButtonState>(8));
        FAIL() << "no exception";
    } catch (const std::out_of_range &error) {
        // The number is appended with no separator, so the message reads "state8".
        EXPECT_STREQ(error.what(), "cannot map mcu button state8");
    }
    const struct {
        int state;
        const char *text;
    } unmapped[] = {{9, "cannot map button state9"}, {-1, "cannot map button state-1"}};
    for (const auto &row : unmapped) {
        try {
            mapToMcuButtonState(static_cast<ButtonState>(row.state));
            FAIL() << "no exception for " << row.state;
        } catch (const std::out_of_range &error) {
            EXPECT_STREQ(error.what(), row.text);
        }
    }
}

TEST(ProtocolDefinitionsTest, DecodedValues)
{
    McuHardwareId hardwareId;
    // 0x0307 gives "3.7": byte 1 then byte 0.
    EXPECT_TRUE(fromCommandValue(0x00000307, hardwareId));
    EXPECT_EQ(getStringFromValue(hardwareId), "3.7");

    McuFirmwareVersion firmware;
    // Top byte 1, next byte 2 and low 16 bits 3 give "1.2.3"; the all-ones value confirms the 8, 8
    // and 16 bit widths.
    EXPECT_TRUE(fromCommandValue(0x01020003, firmware));
    EXPECT_EQ(getStringFromValue(firmware), "1.2.3");
    EXPECT_TRUE(fromCommandValue(0xFFFFFFFF, firmware));
    EXPECT_EQ(getStringFromValue(firmware), "255.255.65535");

    struct ComponentCase {
        uint32_t value;
        bool valid;
    };
    // The low byte is the component code: 1, 2 and 4 are accepted here, 0 and 5 are rejected.
    for (const ComponentCase &c :
         {ComponentCase{0x06050402, true}, ComponentCase{0x06050400, false}, ComponentCase{0x06050405, false},
          ComponentCase{0x00000001, true}, ComponentCase{0x00000004, true}}) {
        SCOPED_TRACE(c.value);
        Component component = Component::Hdmi;
        ComponentFirmwareVersion version{9, 9, 9};
        EXPECT_EQ(fromCommandValue(c.value, component, version), c.valid);
        if (!c.valid) {
            EXPECT_EQ(component, Component::Hdmi);
            // On rejection neither output is changed.
            EXPECT_EQ(getStringFromValue(version), "9.9.9");
        }
    }
    Component component = Component::Hdmi;
    ComponentFirmwareVersion version;
    // 0x06050402 reads as component 2 (Dsp) and version bytes 4, 5 and 6.
    ASSERT_TRUE(fromCommandValue(0x06050402, component, version));
    EXPECT_EQ(component, Component::Dsp);
    EXPECT_EQ(getStringFromValue(version), "4.5.6");
}

TEST(ProtocolDefinitionsTest, AudioInputSourceValuesAndJson)
{
    McuAudioInputSource source{1, 1};
    EXPECT_TRUE(fromCommandValue(0x0505, source));
    EXPECT_EQ(source.som, 5);
    EXPECT_EQ(source.amp, 5);
    // A byte of 6 in either position fails, and the failure leaves the previous values in place.
    EXPECT_FALSE(fromCommandValue(0x0006, source));
    EXPECT_FALSE(fromCommandValue(0x0600, source));
    EXPECT_EQ(source.amp, 5);

    nlohmann::json json = source;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"amp": 5, "som": 5})"));
    McuAudioInputSource read;
    nlohmann::json::parse(R"({"amp": 2, "som": 1})").get_to(read);
    EXPECT_EQ(read.amp, 2);
    EXPECT_EQ(read.som, 1);

    // Numbers outside a byte are clamped at full width, not narrowed: 256.0 is no 0, -1.0 no 255.
    const struct {
        const char *json;
        uint8_t amp, som;
    } wide[] = {
        {R"({"amp": 256.0, "som": -1.0})", 255, 0},   {R"({"amp": 256, "som": -1})", 255, 0},
        {R"({"amp": 1e300, "som": -1e300})", 255, 0}, {R"({"amp": 18446744073709551615, "som": 3.7})", 255, 3},
        {R"({"amp": true, "som": false})", 1, 0},
    };
    for (const auto &c : wide) {
        McuAudioInputSource clamped;
        nlohmann::json::parse(c.json).get_to(clamped);
        EXPECT_EQ(clamped.amp, c.amp) << c.json;
        EXPECT_EQ(clamped.som, c.som) << c.json;
    }

    try {
        nlohmann::json("text").get_to(read);
        FAIL() << "no exception";
    } catch (const nlohmann::json::type_error &error) {
        // Converting a string is rejected with nlohmann type_error 305.
        EXPECT_EQ(error.id, 305);
        EXPECT_NE(std::string(error.what()).find("cannot use operator[] with a string argument with string"),
                  std::string::npos);
    }
    EXPECT_THROW(nlohmann::json(nullptr).get_to(read), nlohmann::json::type_error);
    // A missing member is an error, not a read of garbage; the previous values stay.
    EXPECT_THROW(nlohmann::json::parse(R"({"amp": 1})").get_to(read), nlohmann::json::exception);
    EXPECT_EQ(read.amp, 2);
}

TEST(ProtocolDefinitionsTest, EqualizerAndSampleRateValues)
{
    ThreeBandEqualizerValues eq;
    // 0xF6 is -10 for low, 0x0A is 10 for mid and 0x00 is 0 for high.
    EXPECT_TRUE(fromCommandValue(0xFF000AF6, eq)); // top byte ignored
    EXPECT_EQ(eq.lowGain, -10);
    EXPECT_EQ(eq.midGain, 10);
    EXPECT_EQ(eq.highGain, 0);
    // 0xF5 is -11 and 0x0B is 11, so each gain must lie within -10 to 10, and a rejected value
    // leaves eq unchanged.
    for (uint32_t bad : {0x000000F5u, 0x00000B00u, 0x000B0000u, 0x00F50000u}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(fromCommandValue(bad, eq));
        EXPECT_EQ(eq.lowGain, -10);
    }

    SampleRate rate(44100u);
    // The low 24 bits 0x02EE00 are 192000, and the top byte must be 1, since 0x00 is rejected.
    EXPECT_TRUE(fromCommandValue(0x0102EE00, rate));
    EXPECT_EQ(rate.getValue(), 192000u);
    EXPECT_FALSE(fromCommandValue(0x0002EE00, rate));
    // 192001 is not accepted as a rate.
    EXPECT_FALSE(fromCommandValue(0x0102EE01, rate));
    EXPECT_TRUE(fromCommandValue(0x0100AC44, rate));
    EXPECT_EQ(rate.getValue(), 44100u);
}

TEST(ProtocolDefinitionsTest, Predicates)
{
    for (uint16_t id = 0; id < 300; ++id) {
        const auto commandId = static_cast<CommandId>(id);
        // Only ids 9, 145 and 256 take a payload, and only with type Set.
        const bool payload = id == 9 || id == 145 || id == 256;
        EXPECT_EQ(isSetCommandWithPayload(CommandType::Set, commandId), payload) << id;
        EXPECT_FALSE(isSetCommandWithPayload(CommandType::Notify, commandId)) << id;
        EXPECT_EQ(isApplicationDisplayCommand(commandId), id == 256 || id == 257 || id == 259) << id;
    }
    for (unsigned status = 0; status < 256; ++status) {
        // Only statuses 1 and 7 count as transient.
        EXPECT_EQ(isTransientError(static_cast<PacketStatus>(status)), status == 1 || status == 7) << status;
    }
}

TEST(ProtocolDefinitionsTest, TextEncoder)
{
    // Each character is shifted down by 0x20: 'A' 0x41 becomes 0x21, space becomes 0x00 and 'b'
    // 0x62 becomes 0x42.
    EXPECT_EQ(TextEncoder::encode(String("A b")), (std::vector<uint8_t>{0x21, 0x00, 0x42}));
    EXPECT_TRUE(TextEncoder::encode(String()).empty());
    EXPECT_EQ(TextEncoder::encode(String("~")), std::vector<uint8_t>{0x5E});
    EXPECT_TRUE(TextEncoder::isValid(String()));
    // Space through '~' are valid; tab, DEL and multi-byte UTF-8 are not.
    EXPECT_TRUE(TextEncoder::isValid(String(" Hello ~")));
    EXPECT_FALSE(TextEncoder::isValid(String("a\tb")));
    EXPECT_FALSE(TextEncoder::isValid(String("a\x7f")));
    EXPECT_FALSE(TextEncoder::isValid(String("caf\xc3\xa9")));

    char text[] = "A b";
    // The iterator overload encodes the characters in place.
    TextEncoder::encode(text, text + 3);
    EXPECT_EQ(text[0], 0x21);
    EXPECT_EQ(text[1], 0x00);
    EXPECT_EQ(text[2], 0x42);
}

TEST(ProtocolDefinitionsTest, Crc32Vectors)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t expected;
    };
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0x04}, 0x1DABE74Fu},
        {{0x00, 0x00, 0x00, 0x00}, 0xC704DD7Bu},
        {{}, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Crc32::compute(c.bytes.data(), c.bytes.size()), c.expected);
    }
    // Word by word equals CRC-32/MPEG-2 over the bytes with every group of four reversed; here
    // the reference is a plain bitwise MPEG-2 CRC written out in the test.
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // Reference: all-ones start, MSB-first polynomial 0x04C11DB7, each group of four bytes fed
    // highest index first, and no final xor.
    uint32_t reference = 0xFFFFFFFFu;
    for (size_t word = 0; word < data.size(); word += 4) {
        for (int k = 3; k >= 0; --k) {
            reference ^= uint32_t(data[word + k]) << 24;
            for (int bit = 0; bit < 8; ++bit) {
                reference = (reference & 0x80000000u) ? (reference << 1) ^ 0x04C11DB7u : reference << 1;
            }
        }
    }
    EXPECT_EQ(Crc32::compute(data.data(), data.size()), reference);
}
