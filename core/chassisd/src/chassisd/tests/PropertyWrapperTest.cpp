// Requests by name and JSON value against the catalogue's rows, registered on a bare model for a
// hardware type: which values each kind takes, what its setter then receives, and that numbers are
// judged at full width (nothing wraps into range).

#include "PropertyTestSupport.h"

#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

using Morvex::HW::HardwareDataModel;
using Morvex::HW::Json;
using Morvex::HW::PropertyStatus;
using Morvex::Tools::ScopedHardwareType;

struct RequestCase {
    int type;
    const char *name;
    const char *value; // JSON text
    PropertyStatus status;
    const char *received; // JSON the setter got; nullptr when it must not run
};

constexpr PropertyStatus Ok = PropertyStatus::Ok;
constexpr PropertyStatus Unknown = PropertyStatus::UnknownProperty;
constexpr PropertyStatus ReadOnly = PropertyStatus::ReadOnly;
constexpr PropertyStatus Invalid = PropertyStatus::InvalidValue;

// Type 4: a balanceable stereo speaker; 16: a Q240-based soundbar; 27: the Q250-based soundbar.
const RequestCase c_requests[] = {
    // Numbers: a fraction is cut, a boolean counts 0 or 1, the range is checked before narrowing.
    {4, "volume", "42", Ok, "42"},
    {4, "volume", "42.9", Ok, "42"},
    {4, "volume", "true", Ok, "1"},
    {4, "volume", "0", Ok, "0"},
    {4, "volume", "100", Ok, "100"},
    {4, "volume", "\"42\"", Invalid, nullptr},
    {4, "volume", "101", Invalid, nullptr},
    {4, "volume", "-1", Invalid, nullptr},
    {4, "volume", "100.5", Ok, "100"},
    {4, "volume", "1e300", Invalid, nullptr},
    {4, "volume", "-1e300", Invalid, nullptr},
    {4, "volume", "4294967338", Invalid, nullptr}, // 2^32 + 42
    {4, "volume", "18446744073709551615", Invalid, nullptr},
    {4, "volume", "null", Invalid, nullptr},
    {4, "volume", "[42]", Invalid, nullptr},
    {4, "volume", "{\"volume\":42}", Invalid, nullptr},
    {4, "balance", "-100", Ok, "-100"},
    {4, "balance", "100", Ok, "100"},
    {4, "balance", "-101", Invalid, nullptr},
    {4, "sample-rate", "44100", Ok, "44100"},
    {4, "sample-rate", "44101", Invalid, nullptr},      // in range, not supported
    {4, "sample-rate", "4295011396", Invalid, nullptr}, // 2^32 + 44100
    {4, "sample-rate", "-1", Invalid, nullptr},
    // Counted enumerations: no boolean, nothing at or above the count, 256 is not 0.
    {4, "indication", "22", Ok, "22"},
    {4, "indication", "2.5", Ok, "2"},
    {4, "indication", "23", Invalid, nullptr},
    {4, "indication", "256", Invalid, nullptr},
    {4, "indication", "-1", Invalid, nullptr},
    {4, "indication", "true", Invalid, nullptr},
    {4, "channel-configuration", "0", Ok, "0"},
    {4, "channel-configuration", "5", Invalid, nullptr},
    {4, "channel-configuration", "256", Invalid, nullptr},
    {27, "auto-on-aux", "5", Ok, "5"},
    {27, "auto-on-aux", "6", Invalid, nullptr},
    {27, "audio-input-source", "4", Ok, "4"},
    {16, "audio-input-source", "4", Invalid, nullptr}, // no hdmi on a Q240-based soundbar
    {16, "audio-input-source", "3", Ok, "3"},
    {16, "audio-input-source", "259", Invalid, nullptr},
    // Tabled enumerations: the keys of the name table.
    {4, "power-state", "0", Ok, "0"},
    {4, "power-state", "1", Ok, "1"},
    {4, "power-state", "2", Ok, "2"},
    {4, "power-state", "3", Invalid, nullptr},
    {4, "power-state", "-1", Invalid, nullptr},
    {4, "power-state", "\"active\"", Invalid, nullptr},
    {4, "power-state", "true", Invalid, nullptr},
    {4, "power-state", "4294967298", Invalid, nullptr}, // 2^32 + 2
    {27, "display-language", "1", Ok, "1"},
    {27, "display-language", "2", Invalid, nullptr},
    {27, "display-test-pattern", "0", Ok, "0"},
    {27, "display-test-pattern", "1", Invalid, nullptr},
    // The power button: 0 or 1, and only what the platform does.
    {27, "power-button-mode", "0", Ok, "0"},
    {27, "power-button-mode", "-1", Invalid, nullptr},
    {27, "power-button-mode", "2", Invalid, nullptr},
    {27, "power-button-mode", "false", Invalid, nullptr},
    // Two-valued settings: booleans, 0 and 1; 65537 does not mute.
    {4, "mute", "true", Ok, "true"},
    {4, "mute", "false", Ok, "false"},
    {4, "mute", "1", Ok, "true"},
    {4, "mute", "0", Ok, "false"},
    {4, "mute", "2", Invalid, nullptr},
    {4, "mute", "65537", Invalid, nullptr},
    {4, "mute", "256", Invalid, nullptr},
    {4, "mute", "\"on\"", Invalid, nullptr},
    {27, "cec", "false", Ok, "false"},
    {27, "cec", "-1", Invalid, nullptr},
    // The equaliser: three numbers, each clamped at full width.
    {4, "three-band-equalizer", R"({"lowGain":20,"midGain":-3,"highGain":0})", Ok,
     R"({"lowGain":10,"midGain":-3,"highGain":0})"},
    {4, "three-band-equalizer", R"({"lowGain":200,"midGain":-200,"highGain":1e300})", Ok,
     R"({"lowGain":10,"midGain":-10,"highGain":10})"},
    {4, "three-band-equalizer", R"({"lowGain":1,"highGain":0})", Invalid, nullptr},
    {4, "three-band-equalizer", R"({"lowGain":"1","midGain":0,"highGain":0})", Invalid, nullptr},
    {4, "three-band-equalizer", R"({"lowGain":true,"midGain":0,"highGain":0})", Invalid, nullptr},
    {4, "three-band-equalizer", "5", Invalid, nullptr},
    // Numbers with a supported-value test.
    {27, "subwoofer-phase", "0", Ok, "0"},
    {27, "subwoofer-phase", "180", Ok, "180"},
    {27, "subwoofer-phase", "90", Invalid, nullptr},
    {27, "rears-distance-left", "3", Ok, "3"},
    {27, "rears-distance-left", "2", Invalid, nullptr},
    // Read-only rows answer 2 before the value is looked at.
    {4, "hardware-id", "4", ReadOnly, nullptr},
    {4, "hardware-id", "\"x\"", ReadOnly, nullptr},
    {27, "external-speakers", "{}", ReadOnly, nullptr},
    {27, "audio-format-digital-in", "0", ReadOnly, nullptr},
    {27, "audio-dolby-pro-logic2", "true", ReadOnly, nullptr},
    // Names the platform does not have.
    {4, "no-such-property", "1", Unknown, nullptr},
    {27, "balance", "0", Unknown, nullptr},
    {4, "night-mode", "true", Unknown, nullptr},
};

