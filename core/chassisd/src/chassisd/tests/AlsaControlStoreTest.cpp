// The control store: the per-platform tables, switching between mock and real controls with the
// apply-values callback, and the migration of the old values file (in a sandbox, whose /var is
// the test's own).
// ctest: sandbox

#include "AlsaTestSupport.h"

#include "alsa/AlsaControlStore.h"
#include "alsa/BalanceControl.h"
#include "alsa/BalanceableVolumeAlsaControl.h"
#include "alsa/BooleanAlsaControl.h"
#include "alsa/BytesAlsaControl.h"
#include "alsa/EnumAlsaControl.h"
#include "alsa/MasterPlaybackSwitchControl.h"
#include "alsa/MasterPlaybackVolumeControl.h"
#include "alsa/MockAlsaControl.h"

#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

using namespace Morvex;
using AlsaTestSupport::Announcements;
using AlsaTestSupport::TestSoundCard;
using LogLinesTesting::LogLinesCapture;
using Tools::String;

namespace
{

// The path the store reports as its values file and migrates from; the tests create and delete it
// directly.
const std::string c_oldFile = "/var/alsa/alsa-controls.conf";

// The elements each hardware type's table makes, with the class each must end up as ("" for
// the types without ALSA controls).
const std::map<int, std::map<std::string, std::string>> &tables()
{
    static const std::map<std::string, std::string> a = {{"Master Playback Volume", "MasterPlaybackVolumeControl"}};
    static const std::map<std::string, std::string> b = {{"Master Playback Switch", "MasterPlaybackSwitchControl"}};
    static const std::map<std::string, std::string> c = {{"Master Playback Balance", "BalanceControl"}};
    static const std::map<std::string, std::string> ramps = {{"Soft Ramp Switch", "BooleanAlsaControl"},
                                                             {"Zero Cross Switch", "BooleanAlsaControl"}};
    // std::map::insert keeps an existing key, so if two parts name the same element, the class
    // from the earlier part stays.
    auto join = [](std::initializer_list<std::map<std::string, std::string>> parts) {
        std::map<std::string, std::string> all;
        for (const auto &part : parts) {
            all.insert(part.begin(), part.end());
        }
        return all;
    };
    // A type missing from this map is expected to get no control set at all. Type 13's table is
    // written out whole because it shares none of a, b or c.
    static const std::map<int, std::map<std::string, std::string>> all = {
        {0, join({a, b, c})},
        {3, join({a, b, ramps})},
        {4, join({a, b, c, ramps})},
        {6, join({a, b, c, ramps})},
        {7, join({a, b, c})},
        {8, join({{{"Master Volume", "MasterPlaybackVolumeControl"}, {"Master Switch", "MasterPlaybackSwitchControl"}},
                  ramps})},
        {9, join({a, b})},
        {20, join({a, b})},
        {10, join({a,
                   b,
                   c,
                   {{"Channel 1/2 Playback Volume", "BalanceableVolumeAlsaControl"},
                    {"Channel 3/4 Playback Volume", "BalanceableVolumeAlsaControl"}}})},
        {11, join({a,
                   b,
                   {{"Channel 1/2 Playback Volume", "IntegerAlsaControl"},
                    {"Channel 3/4 Playback Volume", "IntegerAlsaControl"},
                    {"Channel 5/6 Playback Volume", "IntegerAlsaControl"},
                    {"Nx2-1 StMuxSwSlew1coeffname", "BytesAlsaControl"}}})},
        {12, join({a,
                   b,
                   c,
                   {{"Channel 1/2 Playback Volume", "BalanceableVolumeAlsaControl"},
                    {"Passive mode", "BooleanAlsaControl"}}})},
        {13,
         {{"Master Volume", "MasterPlaybackVolumeControl"},
          {"Master Switch", "MasterPlaybackSwitchControl"},
          {"Ch1 Volume", "IntegerAlsaControl"},
          {"Ch2 Volume", "IntegerAlsaControl"},
          {"Automode GC", "EnumAlsaControl"}}},
        {14, join({a, b, c, {{"Channel 1/2 Playback Volume", "BalanceableVolumeAlsaControl"}}})},
        {18, join({a,
                   b,
                   c,
                   {{"Channel 1/2 Playback Volume", "BalanceableVolumeAlsaControl"},
                    {"Channel 3/4 Playback Volume", "BalanceableVolumeAlsaControl"}}})},
    };
    return all;
}

// The most derived class of a control, by name.
std::string classOf(const std::shared_ptr<AlsaControl> &control)
{
    // The first cast that succeeds names the control, so a class must be tested before any class
    // derived from it. In mock mode every control is a mock, which is why the mock is tested
    // first.
    if (std::dynamic_pointer_cast<MockAlsaControl>(control)) {
        return "MockAlsaControl";
    }
    if (std::dynamic_pointer_cast<MasterPlaybackVolumeControl>(control)) {
        return "MasterPlaybackVolumeControl";
    }
    if (std::dynamic_pointer_cast<BalanceableVolumeAlsaControl>(control)) {
        return "BalanceableVolumeAlsaControl";
    }
    if (std::dynamic_pointer_cast<BalanceControl>(control)) {
        return "BalanceControl";
    }
    if (std::dynamic_pointer_cast<IntegerAlsaControl>(control)) {
        return "IntegerAlsaControl";
    }
    if (std::dynamic_pointer_cast<MasterPlaybackSwitchControl>(control)) {
        return "MasterPlaybackSwitchControl";
    }
    if (std::dynamic_pointer_cast<BytesAlsaControl>(control)) {
        return "BytesAlsaControl";
    }
    if (std::dynamic_pointer_cast<BooleanAlsaControl>(control)) {
        return "BooleanAlsaControl";
    }
    if (std::dynamic_pointer_cast<EnumAlsaControl>(control)) {
        return "EnumAlsaControl";
    }
    // A class none of these casts recognises fails any comparison against the tables.
    return "?";
}

class Store : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AlsaTestSupport::enterPrivateIpcNamespace();
        // Every test starts from platform 0's mocked table, whatever state an earlier test left in
        // the store.
        store().recreateMockedControlsForPlatform(static_cast<Platform>(0));
        store().setApplyControlValuesCallback([this] { ++applied; });
        // Records each announcement as element and value; every announcement in these tests must
        // name the default device.
        m_connection = store().connect([this](const String &device, const String &element, const String &value) {
            EXPECT_EQ(device, "default");
            announced.add(element, value);
        });
    }
    // The store is reached through get() and is not owned by the fixture, so the callback
    // capturing this is removed before the fixture goes away.
    void TearDown() override { store().setApplyControlValuesCallback(nullptr); }

    static AlsaControlStore &store() { return AlsaControlStore::get(); }
    // The default device's control set; null where the platform's table has none.
    static std::shared_ptr<AlsaControls> set() { return store().getControls("default"); }

    static void writeOldFile(const std::string &text)
    {
        // The directory is created first because the output stream does not create missing
        // directories.
        g_mkdir_with_parents("/var/alsa", 0755);
        std::ofstream(c_oldFile) << text;
    }
    static bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

    // Tests assign the hardware type and then recreate the controls for the same type, so the two
    // agree.
    Tools::ScopedHardwareType hardware{static_cast<Platform>(0)};
    TestSoundCard card;
    Announcements announced;
    int applied = 0;

