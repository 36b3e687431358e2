// The display interface adapter bound to the shared test handler: the JSON operations, the typed
// writes and the typed subscriptions with their conversions, and a delivery that does not convert
// (dropped and logged while the commit carrying it goes on).

#include "DisplayTestSupport.h"

#include <LogLinesCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

using DisplayTestSupport::TestHandler;
using LogLinesTesting::LogLinesCapture;
using Morvex::HW::Json;
using Morvex::HW::Display::InterfaceAdapter;
using Morvex::Tools::Connection;
namespace HW = Morvex::HW;

// A delivered value as text: enumerations as their numbers, the rest as JSON.
template <typename T> std::string describe(const T &value)
{
    if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<T>>(value)));
    else if constexpr (HW::IsNumeric<T>::value)
        return std::to_string(value.getValue());
    else
        return Json(value).dump();
}

// What a typed subscription to T delivers for the property holding json.
template <typename T> std::vector<std::string> deliveries(const Json &json)
{
    TestHandler handler({{HW::ChassisdProperty<T>::c_name, json}});
    const InterfaceAdapter adapter(handler);
    std::vector<std::string> delivered;
    const Connection connection =
        adapter.onChangedOrInitial<T>([&](const T &value) { delivered.push_back(describe(value)); });
    return delivered;
}

