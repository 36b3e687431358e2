// The values file in a scratch folder with a short save delay: loading with its fall-backs, one
// atomic write after a burst of commits, the conversion of files of earlier software, a broken
// file kept aside, and persistence switched off.

#include "PropertyTestSupport.h"
#include "ValuesFileMigration.h"

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using Morvex::HW::HardwareDataModel;
using Morvex::HW::Json;
using Morvex::HW::PropertyStatus;
using Morvex::HW::Volume;
using Morvex::Tools::ScopedHardwareType;
using PropertyTestSupport::ScratchFolder;

// Short enough that a test can wait for the single save; tests wait three delays to show that no
// second write follows.
constexpr std::chrono::milliseconds c_saveDelay(200);

// Members are built in declaration order: the hardware type is set first, and folder must come
// before path, which the constructor's initialiser list takes from it.
class ValuesFileTest : public testing::Test
{
protected:
    // Type 4: volume, balance and equaliser persisted; mute volatile.
    ValuesFileTest() : scoped(static_cast<Platform>(4)), path(folder.file("hardware-control-values.json")) {}

    // Each call replaces rows with a fresh set over the new model. The test owns the model it gets
    // back, so the test decides when it is destroyed along with any pending save.
    std::unique_ptr<HardwareDataModel> makeModel()
    {
        auto model = std::make_unique<HardwareDataModel>(path, c_saveDelay);
        rows = std::make_unique<PropertyTestSupport::AllRows>(*model);
        return model;
    }
    Json readFile() const { return Json::parse(ScratchFolder::read(path)); }
    // Saves happen from the main loop, so the test spins it until the file exists; false means the
    // file did not appear within the limit of 5000 given to runUntil.
    bool waitForFile() const
    {
        return MainLoopTestSupport::runUntil([this] { return ScratchFolder::exists(path); }, 5000);
    }
    // Until the file has been replaced.
    bool waitForNewFile(ino_t before) const
    {
        // An atomic write renames a new file over the old one, which gives it a new inode, while
        // writing in place keeps the inode; comparing inodes tells the two apart even when the
        // contents match.
        return MainLoopTestSupport::runUntil([&] { return ScratchFolder::inode(path) != before; }, 5000);
    }

    ScopedHardwareType scoped;
    ScratchFolder folder;
    std::string path;
    std::unique_ptr<PropertyTestSupport::AllRows> rows;
    LogLinesTesting::LogLinesCapture log;
};

TEST_F(ValuesFileTest, ABurstOfCommitsIsWrittenOnceAndAtomically)
{
    // The file holds only the volume; every other persisted property takes its default.
    ScratchFolder::write(path, R"({"__version":1,"volume":20})");
    const ino_t before = ScratchFolder::inode(path);
    auto model = makeModel();
    ASSERT_TRUE(model->loadInitialValues());
    EXPECT_EQ(model->getProperty("volume"), 20);

    // Ten commits, 31 to 40, all inside one save delay, so they coalesce into one save of the last
    // value.
    for (int volume = 31; volume <= 40; ++volume)
        EXPECT_EQ(model->setProperty(Volume(volume)), PropertyStatus::Ok);
    // Replaced by a new file, never written in place.
    ASSERT_TRUE(waitForNewFile(before));
    // The inode of the one write; any further save would change it again.
    const ino_t written = ScratchFolder::inode(path);
    EXPECT_EQ(readFile()["volume"], 40);
    // Nothing more is written for the burst.
    MainLoopTestSupport::runFor(3 * c_saveDelay.count());
    EXPECT_EQ(ScratchFolder::inode(path), written);

    // Compact, keys in order, the persisted properties only.
    EXPECT_EQ(ScratchFolder::read(path),
              R"({"__version":1,"balance":0,"channel-configuration":0,"led-brightness":100,"line-in-boost":0,)"
              R"("power-button-mode":0,"three-band-equalizer":{"highGain":0,"lowGain":0,"midGain":0},"volume":40})");
}