private:
    Tools::Connection m_connection;
};

TEST_F(Store, TablesOfEveryHardwareType)
{
    // Walks every type index up to 28, including those that have no table.
    for (int type = 0; type <= 28; ++type) {
        SCOPED_TRACE(type);
        // A fresh capture for each type, so the log counts below cover only this type's
        // recreation.
        LogLinesCapture log;
        hardware = static_cast<Platform>(type);
        store().recreateMockedControlsForPlatform(static_cast<Platform>(type));
        const auto found = tables().find(type);
        if (found == tables().end()) {
            EXPECT_EQ(set(), nullptr);
            // These types also log the generation error, so they may produce more than one line.
            const bool secondGen = type == 16 || type == 17 || type == 25 || type == 26;
            const bool thirdGen = type == 19 || (type >= 21 && type <= 24) || type == 27;
            EXPECT_EQ(log.contains("error AlsaControlStore: trying to create real ALSA controls for 2nd-gen Soundbar / "
                                   "Soundbase"),
                      secondGen);
            EXPECT_EQ(log.contains("error AlsaControlStore: trying to create real ALSA controls for 3rd-gen hardware"),
                      thirdGen);
            EXPECT_TRUE(secondGen || thirdGen || log.lines().size() == 1u) << "only the missing set is logged";
            EXPECT_TRUE(log.contains("error AlsaControlStore: there are no parameters for device default on this "
                                     "platform."));
            // Without a set, asking for a control returns null instead of a mock.
            EXPECT_EQ(store().provideControl("default", "Master Playback Volume"), nullptr);
            continue;
        }
        ASSERT_TRUE(set());
        std::set<std::string> names;
        for (const auto &entry : set()->getControlMap()) {
            names.insert(entry.first);
            // After recreation the store is in mock mode, so every element is a mock whatever
            // class its table names.
            EXPECT_EQ(classOf(entry.second), "MockAlsaControl");
        }
        std::set<std::string> expected;
        for (const auto &row : found->second) {
            expected.insert(row.first);
        }
        // The names must match exactly: no missing element and no extra one.
        EXPECT_EQ(names, expected);
    }
}

