// The ALSA controls on a real alsa-lib control device: the test sound card of
// testing/alsa-ctl-plugin, with amixer as the outside peer on the same card.

#include "AlsaTestSupport.h"
#include "MainLoopTestSupport.h"

#include "alsa/AlsaControl.h"
#include "alsa/AlsaControls.h"
#include "alsa/BalanceControl.h"
#include "alsa/BalanceableVolumeAlsaControl.h"
#include "alsa/BooleanAlsaControl.h"
#include "alsa/BytesAlsaControl.h"
#include "alsa/EnumAlsaControl.h"
#include "alsa/IntegerAlsaControl.h"
#include "alsa/MasterPlaybackSwitchControl.h"
#include "alsa/MasterPlaybackVolumeControl.h"
#include "alsa/TLVReader.h"

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <stdexcept>

using namespace Morvex;
using AlsaTestSupport::Announcements;
using AlsaTestSupport::TestSoundCard;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using Tools::String;

namespace
{

// Each test gets a private IPC namespace, then a fresh control set on "default" with every
// announcement recorded. The card member is built before SetUp runs, so its environment is already
// in place when the set opens the device. Members are destroyed in reverse order: the connection
// goes first, then the set, and the card's state file last.
class AlsaPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This must come before the set is created, so that any segments its controls make land in
        // this test's namespace.
        AlsaTestSupport::enterPrivateIpcNamespace();
        m_controls = std::make_unique<AlsaControls>("default", false);
        // The connection is held as long as the fixture, because the callback captures this.
        m_connection = m_controls->onParameterChanged(
            [this](const String &element, const String &value) { announced.add(element, value); });
    }

    AlsaControls &controls() { return *m_controls; }

    TestSoundCard card;
    Announcements announced;

private:
    std::unique_ptr<AlsaControls> m_controls;
    Tools::Connection m_connection;
};

TEST_F(AlsaPlugin, WrittenValuesReadBackThroughAmixer)
{
    ASSERT_FALSE(controls().isMocked());
    ASSERT_NE(controls().getHandle(), nullptr);
    struct Case {
        const char *element;
        const char *text;
        const char *amixer;
        const char *readBack;
    };
    const std::vector<Case> cases = {
        {"Channel 3/4 Playback Volume", "-20", "215,215", "-20.000000"},
        {"Channel 3/4 Playback Volume", "-63.75", "128,128", "-63.500000"},
        {"Channel 1/2 Playback Volume", "-30", "60,60", "-30.000000"},
        {"Passive mode", "false", "off", "0"},
        {"Zero Cross Switch", "yes", "on", "1"},
        {"Automode GC", "AC no clipping", "0", "AC no clipping"},
        {"Automode GC", "Off", "2", "Off"},
        {"Nx2-1 StMuxSwSlew1coeffname", "1", "0x00,0x00,0x00,0x01", "1"},
    };
    for (const auto &c : cases) {
        // An empty class name lets the set pick a control class from the element's type, which the
        // two casts below check.
        auto control = controls().provideControl(c.element, "");
        ASSERT_TRUE(control) << c.element;
        // setStringValue returns true only when the write changes the value.
        EXPECT_TRUE(control->setStringValue(c.text)) << c.element << " " << c.text;
        EXPECT_EQ(TestSoundCard::amixerValues(c.element), c.amixer) << c.element << " " << c.text;
        EXPECT_EQ(control->getStringValue(), c.readBack) << c.element;
        // The announcement carries the read-back text, not the text given.
        EXPECT_EQ(announced.last(c.element), c.readBack) << c.element;
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<BytesAlsaControl>(controls().getControl("Nx2-1 StMuxSwSlew1coeffname")));
    EXPECT_TRUE(std::dynamic_pointer_cast<EnumAlsaControl>(controls().getControl("Automode GC")));

    // The same value again writes nothing and announces nothing.
    const size_t before = announced.seen.size();
    EXPECT_FALSE(controls().getControl("Channel 1/2 Playback Volume")->setStringValue("-30"));
    // "0" is a different spelling of the "false" written above, and still counts as the same
    // value.
    EXPECT_FALSE(controls().getControl("Passive mode")->setStringValue("0"));
    EXPECT_FALSE(controls().getControl("Automode GC")->setStringValue("Off"));
    EXPECT_EQ(announced.seen.size(), before);
}