TEST_F(ValuesFileTest, AnEqualCommitArmsNoSave)
{
    // The file already holds every persisted value, though not in sorted key order (line-in-boost
    // before led-brightness); since nothing is rewritten at load, the model compares values, not
    // the file's text.
    ScratchFolder::write(path, R"({"__version":1,"balance":0,"channel-configuration":0,"line-in-boost":0,)"
                               R"("led-brightness":100,"power-button-mode":0,)"
                               R"("three-band-equalizer":{"highGain":0,"lowGain":0,"midGain":0},"volume":50})");
    const ino_t before = ScratchFolder::inode(path);
    auto model = makeModel();
    ASSERT_TRUE(model->loadInitialValues());
    // Volume 50 equals the loaded value, so the commit changes nothing.
    model->setProperty(Volume(50));
    MainLoopTestSupport::runFor(3 * c_saveDelay.count());
    EXPECT_EQ(ScratchFolder::inode(path), before);
    model.reset(); // nothing pending: nothing written
    EXPECT_EQ(ScratchFolder::inode(path), before);
}

TEST_F(ValuesFileTest, DestroyingTheModelWritesAPendingSaveAtOnce)
{
    auto model = makeModel();
    // The document is passed in, so no file is read and none exists yet.
    model->loadInitialValues(Json::parse(R"({"__version":1})"));
    model->setProperty(Volume(77));
    // No main loop runs between the commit and here, so only the destructor can have written the
    // file.
    model.reset();
    ASSERT_TRUE(ScratchFolder::exists(path));
    EXPECT_EQ(readFile()["volume"], 77);
}

TEST_F(ValuesFileTest, NoFileMeansDefaultsSavedLater)
{
    auto model = makeModel();
    Json handed;
    // The handler receives the loaded document, here only the version, and adds a value of its own
    // to the coming save.
    model->addPostLoadHandler([&](const Json &document) {
        handed = document;
        model->scheduleSaveProperty(HardwareDataModel::c_onboardedKey, document.value("onboarded", false));
    });
    // A missing file logs nothing, but the load still reports false.
    EXPECT_FALSE(model->loadInitialValues());
    EXPECT_EQ(handed, Json::parse(R"({"__version":1})"));
    // The streamed first line is evaluated only when the check fails, that is, when lines exist.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    // The defaults and the handler's key are saved later from the main loop, not during the load.
    ASSERT_TRUE(waitForFile());
    const Json saved = readFile();
    EXPECT_EQ(saved["__version"], 1);
    EXPECT_EQ(saved["volume"], 50);
    EXPECT_EQ(saved["onboarded"], false);
}

TEST_F(ValuesFileTest, AFileThatDoesNotParseIsKeptAside)
{
    // broken is a std::string copy so that it can be concatenated and written. The null-version
    // case parses as JSON, but the migration throws type_error for it (see UnusableVersions), and
    // it is handled like the unparsable files.
    for (const std::string broken : {"", "[1,2]", "{\"volume\":", R"({"__version":null,"volume":30})", "\xff\xfe"}) {
        SCOPED_TRACE(broken);
        // Cleared so that each case's single warning is counted on its own.
        log.clear();
        ScratchFolder::write(path, broken);
        {
            // The inner scope destroys the model before the rewritten file is read.
            auto model = makeModel();
            EXPECT_FALSE(model->loadInitialValues());
            EXPECT_EQ(model->getProperty("volume"), 50);
            EXPECT_EQ(log.linesStartingWith("warning HardwareDataModel: unable to parse JSON in file " + path).size(),
                      1u);
            EXPECT_TRUE(log.containsText("kept the unparsable values file as " + path + ".bad"));
            // The broken contents are kept byte for byte beside the file.
            EXPECT_EQ(ScratchFolder::read(path + ".bad"), broken);
            ASSERT_TRUE(waitForFile());
        }
        EXPECT_EQ(readFile()["volume"], 50);
        // Removes the defaults file written for this case before the next case writes its own
        // contents.
        g_unlink(path.c_str());
    }
}

TEST_F(ValuesFileTest, AnUnreadableFileIsLeftWhereItIs)
{
    // A folder at the file's path makes reading fail for a reason other than parsing.
    ASSERT_EQ(g_mkdir(path.c_str(), 0755), 0); // reading a folder fails, but not as a parse
    auto model = makeModel();
    EXPECT_FALSE(model->loadInitialValues());
    EXPECT_EQ(
        log.linesStartingWith("warning HardwareDataModel: Error while reading hardware control values file").size(),
        1u);
    // Only a parse failure moves the file aside; a read error leaves the path untouched.
    EXPECT_FALSE(ScratchFolder::exists(path + ".bad"));
    g_rmdir(path.c_str());
}