TEST_F(Store, RealTablesThroughTheTestCard)
{
    for (const auto &table : tables()) {
        SCOPED_TRACE(table.first);
        hardware = static_cast<Platform>(table.first);
        store().recreateMockedControlsForPlatform(static_cast<Platform>(table.first));
        // Switching to real controls builds each element against the test card, so each one gets
        // the class its table gives.
        store().disableMockedControls();
        ASSERT_TRUE(set());
        EXPECT_FALSE(set()->isMocked());
        for (const auto &row : table.second) {
            auto control = set()->getControlMap().at(row.first);
            EXPECT_EQ(classOf(control), row.second) << row.first;
        }
        // The persist flag of every row in the store's own table must reach its control.
        for (const auto &row : AlsaControlStore::getControlTable(static_cast<Platform>(table.first))) {
            EXPECT_EQ(set()->getControlMap().at(row.element)->getShouldPersist(), row.persist) << row.element;
        }
    }
    // What the defaults of two tables wrote to the card.
    hardware = static_cast<Platform>(10);
    // Recreating and then disabling the mocks writes the table's default values to the card
    // through the real controls.
    store().recreateMockedControlsForPlatform(static_cast<Platform>(10));
    store().disableMockedControls();
    EXPECT_EQ(TestSoundCard::amixerValues("Channel 1/2 Playback Volume"), "88,88");   // -16 dB of -60..0
    EXPECT_EQ(TestSoundCard::amixerValues("Channel 3/4 Playback Volume"), "207,207"); // -24 dB of -127.5..0
    hardware = static_cast<Platform>(13);
    store().recreateMockedControlsForPlatform(static_cast<Platform>(13));
    store().disableMockedControls();
    EXPECT_EQ(TestSoundCard::amixerValues("Ch1 Volume"), "72");  // 6 dB of -40..24
    EXPECT_EQ(TestSoundCard::amixerValues("Ch2 Volume"), "100"); // 20.5 dB, above 0
    EXPECT_EQ(TestSoundCard::amixerValues("Automode GC"), "0");
}

TEST_F(Store, MockedChannelVolumesAnnounceTheirDefaultsOnceAllExist)
{
    hardware = static_cast<Platform>(10);
    // Zero means no announcement yet; the first announcement records how many controls the set
    // held at that moment.
    size_t controlsAtFirstAnnouncement = 0;
    auto first = store().connect([&](const String &, const String &, const String &) {
        if (controlsAtFirstAnnouncement == 0) {
            controlsAtFirstAnnouncement = set()->getControlMap().size();
        }
    });
    // Drops the announcements SetUp caused, so only those from this recreation are counted.
    announced.seen.clear();
    store().recreateMockedControlsForPlatform(static_cast<Platform>(10));
    // Platform 10's table has five elements (a, b, c and two channel volumes), so no announcement
    // happens before every control exists.
    EXPECT_EQ(controlsAtFirstAnnouncement, 5u);
    // Only the two channel volumes announce their defaults; the master controls announce nothing
    // on recreation.
    EXPECT_EQ(announced.seen, (std::vector<std::pair<std::string, std::string>>{
                                  {"Channel 1/2 Playback Volume", "-16"}, {"Channel 3/4 Playback Volume", "-24"}}));
}