TEST(DisplayInterfaceAdapterTest, TypedSubscriptionsConvertByKind)
{
    using Deliveries = std::function<std::vector<std::string>(const Json &)>;
    const struct {
        const char *what;
        Deliveries deliver;
        Json value;
        std::vector<std::string> expected;
    } cases[] = {
        // Enumerations: a number taken as an unsigned 8-bit value.
        {"input source", deliveries<HW::AudioInputSource>, 3, {"3"}},
        {"sound mode", deliveries<HW::SoundMode>, 2, {"2"}},
        {"indication", deliveries<HW::Indication>, 21, {"21"}},
        {"indication, 8 bits", deliveries<HW::Indication>, 257, {"1"}},
        {"bluetooth indication", deliveries<HW::BluetoothIndication>, 2, {"2"}},
        {"digital audio format", deliveries<HW::DigitalAudioFormat>, 6, {"6"}},
        {"display language", deliveries<HW::DisplayLanguage>, 1, {"1"}},
        {"subwoofer connection type", deliveries<HW::SubwooferConnectionType>, 2, {"2"}},
        // An enumeration of int width.
        {"power state", deliveries<HW::PowerState>, 2, {"2"}},
        {"power state, int", deliveries<HW::PowerState>, 258, {"258"}},
        // Two-valued settings: a boolean, or else a number.
        {"spatiora true", deliveries<HW::AudioSpatiora>, true, {"1"}},
        {"spatiora 1", deliveries<HW::AudioSpatiora>, 1, {"1"}},
        {"spatiora false", deliveries<HW::AudioSpatiora>, false, {"0"}},
        {"speaker pairing", deliveries<HW::SpeakerPairing>, true, {"1"}},
        {"pro logic", deliveries<HW::AudioDolbyProLogic2>, 0, {"0"}},
        {"mute", deliveries<HW::Mute>, true, {"1"}},
        // A numeric property, clamped into its range.
        {"volume", deliveries<HW::Volume>, 40, {"40"}},
        {"volume above", deliveries<HW::Volume>, 150, {"100"}},
        {"volume below", deliveries<HW::Volume>, -5, {"0"}},
        // Structures, through their JSON readers.
        {"equaliser",
         deliveries<HW::ThreeBandEqualizerValues>,
         Json::parse(R"({"lowGain":-3,"midGain":0,"highGain":12})"),
         {R"({"highGain":10,"lowGain":-3,"midGain":0})"}},
        {"external speakers",
         deliveries<HW::ExternalSpeakers>,
         Json::parse(R"({"subwoofer":true})"),
         {R"({"rearLeft":false,"rearRight":false,"subwoofer":true})"}},
        // Values that do not convert are not delivered.
        {"sound mode as text", deliveries<HW::SoundMode>, "night", {}},
        {"spatiora as text", deliveries<HW::AudioSpatiora>, "on", {}},
        {"volume as object", deliveries<HW::Volume>, Json::object(), {}},
        {"equaliser as number", deliveries<HW::ThreeBandEqualizerValues>, 3, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.deliver(c.value), c.expected) << c.what;
}

TEST(DisplayInterfaceAdapterTest, TypedWritesUseTheKeyAndJsonForm)
{
    TestHandler handler;
    const InterfaceAdapter adapter(handler);
    adapter.set(HW::SoundMode::Night);
    adapter.set(HW::AudioSpatiora::On);
    adapter.set(HW::AudioInputSource::Hdmi);
    adapter.set(HW::AudioSpatiora::Off);
    ASSERT_EQ(handler.requests.size(), 4u);
    EXPECT_EQ(handler.requests[0].first, "sound-mode");
    EXPECT_TRUE(handler.requests[0].second.is_number_integer());
    EXPECT_EQ(handler.requests[0].second, 2);
    EXPECT_EQ(handler.requests[1].first, "audio-spatiora");
    EXPECT_EQ(handler.requests[1].second, Json(true));
    EXPECT_EQ(handler.requests[2].first, "audio-input-source");
    EXPECT_EQ(handler.requests[2].second, 4);
    EXPECT_EQ(handler.requests[3].second, Json(false));
}

TEST(DisplayInterfaceAdapterTest, SubscriptionFollowsCommitsUntilTheConnectionGoes)
{
    TestHandler handler({{"sound-mode", 0}});
    const InterfaceAdapter adapter(handler);
    std::vector<HW::SoundMode> seen;
    Connection connection =
        adapter.onChangedOrInitial<HW::SoundMode>([&](const HW::SoundMode &mode) { seen.push_back(mode); });
    EXPECT_TRUE(connection.isConnected());
    handler.commit("sound-mode", 2);
    handler.commit("sound-mode", 2);
    handler.commit("sound-mode", 1);
    EXPECT_EQ(seen, (std::vector<HW::SoundMode>{HW::SoundMode::Pure, HW::SoundMode::Night, HW::SoundMode::Night,
                                                HW::SoundMode::Voice}));
    connection = Connection();
    handler.commit("sound-mode", 0);
    EXPECT_EQ(seen.size(), 4u);

    // A request reaches the handler; the value comes back only with the commit.
    adapter.set("sound-mode", 2);
    EXPECT_EQ(adapter.get("sound-mode"), 0);
    handler.commitRequests = true;
    adapter.set("sound-mode", 2);
    EXPECT_EQ(adapter.get("sound-mode"), 2);
    EXPECT_EQ(handler.requests.size(), 2u);
}

TEST(DisplayInterfaceAdapterTest, NameTheHandlerDoesNotRegister)
{
    TestHandler handler({{"volume", 30}});
    const InterfaceAdapter adapter(handler);
    EXPECT_TRUE(adapter.get("no-such-property").is_null());

    std::vector<Json> seen;
    const Connection connection =
        adapter.onChangedOrInitial("no-such-property", [&](const Json &value) { seen.push_back(value); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].is_null());
    EXPECT_FALSE(connection.isConnected());

    // Commands go through set like properties.
    adapter.set("test-tone", 3);
    ASSERT_EQ(handler.requests.size(), 1u);
    EXPECT_EQ(handler.requests[0].first, "test-tone");
    EXPECT_EQ(handler.requests[0].second, 3);

    // Typed, the null is dropped.
    LogLinesCapture log;
    int delivered = 0;
    const Connection typed = adapter.onChangedOrInitial<HW::SoundMode>([&](const HW::SoundMode &) { ++delivered; });
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(typed.isConnected());
    EXPECT_TRUE(log.containsText("Display::InterfaceAdapter: dropping value null of sound-mode"));
}

// A value another JSON type than the subscriber's arrives in the middle of a commit: the typed
// subscriber drops it, the subscribers after it still get it, and the value is stored.
TEST(DisplayInterfaceAdapterTest, DeliveryThatDoesNotConvertIsDroppedAndTheCommitGoesOn)
{
    TestHandler handler({{"sound-mode", 0}});
    const InterfaceAdapter adapter(handler);
    std::vector<Json> plain;
    // Subscribers are called newest first: the typed one comes before this one.
    const Connection first =
        adapter.onChangedOrInitial("sound-mode", [&](const Json &value) { plain.push_back(value); });
    std::vector<HW::SoundMode> typed;
    const Connection second =
        adapter.onChangedOrInitial<HW::SoundMode>([&](const HW::SoundMode &mode) { typed.push_back(mode); });

    LogLinesCapture log;
    EXPECT_NO_THROW(handler.commit("sound-mode", "night"));
    EXPECT_EQ(typed, (std::vector<HW::SoundMode>{HW::SoundMode::Pure}));
    EXPECT_EQ(plain, (std::vector<Json>{0, "night"}));
    EXPECT_EQ(adapter.get("sound-mode"), "night");
    EXPECT_TRUE(log.containsText(R"(Display::InterfaceAdapter: dropping value "night" of sound-mode)"));

    // Later values arrive as before.
    handler.commit("sound-mode", 1);
    EXPECT_EQ(typed.back(), HW::SoundMode::Voice);
}

TEST(DisplayInterfaceAdapterTest, CopiesAndEmptyAdapters)
{
    TestHandler handler({{"volume", 30}});
    InterfaceAdapter adapter(handler);
    // A copy of a non-const adapter is a copy, not an adapter bound to the adapter.
    InterfaceAdapter copy(adapter);
    InterfaceAdapter assigned;
    assigned = copy;
    EXPECT_EQ(assigned.get("volume"), 30);
    assigned.set("volume", 31);
    EXPECT_EQ(handler.requests.size(), 1u);

    const InterfaceAdapter empty;
    EXPECT_THROW(empty.get("volume"), std::bad_function_call);
    EXPECT_THROW(empty.set("volume", 1), std::bad_function_call);
    EXPECT_THROW(empty.onChangedOrInitial("volume", [](const Json &) {}), std::bad_function_call);

    // An empty typed callback fails when the first value arrives, which is at once.
    EXPECT_THROW(adapter.onChangedOrInitial<HW::Volume>(nullptr), std::bad_function_call);
}

} // namespace
