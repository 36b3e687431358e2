// The catalogue's rows registered through the typed traits on a bare model, per hardware type:
// which names a platform gets, their defaults, flags and read-only rows, and the supported-value
// tests where they differ between platforms.

#include "PropertyTestSupport.h"
#include "Q240SoundbarHardwareHandler.h"
#include "Q250SoundbarHardwareHandler.h"

#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using Morvex::HW::HardwareDataModel;
using Morvex::HW::Json;
using Morvex::HW::PropertyCatalogue;
using Morvex::HW::PropertyStatus;
using Morvex::Tools::ScopedHardwareType;
using PropertyTestSupport::AllRows;
using PropertyTestSupport::RecordingSettingsLink;
namespace PropertyFlag = Morvex::HW::PropertyFlag;

std::vector<std::string> namesOf(const char *list)
{
    std::vector<std::string> names;
    std::string text(list);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(' ', start);
        names.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return names;
}

TEST(PropertyCatalogueTest, FortyEightRowsInHandlerOrder)
{
    EXPECT_EQ(std::tuple_size_v<PropertyCatalogue::CommonRows>, 17u);
    EXPECT_EQ(std::tuple_size_v<PropertyCatalogue::McuRows>, 2u);
    EXPECT_EQ(std::tuple_size_v<PropertyCatalogue::SoundbarRows>, 4u);
    EXPECT_EQ(std::tuple_size_v<PropertyCatalogue::Q240SoundbarRows>, 3u);
    EXPECT_EQ(std::tuple_size_v<PropertyCatalogue::Q250SoundbarRows>, 22u);
}