TEST(PropertyRequestTest, StatusAndWhatTheSetterReceives)
{
    for (const RequestCase &request : c_requests) {
        SCOPED_TRACE(testing::Message() << "type " << request.type << ", " << request.name << " = " << request.value);
        ScopedHardwareType scoped(static_cast<Platform>(request.type));
        HardwareDataModel model("", std::chrono::milliseconds(10));
        PropertyTestSupport::AllRows rows(model);
        const Json before = model.getProperty(request.name);

        EXPECT_EQ(model.handleSetProperty(request.name, Json::parse(request.value)), request.status);

        const auto received = rows.received.find(request.name);
        if (request.received) {
            ASSERT_NE(received, rows.received.end());
            EXPECT_EQ(received->second, Json::parse(request.received));
        } else {
            EXPECT_EQ(received, rows.received.end()) << received->second.dump();
        }
        // A request never changes the stored value.
        EXPECT_EQ(model.getProperty(request.name), before);
    }
}

// The checks of the read-only rows, as commits reach them.
TEST(PropertyCommitCheckTest, ReadOnlyRowsTakeCommitsTheirCheckAccepts)
{
    ScopedHardwareType scoped(static_cast<Platform>(27));
    HardwareDataModel model("", std::chrono::milliseconds(10));
    PropertyTestSupport::AllRows rows(model);

    EXPECT_EQ(model.commitValue("external-speakers", Json::object()), Ok);
    EXPECT_EQ(model.getProperty("external-speakers"), Json::object());
    EXPECT_EQ(model.commitValue("external-speakers", Json::parse(R"({"subwoofer":1})")), Invalid);
    EXPECT_EQ(model.commitValue("external-speakers", Json::parse(R"({"subwoofer":true,"other":5})")), Ok);
    EXPECT_EQ(model.setProperty(Morvex::HW::HardwareId(27)), Ok);
    EXPECT_EQ(model.getProperty("hardware-id"), 27);
    EXPECT_EQ(model.commitValue("hardware-id", true), Invalid);
    EXPECT_EQ(model.commitValue("hardware-id", 28), Invalid);
    EXPECT_EQ(model.setProperty("audio-format-digital-in", Morvex::HW::DigitalAudioFormat::Pcm), Ok);
    EXPECT_EQ(model.getProperty("audio-format-digital-in"), 1);
}

} // namespace
