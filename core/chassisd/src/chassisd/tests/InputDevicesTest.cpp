// Buttons and the rotary encoder fed through pipes in whole input_event records, as the kernel
// writes them: debouncing, key mapping, the press timing of the observers, the encoder's summed
// deltas, records that arrive in pieces, and a writer that hangs up.

#include "ButtonHandler.h"
#include "InputDeviceObservers.h"
#include "InputDeviceWatcher.h"
#include "RotaryEncoderHandler.h"

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Morvex::HW;
using MainLoopTestSupport::drain;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Strings = std::vector<std::string>;

// Value-initialised, so the fields that are not set here are zero. The time stamp is what the
// handler uses to debounce.
input_event record(uint16_t type, uint16_t code, int value, long seconds = 0, long microseconds = 0)
{
    input_event event{};
    event.time.tv_sec = seconds;
    event.time.tv_usec = microseconds;
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// Follows the evdev convention: value 1 is a press and 0 is a release.
input_event key(uint16_t code, int value, long seconds, long microseconds = 0)
{
    return record(EV_KEY, code, value, seconds, microseconds);
}

// One encoder step on REL_X with a zero time stamp.
input_event step(int value)
{
    return record(EV_REL, REL_X, value);
}

// A pipe whose read end a watcher reads as its device.
class InputPipe
{
public:
    // The read end is handed to the watcher with onInputDeviceEvent as its handler. The test keeps
    // only the write end.
    explicit InputPipe(InputDeviceWatcher &watcher)
    {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        m_writer = fds[1];
        watcher.watchInput(fds[0], &InputDeviceWatcher::onInputDeviceEvent, true);
    }
    ~InputPipe() { hangUp(); }

    // Records are written back to back as raw bytes, the way an evdev device delivers them.
    void write(const std::vector<input_event> &records)
    {
        writeBytes(records.data(), records.size() * sizeof(input_event));
    }
    // A short write fails the test at once.
    void writeBytes(const void *data, size_t size) { ASSERT_EQ(ssize_t(size), ::write(m_writer, data, size)); }
    // Safe to repeat: after the first close the descriptor is -1, so neither the destructor nor a
    // second call closes it again.
    void hangUp()
    {
        if (m_writer >= 0)
            close(m_writer);
        m_writer = -1;
    }

private:
    int m_writer = -1;
};

std::string describe(Button button, ButtonState state)
{
    return getStringFromValue(button) + " " + getStringFromValue(state);
}

class ButtonInputTest : public testing::Test
{
protected:
    // Plus is listed twice, yet the first test expects one "plus pressed". The pipe is bound to
    // the ButtonHandler singleton, so every test shares that handler.
    ButtonInputTest() : observers({Button::Plus, Button::Minus, Button::Num1, Button::Plus}), pipe(ButtonHandler::get())
    {
        connection = observers.buttonStateChanged.connect(
            [this](Button button, ButtonState state) { states.push_back(describe(button, state)); });
    }

    bool seen(const std::string &state) const { return std::count(states.begin(), states.end(), state) > 0; }

    LogLinesTesting::LogLinesCapture log;
    InputDeviceObservers observers;
    InputPipe pipe;
    Strings states;
    Morvex::Tools::Connection connection;
};

TEST_F(ButtonInputTest, PressRepeatAndShortReleaseWithTheRealTimings)
{
    // A press at 100 s, followed by a SYN_REPORT that the handler passes over.
    pipe.write({key(KEY_VOLUMEUP, 1, 100), record(EV_SYN, SYN_REPORT, 0, 100)});
    ASSERT_TRUE(runUntil([&] { return seen("plus repeat"); }));
    EXPECT_EQ((Strings{"plus pressed", "plus repeat"}), states) << "pressed at 30 ms, the first repeat at 200 ms";
    // The release comes 250 ms after the press, past the first repeat, and yields a short release.
    pipe.write({key(KEY_VOLUMEUP, 0, 100, 250000)});
    ASSERT_TRUE(runUntil([&] { return seen("plus short-release"); }));
    // Only lines that mention "Button" are compared, so both the handler's and the observer's
    // lines are covered.
    EXPECT_EQ(
        (Strings{"info ButtonHandler: button pressed: plus", "info ButtonObserver: press triggered for plus button",
                 "info ButtonHandler: button released: plus",
                 "info ButtonObserver: short release triggered for plus button"}),
        [&] {
            Strings lines;
            for (const std::string &line : log.lines())
                if (line.find("Button") != std::string::npos)
                    lines.push_back(line);
            return lines;
        }());
}

TEST_F(ButtonInputTest, MediumAndLongPressesWithShortenedTimings)
{
    // Shortens the timings of the Minus observer alone, so that medium and long presses arrive
    // within the test's run.
    observers.findObserver(Button::Minus)->setTimeouts(5, 60, 120, 20);

    // A key record without SYN_REPORT is enough to be handled.
    pipe.write({key(KEY_VOLUMEDOWN, 1, 200)});
    ASSERT_TRUE(runUntil([&] { return seen("minus long-press"); }));
    pipe.write({key(KEY_VOLUMEDOWN, 0, 200, 500000)});
    ASSERT_TRUE(runUntil([&] { return seen("minus long-release"); }));
    // Delivers whatever is still queued before the order is checked.
    drain();
    // Gives the index of the first occurrence, or states.size() when the state is absent.
    auto at = [&](const std::string &state) { return std::find(states.begin(), states.end(), state) - states.begin(); };
    EXPECT_EQ(0, at("minus pressed"));
    EXPECT_LT(at("minus pressed"), at("minus medium-press"));
    EXPECT_LT(at("minus medium-press"), at("minus long-press"));
    EXPECT_EQ("minus long-release", states.back());
    EXPECT_GT(std::count(states.begin(), states.end(), "minus repeat"), 1) << "repeats go on in every phase";
    for (const char *once : {"minus pressed", "minus medium-press", "minus long-press"})
        EXPECT_EQ(1, std::count(states.begin(), states.end(), once)) << once;

    states.clear();
    // This press comes 1 s after the last accepted one, well outside the 400 ms debounce.
    pipe.write({key(KEY_VOLUMEDOWN, 1, 201)});
    ASSERT_TRUE(runUntil([&] { return seen("minus medium-press"); }));
    // Let go 100 ms after the press, once the medium press has been seen, so the release is a
    // medium one.
    pipe.write({key(KEY_VOLUMEDOWN, 0, 201, 100000)});
    ASSERT_TRUE(runUntil([&] { return seen("minus medium-release"); }));
    runFor(50);
    EXPECT_EQ("minus medium-release", states.back()) << "nothing after the release";
}

TEST_F(ButtonInputTest, LetGoBeforeThePressTimeSendsNothing)
{
    // Released 10 ms after the press: the handler still logs the release, but the observer reports
    // no state.
    pipe.write({key(KEY_1, 1, 300), key(KEY_1, 0, 300, 10000)});
    runFor(250);
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(log.containsText("ButtonHandler: button released: num-1"));
}

TEST_F(ButtonInputTest, SecondPressWithin400msIsIgnoredButItsReleaseIsNot)
{
    ButtonHandler &handler = ButtonHandler::get();
    Strings raw;
    auto pressed = handler.pressed.connect([&](Button b) { raw.push_back("down " + getStringFromValue(b)); });
    auto released = handler.released.connect([&](Button b) { raw.push_back("up " + getStringFromValue(b)); });

    // Accepted press at 400.9 s, then a press at 401.2 s that comes 300 ms later and is dropped,
    // while its release at 401.25 s is kept. The press at 401.300001 s comes 400.001 ms after the
    // accepted one and passes.
    pipe.write({key(KEY_2, 1, 400, 900000), key(KEY_2, 0, 400, 950000), key(KEY_2, 1, 401, 200000),
                key(KEY_2, 0, 401, 250000), key(KEY_2, 1, 401, 300001), key(KEY_2, 0, 401, 350000)});
    ASSERT_TRUE(runUntil([&] { return raw.size() == 5; }));
    EXPECT_EQ((Strings{"down num-2", "up num-2", "up num-2", "down num-2", "up num-2"}), raw)
        << "300 ms after the accepted press: ignored; 400.001 ms after it: accepted";
    runFor(100);
    EXPECT_TRUE(states.empty()) << "num-2 is not among the observed buttons";

    // Keys that are no button are dropped, and not remembered for debouncing.
    raw.clear();
    pipe.write({key(KEY_A, 1, 500), key(KEY_A, 0, 500, 100)});
    drain();
    EXPECT_TRUE(raw.empty());
}

TEST_F(ButtonInputTest, RecordsArrivingInPiecesAreReadWhole)
{
    const input_event press = key(KEY_VOLUMEUP, 1, 600);
    const char *bytes = reinterpret_cast<const char *>(&press);
    // 10 bytes are less than one record, so nothing can be handled until the rest arrives.
    pipe.writeBytes(bytes, 10);
    drain();
    EXPECT_FALSE(log.containsText("button pressed"));
    pipe.writeBytes(bytes + 10, sizeof(press) - 10);
    ASSERT_TRUE(runUntil([&] { return log.containsText("ButtonHandler: button pressed: plus"); }));
}

TEST_F(ButtonInputTest, AHungUpDeviceIsReadToTheEndAndLosesItsWatch)
{
    ButtonHandler &handler = ButtonHandler::get();
    drain(); // pipes of earlier tests in this process hung up already
    // The fixture's own pipe is counted in this number.
    const size_t before = handler.getWatchCount();
    {
        InputPipe second(handler);
        EXPECT_EQ(before + 1, handler.getWatchCount());
        second.write({key(KEY_3, 1, 700)});
        // Closing the writer lets the reader hit end of file after the buffered record, and the
        // watch is then removed.
        second.hangUp();
        ASSERT_TRUE(runUntil([&] { return handler.getWatchCount() == before; }));
    }
    EXPECT_TRUE(log.containsText("ButtonHandler: button pressed: num-3")) << "what came before the hang-up";
    // Hanging up the fixture's pipe drops the count one below before, since that watch was
    // included in it.
    pipe.hangUp();
    ASSERT_TRUE(runUntil([&] { return handler.getWatchCount() == before - 1; }));
}

TEST(ButtonMappingTest, KeyCodesAndDeviceNames)
{
    // Keys outside the mapping, KEY_A and KEY_5, give Button::None.
    const std::vector<std::pair<uint16_t, Button>> keys = {
        {KEY_1, Button::Num1},           {KEY_2, Button::Num2},        {KEY_3, Button::Num3}, {KEY_4, Button::Num4},
        {KEY_VOLUMEDOWN, Button::Minus}, {KEY_VOLUMEUP, Button::Plus}, {KEY_A, Button::None}, {KEY_5, Button::None},
    };
    for (const auto &k : keys)
        EXPECT_EQ(k.second, ButtonHandler::getButton(k.first)) << k.first;

    // As these cases show, a name matches when it is equal, has one prefix ending in a colon, or
    // has a suffix beginning with "@". A space-separated prefix or two colon prefixes do not
    // match.
    EXPECT_TRUE(InputDeviceWatcher::deviceNameMatches("gpio-keys", "gpio-keys"));
    EXPECT_TRUE(InputDeviceWatcher::deviceNameMatches("soc:gpio-keys", "gpio-keys"));
    EXPECT_TRUE(InputDeviceWatcher::deviceNameMatches("rotary@0", "rotary"));
    EXPECT_FALSE(InputDeviceWatcher::deviceNameMatches("board gpio-keys", "gpio-keys"));
    EXPECT_FALSE(InputDeviceWatcher::deviceNameMatches("a:b:gpio-keys", "gpio-keys"));
}

TEST(ButtonObserverTest, AButtonWithoutANameIsLoggedByNumber)
{
    LogLinesTesting::LogLinesCapture log;
    const Button unnamed = Button::None;
    InputDeviceObservers observers({unnamed, static_cast<Button>(77)});
    std::vector<ButtonState> states;
    auto connection = observers.buttonStateChanged.connect([&](Button, ButtonState state) { states.push_back(state); });
    // A first timing of 1 makes the press state arrive almost at once.
    observers.findObserver(static_cast<Button>(77))->setTimeouts(1, 1000, 2000, 1000);
    observers.onButtonPress(static_cast<Button>(77));
    ASSERT_TRUE(runUntil([&] { return !states.empty(); }));
    // Released right after the press state, so the release is a short one.
    observers.onButtonRelease(static_cast<Button>(77));
    EXPECT_EQ((std::vector<ButtonState>{ButtonState::Pressed, ButtonState::ShortRelease}), states);
    EXPECT_TRUE(log.containsText("ButtonObserver: press triggered for 77 button"));
    EXPECT_TRUE(log.containsText("ButtonObserver: short release triggered for 77 button"));
}

TEST(RotaryEncoderTest, StepsAreSummedWithinTheRateLimit)
{
    RotaryEncoderHandler &encoder = RotaryEncoderHandler::get();
    // An observer set without buttons still passes on encoder changes.
    InputDeviceObservers observers({});
    std::vector<int> deltas;
    auto connection = observers.encoderChanged.connect([&](int delta) { deltas.push_back(delta); });
    InputPipe pipe(encoder);

    // Only the REL_X steps add up: 1 + 1 - 1 = 1. The REL_Y record, the key and the SYN record are
    // ignored.
    pipe.write({step(1), step(1), record(EV_REL, REL_Y, 5), key(KEY_1, 1, 1), step(-1), record(EV_SYN, 0, 0)});
    ASSERT_TRUE(runUntil([&] { return !deltas.empty(); }));
    EXPECT_EQ(std::vector<int>{1}, deltas) << "only REL_X steps count";

    // Steps summing to 0 in one read arm nothing.
    deltas.clear();
    // 3 - 3 = 0 within one read, so nothing is delivered.
    pipe.write({step(3), step(-3)});
    runFor(150);
    EXPECT_TRUE(deltas.empty());

    // Deltas arriving while the rate limit runs are delivered together when it ends.
    encoder.encoderChange(2);
    encoder.encoderChange(-5);
    encoder.encoderChange(7);
    ASSERT_TRUE(runUntil([&] { return !deltas.empty(); }));
    // A further run confirms that no second delivery follows.
    runFor(150);
    EXPECT_EQ(std::vector<int>{4}, deltas);

    // A sum beyond int is held at its end.
    deltas.clear();
    // INT32_MAX + INT32_MAX would overflow int. The sum is held at INT32_MAX.
    encoder.encoderChange(INT32_MAX);
    encoder.encoderChange(INT32_MAX);
    ASSERT_TRUE(runUntil([&] { return !deltas.empty(); }));
    EXPECT_EQ(std::vector<int>{INT32_MAX}, deltas);
}

} // namespace