TEST_F(ValuesFileTest, StoredValuesAreCheckedOneByOne)
{
    // Each entry is judged on its own: the string volume is rejected, balance is accepted, mute is
    // read though it is not persisted, the unknown key is ignored, and the out-of-range gain is
    // kept.
    ScratchFolder::write(path, R"({"__version":1,"volume":"50","balance":-30,"mute":true,"stranger":1,)"
                               R"("three-band-equalizer":{"lowGain":300,"midGain":0,"highGain":0}})");
    const ino_t before = ScratchFolder::inode(path);
    auto model = makeModel();
    ASSERT_TRUE(model->loadInitialValues());
    // Only the string volume counts as invalid; the unknown key and the gain of 300 are not
    // reported.
    EXPECT_EQ(log.linesStartingWith("error Ignoring invalid value").size(), 1u);
    EXPECT_TRUE(log.containsText(R"(Ignoring invalid value "50" for volume)"));
    EXPECT_EQ(model->getProperty("volume"), 50);
    EXPECT_EQ(model->getProperty("balance"), -30);
    EXPECT_EQ(model->getProperty("mute"), true);
    // Stored as the file holds it; the setter is what clamps.
    EXPECT_EQ(model->getProperty("three-band-equalizer")["lowGain"], 300);
    // No commit was made: the rewrite follows from the load alone, because the file differs from
    // the values the model holds.
    ASSERT_TRUE(waitForNewFile(before));
    const Json saved = readFile();
    EXPECT_EQ(saved["balance"], -30);
    EXPECT_EQ(saved["volume"], 50);
    // Neither the loaded volatile mute nor the unknown key is written back.
    EXPECT_FALSE(saved.contains("mute"));
    EXPECT_FALSE(saved.contains("stranger"));
}

TEST_F(ValuesFileTest, VersionsAtLoad)
{
    struct Case {
        const char *file;
        int volume;
    } const cases[] = {
        {R"({"__version":2,"volume":30})", 30},    // newer: taken as it is
        {R"({"__version":"1","volume":30})", 30},  // a string sorts above every number
        {R"({"__version":0,"volume":30})", 50},    // migrated: "volume" is no old key
        {R"({"__version":true,"volume":30})", 50}, // migrated once
        {R"({"volume":30})", 50},
        {R"({"Volume":"30"})", 30},
    };
    // Each case writes its file and loads a model of its own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ScratchFolder::write(path, c.file);
        auto model = makeModel();
        // Every case, migrated or not, counts as a successful load. For version 2 the volume stays
        // 30, whereas migrateControlValues returns an empty object for that version in
        // UnusableVersions, so newer files are loaded without migration.
        EXPECT_TRUE(model->loadInitialValues());
        EXPECT_EQ(model->getProperty("volume"), c.volume);
        model->disablePersistence(true);
    }
}

TEST_F(ValuesFileTest, PersistenceOffReadsAndWritesNothing)
{
    ScratchFolder::write(path, R"({"__version":1,"volume":30})");
    const ino_t before = ScratchFolder::inode(path);
    {
        auto model = makeModel();
        // Switched off before loading: the file's 30 is not read, and 50 is the default.
        model->disablePersistence(true);
        EXPECT_TRUE(model->loadInitialValues());
        EXPECT_EQ(model->getProperty("volume"), 50);
        model->setProperty(Volume(60));
        // Two save delays pass with a change pending, yet the file keeps its inode and its
        // contents.
        MainLoopTestSupport::runFor(2 * c_saveDelay.count());
    }
    EXPECT_EQ(ScratchFolder::inode(path), before);
    EXPECT_EQ(readFile()["volume"], 30);
}