TEST_F(Store, SwitchingCallsTheApplyCallbackOncePerChange)
{
    EXPECT_EQ(store().getState(), AlsaControlStore::Mocked);
    store().disableMockedControls();
    // A second disable while already real changes nothing, so the callback count stays at 1.
    store().disableMockedControls();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(store().getState(), AlsaControlStore::Real);
    EXPECT_EQ(classOf(set()->getControlMap().at("Master Playback Volume")), "MasterPlaybackVolumeControl");
    // Real controls hold an open device handle, which mock mode lacks.
    EXPECT_NE(set()->getHandle(), nullptr);

    store().enableMockedControls();
    // Enabling twice likewise calls back only once, bringing the count to 2.
    store().enableMockedControls();
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(store().getState(), AlsaControlStore::Mocked);
    EXPECT_EQ(classOf(set()->getControlMap().at("Master Playback Volume")), "MockAlsaControl");

    store().recreateMockedControlsForPlatform(static_cast<Platform>(0));
    EXPECT_EQ(applied, 3) << "recreating always calls back";

    // Values written through the store come back as (device, element, value).
    store().provideControl("default", "Master Playback Switch")->setStringValue("0");
    EXPECT_EQ(announced.last("Master Playback Switch"), "0");
    // With the callback removed, applying the values must still run without calling anything.
    store().setApplyControlValuesCallback(nullptr);
    store().applyControlValues();
}

TEST_F(Store, DeviceThatCannotBeOpened)
{
    // With no ALSA configuration, opening the device fails.
    g_setenv("ALSA_CONFIG_PATH", "/nonexistent/asound.conf", TRUE);
    EXPECT_THROW(store().disableMockedControls(), std::invalid_argument);
    // The state already reads Real after the throw, yet the callback was not called and no set is
    // left.
    EXPECT_EQ(store().getState(), AlsaControlStore::Real);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(set(), nullptr);
}

TEST_F(Store, MockVariableEvenEmptyOpensNoDevice)
{
    // A device open would fail: there is no ALSA configuration at all.
    g_setenv("ALSA_CONFIG_PATH", "/nonexistent/asound.conf", TRUE);
    // The variable's presence alone selects mock controls; an empty value works too.
    g_setenv("SONAVERA_MOCK_ALSA", "", TRUE);
    store().disableMockedControls();
    EXPECT_EQ(store().getState(), AlsaControlStore::Real);
    EXPECT_EQ(applied, 1);
    // The store reports Real while the set itself is mocked and has no handle.
    EXPECT_TRUE(set()->isMocked());
    EXPECT_EQ(set()->getHandle(), nullptr);
    EXPECT_EQ(classOf(set()->getControlMap().at("Master Playback Volume")), "MockAlsaControl");
    // An element that is in no table is still provided as a mock that reads "0".
    EXPECT_EQ(store().provideControl("default", "Anything")->getStringValue(), "0");
    // Removed so the variable does not carry into later tests.
    g_unsetenv("SONAVERA_MOCK_ALSA");
}