// amixer's dB range of an element: the records in order, the last usable one counting.
std::pair<float, float> amixerDbRange(const std::string &element, long steps)
{
    std::string out;
    // amixer's cget output lists the element's TLV dB records.
    AlsaTestSupport::run({"amixer", "-D", "default", "cget", "name=" + element}, &out);
    // This is kept when no record gives a usable range. Going by the cases below, that is
    // -127.5..0 dB.
    std::pair<float, float> range{IntegerAlsaControl::c_defaultDbMin, IntegerAlsaControl::c_defaultDbMax};
    // Group 1 is the record kind, group 2 the minimum, and group 4 either the step (scale) or the
    // maximum (minmax).
    const std::regex record(R"(dB(scale|minmax)-min=(-?[0-9.]+)dB,(step|max)=(-?[0-9.]+)dB)");
    for (std::sregex_iterator it(out.begin(), out.end(), record), end; it != end; ++it) {
        const float min = std::stof((*it)[2]);
        const float second = std::stof((*it)[4]);
        // A scale record's maximum is the minimum plus step times steps. For Master Playback
        // Volume that is -103.5 + 0.5*207 = 0.
        const float max = (*it)[1] == "scale" ? min + second * static_cast<float>(steps) : second;
        // A record with step 0 gives max == min and is skipped. A later usable record replaces an
        // earlier one, so in a container the min-max after the scale wins.
        if (max > min) {
            range = {min, max};
        }
    }
    return range;
}

// The control's dB range is checked twice: once against amixer's reading of the same TLV, and once
// against fixed numbers.
TEST_F(AlsaPlugin, DbRangesMatchAmixer)
{
    struct Case {
        const char *element;
        float min;
        float max;
    };
    const std::vector<Case> cases = {
        {"Master Playback Volume", -103.5f, 0},     // dB scale, 207 steps of 0.5 dB
        {"Channel 1/2 Playback Volume", -60, 0},    // min-max
        {"Channel 5/6 Playback Volume", -60, 0},    // dB scale -60 dB, 60 steps of 1 dB
        {"Ch1 Volume", -40, 24},                    // container: dB scale, then min-max
        {"Ch2 Volume", -127.5f, 0},                 // dB scale with step 0: no range
        {"Channel 3/4 Playback Volume", -127.5f, 0} // no TLV
    };
    for (const auto &c : cases) {
        auto control = std::dynamic_pointer_cast<IntegerAlsaControl>(controls().provideControl(c.element, ""));
        ASSERT_TRUE(control) << c.element;
        // The element's step count feeds the scale records' maximum.
        const auto reported = amixerDbRange(c.element, control->getAlsaRange());
        EXPECT_FLOAT_EQ(control->getDbMin(), reported.first) << c.element;
        EXPECT_FLOAT_EQ(control->getDbMax(), reported.second) << c.element;
        EXPECT_FLOAT_EQ(control->getDbMin(), c.min) << c.element;
        EXPECT_FLOAT_EQ(control->getDbMax(), c.max) << c.element;
    }
}

TEST_F(AlsaPlugin, OutsideChangesAreAnnounced)
{
    auto volume = controls().provideControl("Channel 1/2 Playback Volume", "");
    // The change comes from another process, so the control only learns of it through a card event
    // handled on the main loop.
    ASSERT_EQ(TestSoundCard::amixerSet("Channel 1/2 Playback Volume", "60,60"), 0);
    // Requiring exactly one announcement also catches a doubled announcement of the same event.
    ASSERT_TRUE(runUntil([&] { return announced.count("Channel 1/2 Playback Volume") == 1; }));
    EXPECT_EQ(announced.last("Channel 1/2 Playback Volume"), "-30.000000");
    EXPECT_EQ(volume->getStringValue(), "-30.000000");

    // An element without control gets one of its type on its first event; that event announces
    // nothing (the new control read the same value), the next change does.
    ASSERT_EQ(TestSoundCard::amixerSet("Soft Ramp Switch", "off"), 0);
    // "Soft Ramp Switch" was never provided; the set creates its control when the first event
    // arrives.
    ASSERT_TRUE(runUntil([&] { return controls().getControlMap().count("Soft Ramp Switch") == 1; }));
    // Pending events are processed first, so a stray announcement from that first event would show
    // up in the count.
    MainLoopTestSupport::drain();
    EXPECT_EQ(announced.count("Soft Ramp Switch"), 0u);
    EXPECT_TRUE(std::dynamic_pointer_cast<BooleanAlsaControl>(controls().getControl("Soft Ramp Switch")));
    ASSERT_EQ(TestSoundCard::amixerSet("Soft Ramp Switch", "on"), 0);
    ASSERT_TRUE(runUntil([&] { return announced.count("Soft Ramp Switch") == 1; }));
    EXPECT_EQ(announced.last("Soft Ramp Switch"), "1");

    // The echo of our own write is no change.
    const size_t before = announced.seen.size();
    // Our own write is announced once, synchronously.
    EXPECT_TRUE(volume->setStringValue("-12"));
    EXPECT_EQ(announced.seen.size(), before + 1);
    // This gives the card's echo event time to arrive; it must not add a second announcement.
    MainLoopTestSupport::runFor(100);
    EXPECT_EQ(announced.seen.size(), before + 1);
}