TEST_F(ValuesFileTest, AFailedSaveIsLoggedAndRetriedOnTheNextChange)
{
    // The model uses a path of its own, so makeModel is not used and rows is set up by hand below.
    auto model = std::make_unique<HardwareDataModel>(folder.file("missing/deeper/values.json"), c_saveDelay);
    // A regular file named missing blocks the creation of the folders below it, so the first save
    // fails.
    ScratchFolder::write(folder.file("missing"), "a file where a folder should be");
    rows = std::make_unique<PropertyTestSupport::AllRows>(*model);
    // An empty document lacks every persisted value, which schedules a save without any commit.
    model->loadInitialValues(Json::object());
    ASSERT_TRUE(MainLoopTestSupport::runUntil(
        [&] { return !log.linesStartingWith("warning ConfigFile::write()").empty(); }, 5000));
    // With the obstacle gone, the commit below arms the save that then creates both missing
    // folders.
    g_unlink(folder.file("missing").c_str());
    model->setProperty(Volume(12));
    ASSERT_TRUE(MainLoopTestSupport::runUntil(
        [&] { return ScratchFolder::exists(folder.file("missing/deeper/values.json")); }, 5000));
    EXPECT_EQ(Json::parse(ScratchFolder::read(folder.file("missing/deeper/values.json")))["volume"], 12);
    // Removed deepest first, as g_rmdir deletes only empty folders.
    g_unlink(folder.file("missing/deeper/values.json").c_str());
    g_rmdir(folder.file("missing/deeper").c_str());
    g_rmdir(folder.file("missing").c_str());
}

// ---- conversion of files of earlier software ----

struct MigrationCase {
    // The hardware type set for the case; some conversions depend on it: Volume "100" is kept for
    // 4 but dropped for 27.
    int type;
    // A document in the earlier format, or one already at version 1.
    const char *input;
    // Strings are read as leading numbers (" 7x" gives 7, "x" gives 0). Gains are clamped to ±10,
    // and a missing band becomes 0. A crossover of -1 becomes 4294967295, the 32-bit unsigned
    // value of -1. Non-string values and keys with no counterpart are dropped. A version-1 input,
    // even written as 1.0, comes back unchanged.
    const char *expected;
};

// Type 4: a stereo speaker; 16: a Q240-based soundbar; 27: the Q250-based soundbar.
const MigrationCase c_migrations[] = {
    {4, R"({"Mute":"1"})", R"({"__version":1})"},
    {4, R"({"Balance":"-20"})", R"({"__version":1,"balance":-20})"},
    {4, R"({"Balance":" 7x"})", R"({"__version":1,"balance":7})"},
    {4, R"({"Balance":7,"NightMode":"1"})", R"({"__version":1,"night-mode":true})"},
    {4, R"({"NightMode":"0"})", R"({"__version":1,"night-mode":false})"},
    {4, R"({"NightMode":"-1"})", R"({"__version":1,"night-mode":true})"},
    {4, R"({"SubwooferVolume":"-4"})", R"({"__version":1,"subwoofer-volume-adjustment":-4})"},
    {4, R"({"SubwooferCrossoverFreq":"120"})", R"({"__version":1,"subwoofer-crossover-freq":120})"},
    {4, R"({"SubwooferCrossoverFreq":"-1"})", R"({"__version":1,"subwoofer-crossover-freq":4294967295})"},
    {4, R"({"TvSource":"2"})", R"({"__version":1,"tv-source":2})"},
    {4, R"({"ThreeBandEqualizer":{"LowGain":"12","MidGain":"-3"}})",
     R"({"__version":1,"three-band-equalizer":{"lowGain":10,"midGain":-3,"highGain":0}})"},
    {4, R"({"ThreeBandEqualizer":{"LowGain":"200","MidGain":"-200","HighGain":"x"}})",
     R"({"__version":1,"three-band-equalizer":{"lowGain":10,"midGain":-10,"highGain":0}})"},
    {4, R"({"ThreeBandEqualizer":"flat"})", R"({"__version":1})"},
    {4, R"({"ChannelConfiguration":"1"})", R"({"__version":1,"channel-configuration":1})"},
    {4, R"({"DeviceFilter::stereo-widening":"true"})", R"({"__version":1,"stereo-widening":true})"},
    {4, R"({"DeviceFilter::stereo-widening":"1"})", R"({"__version":1,"stereo-widening":true})"},
    {4, R"({"DeviceFilter::stereo-widening":"on"})", R"({"__version":1,"stereo-widening":false})"},
    {4, R"({"AudioInputSource":"2"})", R"({"__version":1})"},
    {4, R"({"AudioModes":{"Sonavera":"0"}})", R"({"__version":1})"},
    {16, R"({"AudioModes":{"Sonavera":"0","ArcIn":"2"}})",
     R"({"__version":1,"audio-modes":{"som":0,"aux":1,"opt":1,"arc":2}})"},
    {16, R"({"AudioModes":"0"})", R"({"__version":1})"},
    {4, R"({"Volume":"100"})", R"({"__version":1,"volume":100})"},
    {27, R"({"Volume":"100"})", R"({"__version":1})"},
    {27, R"({"Volume":"35"})", R"({"__version":1,"volume":35})"},
    {4, R"({"Volume":35})", R"({"__version":1})"},
    {16, R"({"Volume":"35"})", R"({"__version":1,"volume":35,"volumes":{"som":35,"aux":35,"opt":35,"arc":35}})"},
    {4, R"({"Volumes":{"Sonavera":"20","LineIn":"30"}})", R"({"__version":1,"volume":20})"},
    {16, R"({"Volumes":{"LineIn":"30"}})",
     R"({"__version":1,"volume":50,"volumes":{"som":50,"aux":30,"opt":50,"arc":50}})"},
    {4, R"({"Volume":"10","Volumes":{"Sonavera":"20"}})", R"({"__version":1,"volume":20})"},
    {4, R"({"Balance":"-20","NightMode":"1","DeviceFilter::stereo-widening":"true","Mute":"1","Other":"x"})",
     R"({"__version":1,"balance":-20,"night-mode":true,"stereo-widening":true})"},
    {4, R"({"__version":1,"volume":3})", R"({"__version":1,"volume":3})"},
    {4, R"({"__version":1.0,"volume":3})", R"({"__version":1.0,"volume":3})"},
    {4, R"({"__version":0,"Balance":"4","volume":3})", R"({"__version":1,"balance":4})"},
};