// What a few platforms register, in order, with their defaults.
TEST(PropertyCatalogueTest, NamesAndDefaultsPerPlatform)
{
    struct Case {
        int type;
        const char *names;
        const char *defaults; // the persisted document after registration
    } const cases[] = {
        // The development computer.
        {0, "hardware-id power-state hidden-mute indication led-brightness power-button-mode volume mute",
         R"({"__version":1,"led-brightness":100,"power-button-mode":0,"volume":80})"},
        // A media host: no audio of its own.
        {5, "hardware-id power-state indication led-brightness power-button-mode",
         R"({"__version":1,"led-brightness":100,"power-button-mode":0})"},
        // A Q240-based soundbar: common, microcontroller, soundbar and Q240 rows.
        {16,
         "hardware-id power-state auto-standby-delay hidden-mute indication led-brightness power-button-mode volume "
         "mute three-band-equalizer sample-rate audio-format-digital-in audio-input-source "
         "subwoofer-volume-adjustment subwoofer-crossover-freq external-speakers audio-mode night-mode tv-source",
         R"({"__version":1,"audio-input-source":3,"auto-standby-delay":900,"led-brightness":100,)"
         R"("night-mode":false,"power-button-mode":0,"subwoofer-crossover-freq":140,)"
         R"("subwoofer-volume-adjustment":0,"three-band-equalizer":{"highGain":0,"lowGain":0,"midGain":0},)"
         R"("tv-source":1,"volume":50})"},
        // Type 21: stereo widening on by default.
        {21,
         "hardware-id power-state auto-standby-delay hidden-mute indication led-brightness power-button-mode volume "
         "mute three-band-equalizer sample-rate stereo-widening bluetooth-indication",
         R"({"__version":1,"auto-standby-delay":300,"led-brightness":60,"power-button-mode":0,)"
         R"("stereo-widening":true,"three-band-equalizer":{"highGain":0,"lowGain":0,"midGain":0},"volume":40})"},
        // The Q250-based soundbar.
        {27,
         "hardware-id power-state auto-standby-delay hidden-mute indication led-brightness power-button-mode volume "
         "mute three-band-equalizer sample-rate bluetooth-indication audio-format-digital-in audio-input-source "
         "subwoofer-volume-adjustment external-speakers audio-dynamic-range-control audio-spatiora lip-sync "
         "rears-distance-left rears-distance-right rears-level-left rears-level-right rears-stereo-upmix "
         "soundbar-distance sound-mode speaker-pairing subwoofer-connection-type subwoofer-distance subwoofer-phase "
         "display-test-pattern cec display-max-brightness display-min-brightness display-language auto-on-aux "
         "auto-on-opt audio-dolby-pro-logic2",
         R"({"__version":1,"audio-dynamic-range-control":true,"audio-input-source":0,"audio-spatiora":false,)"
         R"("auto-on-aux":3,"auto-on-opt":true,"auto-standby-delay":900,"cec":true,"display-language":0,)"
         R"("display-max-brightness":60,"display-min-brightness":20,"led-brightness":60,"lip-sync":0,)"
         R"("power-button-mode":0,"rears-distance-left":20,"rears-distance-right":20,"rears-level-left":0,)"
         R"("rears-level-right":0,"rears-stereo-upmix":true,"sound-mode":0,"soundbar-distance":30,)"
         R"("subwoofer-connection-type":0,"subwoofer-distance":30,"subwoofer-phase":0,)"
         R"("subwoofer-volume-adjustment":0,"three-band-equalizer":{"highGain":0,"lowGain":0,"midGain":0},)"
         R"("volume":40})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        ScopedHardwareType scoped(static_cast<Platform>(c.type));
        HardwareDataModel model("", std::chrono::milliseconds(10));
        AllRows rows(model);
        EXPECT_EQ(rows.registered, namesOf(c.names));
        EXPECT_EQ(model.getPersistedValues(), Json::parse(c.defaults));
        EXPECT_EQ(model.getProperty("hardware-id"), c.type);
    }
}

// On every platform: flags decide persistence and offers, read-only rows answer 2, and every
// default passes its own check (else the first commit of the default would be refused).
TEST(PropertyCatalogueTest, FlagsReadOnlyRowsAndDefaultsOnEveryPlatform)
{
    RecordingSettingsLink &link = RecordingSettingsLink::install();
    for (int type = 0; type <= 27; ++type) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        ScopedHardwareType scoped(static_cast<Platform>(type));
        link.offers.clear();
        HardwareDataModel model("", std::chrono::milliseconds(10));
        AllRows rows(model);
        for (const std::string &name : rows.registered) {
            SCOPED_TRACE(name);
            const unsigned flags = rows.flags[name];
            const auto *property = model.findProperty(name);
            ASSERT_NE(property, nullptr);
            EXPECT_EQ(model.getPersistedValues().contains(name), !(flags & PropertyFlag::Volatile));
            EXPECT_EQ(link.offers.count(name), (flags & PropertyFlag::DeviceSetting) ? 1u : 0u);
            EXPECT_EQ(property->settingConnection.isConnected(), (flags & PropertyFlag::DeviceSetting) != 0);
            EXPECT_EQ(property->isReadOnly(), rows.readOnly[name]);
            if (rows.readOnly[name]) {
                EXPECT_EQ(model.handleSetProperty(name, property->getValue()), PropertyStatus::ReadOnly);
            }
            if (name == "power-button-mode" && !Morvex::Tools::Hardware::isStandbySupported())
                continue; // its default, standby, is a mode these platforms do not have
            EXPECT_TRUE(property->isValid(property->getValue())) << property->getValue().dump();
        }
    }
    RecordingSettingsLink::uninstall();
}

TEST(PropertyCatalogueTest, FixedFlagsOfSomeRows)
{
    ScopedHardwareType scoped(static_cast<Platform>(27));
    HardwareDataModel model("", std::chrono::milliseconds(10));
    AllRows rows(model);
    // Neither persisted nor offered.
    EXPECT_EQ(rows.flags["speaker-pairing"], PropertyFlag::Volatile);
    EXPECT_EQ(rows.flags["display-test-pattern"], PropertyFlag::Volatile);
    // Offered, not persisted.
    EXPECT_EQ(rows.flags["hardware-id"], PropertyFlag::Volatile | PropertyFlag::DeviceSetting);
    EXPECT_EQ(rows.flags["external-speakers"], PropertyFlag::Volatile | PropertyFlag::DeviceSetting);
    // Persisted, not offered.
    EXPECT_EQ(rows.flags["volume"], 0u);
    EXPECT_EQ(rows.flags["three-band-equalizer"], 0u);
    EXPECT_EQ(rows.flags["cec"], PropertyFlag::DeviceSetting);
}