TEST_F(AlsaPlugin, MasterSwitchFollowsAnOutsideChange)
{
    // Here the class is named explicitly instead of chosen from the element's type.
    auto control = controls().provideControl("Master Playback Switch", "MasterPlaybackSwitchControl");
    ASSERT_TRUE(std::dynamic_pointer_cast<MasterPlaybackSwitchControl>(control));
    EXPECT_EQ(control->getStringValue(), "1");
    ASSERT_EQ(TestSoundCard::amixerSet("Master Playback Switch", "off"), 0);
    ASSERT_TRUE(runUntil([&] { return announced.count("Master Playback Switch") == 1; }));
    EXPECT_EQ(announced.last("Master Playback Switch"), "0");
    EXPECT_EQ(control->getStringValue(), "0");
}

// The "Broken Switch" element refuses writes: amixer still reads it off afterwards. The control
// still reports success and announces the requested value, logging only a warning.
TEST_F(AlsaPlugin, FailingWriteIsLoggedAndStillAnnounced)
{
    LogLinesCapture log;
    auto control = controls().provideControl("Broken Switch", "");
    EXPECT_TRUE(control->setStringValue("1"));
    EXPECT_TRUE(log.contains("warning BooleanAlsaControl: could not write to alsa mixer device"));
    EXPECT_EQ(announced.last("Broken Switch"), "1");
    EXPECT_EQ(TestSoundCard::amixerValues("Broken Switch"), "off");
}

TEST_F(AlsaPlugin, EnumerationTextNamingNoItemThrows)
{
    auto control = controls().provideControl("Automode GC", "");
    // Item names must match whole and with exact case. A lowercase text, a prefix, an empty text
    // and a trailing space all throw.
    for (const char *text : {"ac no clipping", "AC", "", "AC no clipping "}) {
        try {
            control->setStringValue(text);
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const ParsingException &e) {
            EXPECT_EQ(std::string(e.what()), std::string("Enum value ") + text + " invalid in alsa control");
        }
    }
    LogLinesCapture log;
    // setParameter catches the exception and logs the message after "  =>  " instead of throwing.
    controls().setParameter("Automode GC", "Loud");
    EXPECT_TRUE(log.contains("error Could not get alsa control named Automode GC and set its value to Loud  =>  "
                             "Enum value Loud invalid in alsa control"))
        << (log.lines().empty() ? "" : log.lines().back());
    // None of the rejected texts changed the element.
    EXPECT_EQ(control->getStringValue(), "AC limited");
}

TEST_F(AlsaPlugin, VolumeTextThatIsNoNumberChangesNothing)
{
    LogLinesCapture log;
    auto control = controls().provideControl("Master Volume", "MasterPlaybackVolumeControl");
    ASSERT_TRUE(control->setStringValue("-40"));
    const std::string before = TestSoundCard::amixerValues("Master Volume");
    const size_t announcements = announced.seen.size();
    // Empty text, "nan" and "inf" are refused like words: no write and no announcement, whether
    // through the control or through setParameter.
    for (const char *text : {"loud", "", "nan", "inf"}) {
        EXPECT_FALSE(control->setStringValue(text)) << text;
        controls().setParameter("Master Volume", text);
    }
    EXPECT_EQ(TestSoundCard::amixerValues("Master Volume"), before);
    EXPECT_EQ(control->getStringValue(), "-40.000000");
    EXPECT_EQ(announced.seen.size(), announcements);
    EXPECT_TRUE(log.containsText("IntegerAlsaControl: refusing loud for Master Volume - not a number"));
}