TEST(MigrationTest, EveryStep)
{
    for (const MigrationCase &c : c_migrations) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ": " << c.input);
        // The type lasts for this case only.
        ScopedHardwareType scoped(static_cast<Platform>(c.type));
        // Compared as JSON values, so the key order in the expected text does not matter.
        EXPECT_EQ(HardwareDataModel::migrateControlValues(Json::parse(c.input)), Json::parse(c.expected));
    }
}

TEST(MigrationFailures, AFailingStepIsLoggedAndTheOthersRun)
{
    // Captures the log lines for this test alone, as it has no fixture.
    LogLinesTesting::LogLinesCapture log;
    // Balance as a number makes its step fail; TvSource is still converted and the version is set.
    const Json result = HardwareDataModel::migrateControlValues(Json::parse(R"({"Balance":7,"TvSource":"1"})"));
    EXPECT_EQ(result, Json::parse(R"({"__version":1,"tv-source":1})"));
    EXPECT_EQ(log.linesStartingWith("warning Migration of Balance failed").size(), 1u);
}

TEST(MigrationFailures, UnusableVersions)
{
    // A null version and a document that is not an object both throw type_error instead of being
    // converted.
    EXPECT_THROW(HardwareDataModel::migrateControlValues(Json::parse(R"({"__version":null})")), Json::type_error);
    EXPECT_THROW(HardwareDataModel::migrateControlValues(Json::parse("[1]")), Json::type_error);
    // A newer version is refused with a critical warning and gives nothing.
    g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, "*input.value(c_versionKey, c_version) <= c_version*");
    // The expected message is registered before the call, and its glob pattern matches the text of
    // the failed check.
    EXPECT_EQ(HardwareDataModel::migrateControlValues(Json::parse(R"({"__version":2,"volume":1})")), Json::object());
    // Fails the test if the registered critical message was not logged.
    g_test_assert_expected_messages();
}

TEST(MigrationFailures, SourceKeys)
{
    using Morvex::HW::AudioInputSource;
    using Morvex::HW::getPropertyKey;
    // Valid sources map to their keys; values outside the enumerators, 7 and -1 here, throw
    // std::out_of_range.
    EXPECT_EQ(getPropertyKey(AudioInputSource::Optical), "opt");
    EXPECT_EQ(getPropertyKey(AudioInputSource::Spotify), "spotify");
    EXPECT_EQ(getPropertyKey(AudioInputSource::None), "");
    EXPECT_THROW(getPropertyKey(static_cast<AudioInputSource>(7)), std::out_of_range);
    EXPECT_THROW(getPropertyKey(static_cast<AudioInputSource>(-1)), std::out_of_range);
}

} // namespace