TEST_F(Store, MigrationOfTheOldValuesFile)
{
    // Platform 4's table holds a, b, c and the two ramp switches.
    hardware = static_cast<Platform>(4);
    store().recreateMockedControlsForPlatform(static_cast<Platform>(4));
    store().disableMockedControls();
    // Ensures the store migrates from the same path the test writes to.
    ASSERT_EQ(AlsaControlStore::getControlValuesFile(), c_oldFile);
    std::ifstream fixture(AlsaTestSupport::env("SONAVERA_SOURCE_DIR") +
                          "/core/chassisd/src/chassisd/tests/fixtures/alsa-controls.conf");
    // The iterator pair reads the fixture whole, whitespace included, into the old file.
    writeOldFile(std::string(std::istreambuf_iterator<char>(fixture), {}));
    announced.seen.clear();

    EXPECT_TRUE(store().migrateControlValuesFromOldStorage());
    // Volumes come back as float text with six decimals; the switch comes back as 0 and reads off
    // on the card.
    EXPECT_EQ(announced.last("Master Playback Volume"), "-16.000000");
    EXPECT_EQ(announced.last("Master Playback Switch"), "0");
    EXPECT_EQ(announced.last("Master Playback Balance"), "2.000000");
    EXPECT_EQ(TestSoundCard::amixerValues("Master Playback Switch"), "off");
    // The controls that do not persist keep the table's defaults.
    EXPECT_EQ(announced.count("Soft Ramp Switch"), 0u);
    EXPECT_EQ(announced.count("Zero Cross Switch"), 0u);
    EXPECT_EQ(TestSoundCard::amixerValues("Soft Ramp Switch"), "off");
    EXPECT_EQ(TestSoundCard::amixerValues("Zero Cross Switch"), "on");
    // Migration removes both the file and its now empty directory.
    EXPECT_FALSE(exists(c_oldFile));
    EXPECT_FALSE(exists("/var/alsa"));

    // Values the controls already hold are announced all the same, once each.
    writeOldFile(R"({"default": {"Master Playback Volume": "-16", "Master Playback Switch": "0",
                                 "Master Playback Balance": "2"}})");
    announced.seen.clear();
    EXPECT_TRUE(store().migrateControlValuesFromOldStorage());
    // An unchanged switch or balance is still announced, but only once.
    EXPECT_EQ(announced.count("Master Playback Switch"), 1u);
    EXPECT_EQ(announced.count("Master Playback Balance"), 1u);
    // The balance always rewrites its volumes: once for that, once loaded.
    EXPECT_EQ(announced.count("Master Playback Volume"), 2u);
    EXPECT_EQ(announced.last("Master Playback Volume"), "-16.000000");
}

TEST_F(Store, MigrationOfUnusableFiles)
{
    // Migration runs against real controls, as it does on the device.
    store().disableMockedControls();
    {
        LogLinesCapture log;
        // A missing file returns false and logs nothing.
        EXPECT_FALSE(store().migrateControlValuesFromOldStorage()) << "no file";
        EXPECT_TRUE(log.lines().empty());
    }
    {
        LogLinesCapture log;
        writeOldFile("volume=-16");
        // A file that is not JSON returns false and is left in place.
        EXPECT_FALSE(store().migrateControlValuesFromOldStorage());
        EXPECT_TRUE(log.containsText("warning AlsaControlStore: unable to parse JSON in file " + c_oldFile +
                                     " - error: [json.exception.parse_error"));
        EXPECT_TRUE(exists(c_oldFile));
    }
    {
        // An array, and a document without this device: each persisted control is skipped with a
        // warning, and the file is gone.
        for (const char *text : {"[]", R"({"other": {"Master Playback Volume": "-3"}})",
                                 R"({"default": {"Master Playback Volume": -3}})"}) {
            // The third text gives the volume as the number -3 instead of text; it also fails per
            // control, yet the migration returns true and removes the file.
            SCOPED_TRACE(text);
            LogLinesCapture log;
            writeOldFile(text);
            EXPECT_TRUE(store().migrateControlValuesFromOldStorage());
            EXPECT_TRUE(log.containsText("warning unable to fetch value for alsa control default::Master Playback "
                                         "Volume from storage - error: [json.exception."));
            EXPECT_FALSE(exists(c_oldFile));
        }
        // For "[]", each persisted control gets exactly one warning, checked here for the switch.
        LogLinesCapture log;
        writeOldFile("[]");
        EXPECT_TRUE(store().migrateControlValuesFromOldStorage());
        EXPECT_TRUE(log.containsText("[json.exception.type_error.305] cannot use operator[] with a string argument "
                                     "with array"));
        EXPECT_EQ(log.count("warning unable to fetch value for alsa control default::Master Playback Switch from "
                            "storage - error: [json.exception.type_error.305] cannot use operator[] with a string "
                            "argument with array"),
                  1u);
    }
    {
        LogLinesCapture log;
        // A directory at the file's path makes the read fail: false is returned and the path
        // stays.
        g_mkdir_with_parents(c_oldFile.c_str(), 0755);
        EXPECT_FALSE(store().migrateControlValuesFromOldStorage());
        EXPECT_TRUE(log.containsText("warning Error while reading ALSA controls file " + c_oldFile + " :"));
        EXPECT_TRUE(exists(c_oldFile));
    }
}

} // namespace