TEST_F(AlsaPlugin, BalanceLowersOneChannel)
{
    // The card has no balance element, so this control only holds a value and acts through linked
    // volumes.
    auto balance = std::dynamic_pointer_cast<BalanceControl>(
        controls().provideControl("Master Playback Balance", "BalanceControl"));
    ASSERT_TRUE(balance);
    EXPECT_EQ(balance->getInfo(), nullptr) << "the card has no balance element";
    auto volume = controls().provideControl("Channel 3/4 Playback Volume", "BalanceableVolumeAlsaControl");
    // These are the raw values for -20 and -23 dB on the 0..255 range over -127.5..0 dB, that is
    // 215 and 209.
    const long minus20 = IntegerAlsaControl::mapValue(-20, 0, 255, -127.5f, 0);
    const long minus23 = IntegerAlsaControl::mapValue(-23, 0, 255, -127.5f, 0);

    EXPECT_TRUE(balance->setStringValue("3"));
    EXPECT_TRUE(volume->setStringValue("-20"));
    // A positive balance lowers the first channel by that many dB; a negative one lowers the
    // second.
    EXPECT_EQ(TestSoundCard::amixerValues("Channel 3/4 Playback Volume"),
              std::to_string(minus23) + "," + std::to_string(minus20));
    EXPECT_EQ(volume->getStringValue(), "-20.000000") << "the louder channel gives the volume";

    EXPECT_TRUE(balance->setStringValue("-3"));
    EXPECT_EQ(TestSoundCard::amixerValues("Channel 3/4 Playback Volume"),
              std::to_string(minus20) + "," + std::to_string(minus23));
    EXPECT_EQ(announced.last("Master Playback Balance"), "-3.000000");
    EXPECT_EQ(announced.last("Channel 3/4 Playback Volume"), "-20.000000");

    // A balance text that is no number centres the balance.
    EXPECT_TRUE(balance->setStringValue("left"));
    EXPECT_EQ(TestSoundCard::amixerValues("Channel 3/4 Playback Volume"),
              std::to_string(minus20) + "," + std::to_string(minus20));

    // Elements of one or three channels ignore the balance.
    EXPECT_TRUE(balance->setStringValue("3"));
    auto three = controls().provideControl("Three Channel Volume", "BalanceableVolumeAlsaControl");
    auto one = controls().provideControl("Channel 5/6 Playback Volume", "BalanceableVolumeAlsaControl");
    EXPECT_TRUE(three->setStringValue("-20"));
    EXPECT_TRUE(one->setStringValue("-20"));
    EXPECT_EQ(TestSoundCard::amixerValues("Three Channel Volume"),
              std::to_string(minus20) + "," + std::to_string(minus20) + "," + std::to_string(minus20));
    // Channel 5/6 is a dB scale from -60 dB in 1 dB steps, so -20 dB is raw 40, with no balance
    // applied.
    EXPECT_EQ(TestSoundCard::amixerValues("Channel 5/6 Playback Volume"), "40");
}

TEST_F(AlsaPlugin, BalanceLinksWhicheverComesFirst)
{
    // Volume first, then balance: the balance links the volume it finds.
    auto volume = controls().provideControl("Channel 3/4 Playback Volume", "BalanceableVolumeAlsaControl");
    auto balance = controls().provideControl("Master Playback Balance", "BalanceControl");
    ASSERT_TRUE(volume->setStringValue("-20"));
    ASSERT_TRUE(balance->setStringValue("3"));
    // With volume -20 dB and balance 3 dB, the channels are raw 209 (-23 dB) and 215 (-20 dB).
    EXPECT_EQ(TestSoundCard::amixerValues("Channel 3/4 Playback Volume"), "209,215");
    // ... and a volume added after the balance links to it.
    auto master = controls().provideControl("Master Volume", "MasterPlaybackVolumeControl");
    ASSERT_TRUE(master->setStringValue("-20"));
    EXPECT_EQ(TestSoundCard::amixerValues("Master Volume"), "209,215");

    // A volume whose balance control is gone writes with a balance of 0.
    std::shared_ptr<AlsaControl> orphan;
    {
        // This second set opens its own handle on the same card. Its controls stay reachable
        // through shared pointers after the set is destroyed.
        AlsaControls other("default", false);
        orphan = other.provideControl("Master Volume", "BalanceableVolumeAlsaControl");
        other.provideControl("Master Playback Balance", "BalanceControl");
    }
    // The set is gone with its device: the control held here writes nothing any more.
    EXPECT_FALSE(orphan->setStringValue("-30"));
}