TEST(PropertyCatalogueTest, ASecondRegistrationOfATypeIsRefused)
{
    ScopedHardwareType scoped(static_cast<Platform>(4));
    HardwareDataModel model("", std::chrono::milliseconds(10));
    EXPECT_TRUE(PropertyCatalogue::add<Morvex::HW::Volume>(model, [](const Morvex::HW::Volume &) {}));
    EXPECT_FALSE(PropertyCatalogue::add<Morvex::HW::Volume>(model, [](const Morvex::HW::Volume &) {}));
    // Where the platform lacks the row nothing is registered.
    EXPECT_FALSE(PropertyCatalogue::add<Morvex::HW::NightMode>(model, [](const Morvex::HW::NightMode &) {}));
    EXPECT_EQ(model.findProperty("night-mode"), nullptr);
    // A default and flags of the caller's.
    EXPECT_TRUE(PropertyCatalogue::add<Morvex::HW::Balance>(
        model, [](const Morvex::HW::Balance &) {}, Morvex::HW::Balance(-5), PropertyFlag::Volatile));
    EXPECT_EQ(model.getProperty("balance"), -5);
    EXPECT_FALSE(model.getPersistedValues().contains("balance"));
}

TEST(PropertyCatalogueTest, RowsThePlatformLacksStayOutOfTheValuesFile)
{
    ScopedHardwareType scoped(static_cast<Platform>(16)); // not balanceable
    HardwareDataModel model("", std::chrono::milliseconds(10));
    AllRows rows(model);
    model.loadInitialValues(Json::parse(R"({"__version":1,"balance":10,"volume":12})"));
    EXPECT_EQ(model.handleSetProperty("balance", 0), PropertyStatus::UnknownProperty);
    EXPECT_FALSE(model.getPersistedValues().contains("balance"));
    EXPECT_EQ(model.getPersistedValues()["volume"], 12);
}

// The start-up apply lists name catalogue rows by type, so a name that is no property cannot be
// listed. What a platform does not register is skipped there; but a row that no platform of its
// handler class registers would be skipped everywhere, without a word: each list's every row is
// registered on at least one platform the class serves (the factory's choice).
TEST(PropertyCatalogueTest, EveryRowOfTheStartUpApplyListsIsRegisteredWhereItsHandlerRuns)
{
    using namespace Morvex::HW;
    using Hardware = Morvex::Tools::Hardware;
    using Names = std::vector<const char *>;
    struct Case {
        const char *list;
        Names names;
        std::function<bool()> serves; // on the hardware type in force
    };
    const auto soundbar = [] { return Hardware::isQ250basedSoundbar() || Hardware::isQ240basedSoundbar(); };
    const Case cases[] = {
        {"common", PropertyCatalogue::namesOf<HardwareHandler::AppliedAtStart>(), [] { return true; }},
        {"soundbar", PropertyCatalogue::namesOf<MCU::SoundbarHardwareHandler::AppliedAtStart>(), soundbar},
        {"Q240 before", PropertyCatalogue::namesOf<MCU::Q240SoundbarHardwareHandler::AppliedBeforeBase>(),
         [] { return Hardware::isQ240basedSoundbar(); }},
        {"Q240", PropertyCatalogue::namesOf<MCU::Q240SoundbarHardwareHandler::AppliedAtStart>(),
         [] { return Hardware::isQ240basedSoundbar(); }},
        {"Q250", PropertyCatalogue::namesOf<MCU::Q250SoundbarHardwareHandler::AppliedAtStart>(),
         [] { return Hardware::isQ250basedSoundbar(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_FALSE(c.names.empty());
        std::map<std::string, int> platforms;
        for (int type = 0; type <= 27; ++type) {
            ScopedHardwareType scoped(static_cast<Platform>(type));
            if (!c.serves())
                continue;
            HardwareDataModel model("", std::chrono::milliseconds(10));
            AllRows rows(model);
            for (const char *name : c.names)
                platforms[name] += model.findProperty(name) != nullptr;
        }
        for (const char *name : c.names)
            EXPECT_GT(platforms[name], 0) << name << " is registered on no platform of the " << c.list << " list";
    }
}

} // namespace