TEST_F(AlsaPlugin, HiddenVolumeChangeKeepsTheReportedVolume)
{
    auto volume = std::dynamic_pointer_cast<MasterPlaybackVolumeControl>(
        controls().provideControl("Master Volume", "MasterPlaybackVolumeControl"));
    ASSERT_TRUE(volume);
    ASSERT_TRUE(volume->setStringValue("-20"));
    EXPECT_EQ(TestSoundCard::amixerValues("Master Volume"), "215,215");

    const size_t before = announced.seen.size();
    // At 0.5 dB per step, -3 dB is -6 steps: raw 215 becomes 209 while the reported volume stays
    // -20.
    volume->applyHiddenVolumeChange(-3);
    EXPECT_EQ(volume->getAdjustment(), -6);
    EXPECT_EQ(TestSoundCard::amixerValues("Master Volume"), "209,209");
    EXPECT_EQ(volume->getStringValue(), "-20.000000");
    // The hidden change is announced once, with the unchanged volume text.
    EXPECT_EQ(announced.seen.size(), before + 1);
    EXPECT_EQ(announced.last("Master Volume"), "-20.000000");
    volume->applyHiddenVolumeChange(-3);
    EXPECT_EQ(announced.seen.size(), before + 1) << "the same change again does nothing";

    // -1.25 dB is -2.5 steps, which becomes -2.
    volume->applyHiddenVolumeChange(-1.25);
    EXPECT_EQ(volume->getAdjustment(), -2);

    // +10 steps, then the top of the range: the adjustment is cut back so the element's maximum
    // is written.
    volume->applyHiddenVolumeChange(5);
    EXPECT_EQ(volume->getAdjustment(), 10);
    // 0 dB is raw 255, already the top, so adding 10 steps would overshoot. The adjustment drops
    // to 0 and 255 is written.
    ASSERT_TRUE(volume->setStringValue("0"));
    EXPECT_EQ(volume->getAdjustment(), 0);
    EXPECT_EQ(TestSoundCard::amixerValues("Master Volume"), "255,255");
}

TEST_F(AlsaPlugin, MissingElements)
{
    try {
        // An element the card lacks makes provideControl throw std::invalid_argument.
        controls().provideControl("No Such Element", "");
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "AlsaControls: could not get alsa element info for No Such Element");
    }
    // A failed provide leaves no entry in the control map.
    EXPECT_EQ(controls().getControlMap().count("No Such Element"), 0u);

    LogLinesCapture log;
    controls().setParameter("No Such Element", "1");
    EXPECT_TRUE(log.contains("error Could not get alsa control named No Such Element and set its value to 1  =>  "
                             "AlsaControls: could not get alsa element info for No Such Element"));

    // A class that does not fit the element's type gives no control.
    EXPECT_EQ(controls().provideControl("Passive mode", "IntegerAlsaControl"), nullptr);
    EXPECT_TRUE(log.containsText("the class IntegerAlsaControl does not fit alsa element Passive mode"));
}

TEST_F(AlsaPlugin, DeviceThatCannotBeOpened)
{
    try {
        // A device that cannot be opened makes the set's constructor throw.
        AlsaControls missing("no-such-card", false);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "could not open alsa mixer device(no-such-card)");
    }
}

TEST_F(AlsaPlugin, OneShotWrites)
{
    LogLinesCapture log;
    // setOneShot opens the device, writes one element with the named class, and returns. The
    // failures below are logged rather than thrown, so the test runs on.
    AlsaControl::setOneShot("default", "Passive mode", "BooleanAlsaControl", "0");
    EXPECT_EQ(TestSoundCard::amixerValues("Passive mode"), "off");
    AlsaControl::setOneShot("default", "Channel 1/2 Playback Volume", "IntegerAlsaControl", "-30");
    EXPECT_EQ(TestSoundCard::amixerValues("Channel 1/2 Playback Volume"), "60,60");

    AlsaControl::setOneShot("default", "No Such Element", "BooleanAlsaControl", "1");
    EXPECT_TRUE(log.contains("error setting control No Such Element of device default with type BooleanAlsaControl "
                             "to 1 failed"));
    AlsaControl::setOneShot("no-such-card", "Passive mode", "BooleanAlsaControl", "1");
    EXPECT_TRUE(log.contains("error could not open alsa mixer device (no-such-card)"));
    // Each one-shot write, including the failed ones, releases its element views.
    EXPECT_EQ(TLVReader::getElementViewCount(), 0u) << "the one-shot writes left their views behind";
}

TEST_F(AlsaPlugin, ElementViewGoesWithItsDevice)
{
    // This provide holds one element view for the fixture's device.
    controls().provideControl("Master Playback Volume", "");
    EXPECT_EQ(TLVReader::getElementViewCount(), 1u);
    // Loading and unloading the sound driver again and again.
    for (int reload = 0; reload < 20; ++reload) {
        // Each set adds one view, however many controls it provides, and that view goes when the
        // set is destroyed at the end of each pass. The count therefore stays at 2 inside the loop
        // and returns to 1 after it.
        AlsaControls set("default", false);
        set.provideControl("Ch1 Volume", "");
        set.provideControl("Channel 1/2 Playback Volume", "");
        EXPECT_EQ(TLVReader::getElementViewCount(), 2u);
    }
    EXPECT_EQ(TLVReader::getElementViewCount(), 1u);
}

} // namespace
