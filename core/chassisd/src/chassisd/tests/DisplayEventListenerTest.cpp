// The display event listener on the shared test handler and the real display controller: each
// case connects the listener to a handler holding the case's values, runs the case's steps
// (commits of property values, consumer changes, events) and compares the controller's layers
// with what the step should leave there. Then the setup hint over time on the main loop, a second
// connection, properties the handler does not have, and the static helpers.

#include "DisplayTestSupport.h"
#include "display/EventListener.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using DisplayTestSupport::describeLayers;
using DisplayTestSupport::GlibMessages;
using DisplayTestSupport::RecordedController;
using DisplayTestSupport::TestHandler;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using Morvex::HW::DisplayMinBrightness;
using Morvex::HW::Json;
using Morvex::HW::SetupEvent;
using Morvex::HW::SonaveraSourceChange;
using Morvex::HW::Display::EventListener;
using Morvex::HW::Display::InterfaceAdapter;
using Morvex::HW::Display::Layer;
using Consumer = Morvex::HW::Resource::Consumer;
using ButtonEvent = Morvex::HW::TransportButtonEvent;
using Lines = std::vector<std::string>;

// What the handler holds unless a case says otherwise: an outside input, nothing going on.
const std::map<std::string, Json> c_defaults = {
    {"speaker-pairing", false},
    {"audio-dolby-pro-logic2", false},
    {"audio-input-source", 1},
    {"indication", 10},
    {"bluetooth-indication", 0},
    {"volume", 40},
    {"audio-format-digital-in", 0},
    {"sound-mode", 0},
    {"three-band-equalizer", {{"lowGain", 0}, {"midGain", 0}, {"highGain", 0}}},
    {"mute", false},
    {"power-state", 2},
    {"display-language", 0},
};

// Expected description of the source layer when "audio-input-source" keeps its default 1. Most
// cases start from it, so most expectations begin with this string.
const char *const c_aux = "1 [AUX][][] forever a0 e0";
// The same layer when the source is 0, which the case names call the product's own source.
const char *const c_sonavera = "1 [Sonavera][][] forever a0 e0";

// A fresh world for each test. Base classes are built before members, so the base's controller
// exists when the listener is bound to it. The log and GLib captures are built before the handler
// and listener, so they record anything said while values are added or the listener connects.
// Members are destroyed in reverse order, so the listener goes before the handler it subscribed
// to.
struct Fixture : RecordedController {
    // Every key of c_defaults is added exactly once, and a case's value replaces the default. Keys
    // in values that c_defaults lacks are ignored. Example: {{"volume", 12}} gives volume 12 plus
    // the other eleven defaults.
    explicit Fixture(const std::map<std::string, Json> &values = {})
    {
        // c_defaults is a std::map, so properties are added in key order, not in the order the
        // initialiser lists them.
        for (const auto &entry : c_defaults)
            handler.add(entry.first, values.count(entry.first) ? values.at(entry.first) : entry.second);
    }

    // Subscribes the listener through a fresh adapter around the handler. A second call keeps one
    // subscription per property, as ASecondConnectionHandlesEachChangeOnce checks.
    void connect() { listener.connectToPropertiesInterface(InterfaceAdapter(handler)); }
    // Snapshot of every layer the controller holds. Tests compare whole vectors, so both the count
    // and the order of layers must match.
    Lines layers() const { return describeLayers(controller); }

    // Log output collected during the test, queried by containsText and linesStartingWith.
    LogLinesCapture log;
    // GLib messages collected during the test, so a critical raised by the listener can be checked
    // instead of only printed.
    GlibMessages glib;
    // Holds the property values and delivers commits to subscribers.
    TestHandler handler;
    // Bound to the base's controller, whose layers every expectation reads.
    EventListener listener{controller};
};

// One action and the complete layer list it must leave behind. The what text labels failures.
struct Step {
    const char *what;
    std::function<void(Fixture &)> action;
    // Includes layers left by earlier steps of the same case, not only what this action adds.
    Lines expected;
};

// Initial values, the layers right after connecting, and steps run in order on one fixture. Each
// step therefore starts from the previous step's state.
struct Case {
    const char *name;
    std::map<std::string, Json> values;
    Lines connected;
    std::vector<Step> steps;
};

// Builds a new fixture per case, so nothing carries over between cases.
void runCase(const Case &c)
{
    // Every failure inside this scope is labelled with the case name.
    SCOPED_TRACE(c.name);
    Fixture f(c.values);
    f.connect();
    // EXPECT rather than ASSERT, so a wrong connection state still lets the steps run and report
    // their own mismatches.
    EXPECT_EQ(f.layers(), c.connected);
    for (const Step &step : c.steps) {
        // The step label is pushed for this iteration only and popped when the loop body ends.
        SCOPED_TRACE(step.what);
        step.action(f);
        EXPECT_EQ(f.layers(), step.expected);
    }
}

// Captures copies of name and value. The lambda is stored in a Step and outlives the referenced
// arguments.
std::function<void(Fixture &)> commit(const std::string &name, const Json &value)
{
    return [name, value](Fixture &f) { f.handler.commit(name, value); };
}

// Calls the listener's consumer callback directly, without going through the handler.
std::function<void(Fixture &)> consumer(Consumer value)
{
    return [value](Fixture &f) { f.listener.onChanged(value); };
}

// Takes an int so cases can pass numbers outside the enum, such as 4 or 9 in "setup events".
std::function<void(Fixture &)> setupEvent(int value)
{
    return [value](Fixture &f) { f.listener.onEvent(static_cast<SetupEvent>(value)); };
}

// Same reason: 7, 8 and -1 are exercised through this cast.
std::function<void(Fixture &)> sourceChange(int value)
{
    return [value](Fixture &f) { f.listener.onEvent(static_cast<SonaveraSourceChange>(value)); };
}

// Builds the button event from id and status in that order.
std::function<void(Fixture &)> button(uint32_t id, uint32_t status)
{
    return [id, status](Fixture &f) { f.listener.onEvent(ButtonEvent{id, status}); };
}

// Removes a layer straight from the controller. A later expectation without that layer then shows
// the listener added nothing, rather than that an old layer stayed.
std::function<void(Fixture &)> clearLayer(Layer layer)
{
    return [layer](Fixture &f) { f.controller.clearLayer(layer); };
}

// Connection only: each case has no steps and checks what the first deliveries of all properties
// leave.
TEST(DisplayEventListenerTest, PropertiesAtConnection)
{
    const Case cases[] = {
        {"an outside input, nothing going on: the popups of the first deliveries are cleared", {}, {c_aux}, {}},
        {"volume 12: the popup the mute callback's first delivery made is cleared too", {{"volume", 12}}, {c_aux}, {}},
        {"volume 0 stays on its own layer", {{"volume", 0}}, {c_aux, "4 [Vol][][0] forever a1 e0"}, {}},
        {"muted", {{"mute", true}}, {c_aux, "5 [Mute][][] forever a0 e0"}, {}},
        {"night mode", {{"sound-mode", 2}}, {c_aux, "3 [Night][][] forever a0 e0"}, {}},
        {"speaker pairing", {{"speaker-pairing", true}}, {c_aux, "10 [Pairing][][] forever a0 e2"}, {}},
        {"the product's own source", {{"audio-input-source", 0}}, {c_sonavera}, {}},
        {"Spotify", {{"audio-input-source", 5}}, {"1 [Spotify][][] forever a0 e0"}, {}},
        {"waiting for setup on the product's own source: the setup hint starts",
         {{"audio-input-source", 0}, {"indication", 6}},
         {c_sonavera, "2 [Sonavera][][] 1500ms a0 e0 +onExpired"},
         {}},
        {"waiting for setup on an outside input: no hint", {{"indication", 6}}, {c_aux}, {}},
        {"armed reset", {{"indication", 11}}, {c_aux, "17 [Hold][][] forever a0 e2"}, {}},
        {"standby", {{"power-state", 0}}, {c_aux}, {}},
    };
    // Each case runs in its own fixture, so a failing case does not change the next.
    for (const Case &c : cases)
        runCase(c);
}

// Changes after connecting: each step commits a value, sets a consumer or clears a layer, then
// checks all layers.
TEST(DisplayEventListenerTest, PropertyChanges)
{
    const Case cases[] = {
        {"speaker pairing on and off",
         {},
         {c_aux},
         {
             {"on", commit("speaker-pairing", true), {c_aux, "10 [Pairing][][] forever a0 e2"}},
             {"off", commit("speaker-pairing", 0), {c_aux}},
         }},
        {"Dolby Pro Logic II",
         {},
         {c_aux},
         {
             {"on: one pass, held back 3 s",
              commit("audio-dolby-pro-logic2", true),
              {c_aux, "7 [][Dolby PL II][] pass delay 3000ms a1 e0"}},
             {"another number: nothing",
              commit("audio-dolby-pro-logic2", 2),
              {c_aux, "7 [][Dolby PL II][] pass delay 3000ms a1 e0"}},
             {"off", commit("audio-dolby-pro-logic2", false), {c_aux}},
         }},
        {"input sources",
         {},
         {c_aux},
         {
             {"optical", commit("audio-input-source", 2), {"1 [OPT][][] forever a0 e0"}},
             {"arc", commit("audio-input-source", 3), {"1 [TV][][] forever a0 e0"}},
             {"hdmi", commit("audio-input-source", 4), {"1 [HDMI][][] forever a0 e0"}},
             {"the product's own", commit("audio-input-source", 0), {c_sonavera}},
             {"spotify", commit("audio-input-source", 5), {"1 [Spotify][][] forever a0 e0"}},
             {"no source: the source layer stays, the critical is logged",
              [](Fixture &f) {
                  // 6 is past the sources listed in this case. The expectation keeps the Spotify
                  // layer from the previous step.
                  f.handler.commit("audio-input-source", 6);
                  // The critical is raised through GLib, so it is looked up in glib, not in the
                  // log capture.
                  EXPECT_TRUE(f.glib.contains("assertion 'id != Strings::Id::Empty' failed"));
              },
              {"1 [Spotify][][] forever a0 e0"}},
         }},
        {"an outside input clears the consumer and Bluetooth texts",
         {{"audio-input-source", 0}},
         {c_sonavera},
         {
             {"Bluetooth", consumer(Consumer::Bluetooth), {c_sonavera, "2 [Bluetooth][][] forever a0 e0"}},
             {"pairing",
              commit("bluetooth-indication", 1),
              {c_sonavera, "2 [Bluetooth][][] forever a0 e0", "8 [Pairing][][] forever a0 e2",
               "13 [Bluetooth][][] 1500ms a0 e0"}},
             {"aux", commit("audio-input-source", 1), {c_aux, "13 [Bluetooth][][] 1500ms a0 e0"}},
         }},
        {"the factory-reset indications",
         {},
         {c_aux},
         {
             {"armed", commit("indication", 11), {c_aux, "17 [Hold][][] forever a0 e2"}},
             {"in progress", commit("indication", 12), {c_aux, "17 [Rebooting][][] forever a0 e0"}},
             {"anything else", commit("indication", 10), {c_aux}},
         }},
        {"Bluetooth indications on an outside input",
         {},
         {c_aux},
         {
             {"pairing",
              commit("bluetooth-indication", 1),
              {c_aux, "8 [Pairing][][] forever a0 e2", "13 [Bluetooth][][] 1500ms a0 e0"}},
             {"connected", commit("bluetooth-indication", 2), {c_aux, "13 [][Bluetooth Connected][] pass a1 e0"}},
             {"connecting",
              commit("bluetooth-indication", 3),
              {c_aux, "8 [][Connecting][] forever a1 e1", "13 [Bluetooth][][] 1500ms a0 e0"}},
             {"no paired devices",
              commit("bluetooth-indication", 4),
              {c_aux, "8 [][Hold BLUETOOTH to Start Pairing][] forever a1 e1", "13 [Bluetooth][][] 1500ms a0 e0"}},
             {"off", commit("bluetooth-indication", 0), {c_aux, "13 [Bluetooth][][] 1500ms a0 e0"}},
             {"a number beyond the table",
              commit("bluetooth-indication", 9),
              {c_aux, "13 [Bluetooth][][] 1500ms a0 e0"}},
         }},
        {"Bluetooth indications while Bluetooth plays on the product's own source",
         {{"audio-input-source", 0}},
         {c_sonavera},
         {
             {"Bluetooth", consumer(Consumer::Bluetooth), {c_sonavera, "2 [Bluetooth][][] forever a0 e0"}},
             {"no device present: not connected, for 10 s",
              commit("bluetooth-indication", 5),
              {c_sonavera, "2 [Bluetooth][][] forever a0 e0", "8 [][Bluetooth Not Connected][] 10000ms a1 e0"}},
             {"connected: the consumer's name again",
              commit("bluetooth-indication", 2),
              {c_sonavera, "2 [Bluetooth][][] forever a0 e0", "13 [][Bluetooth Connected][] pass a1 e0"}},
         }},
        {"volume",
         {},
         {c_aux},
         {
             {"30", commit("volume", 30), {c_aux, "13 [Vol][][30] 1500ms a1 e0"}},
             {"0", commit("volume", 0), {c_aux, "4 [Vol][][0] forever a1 e0", "13 [Vol][][0] 1500ms a1 e0"}},
             {"clamped", commit("volume", 250), {c_aux, "13 [Vol][][100] 1500ms a1 e0"}},
             {"the same value committed again shows the popup again",
              [](Fixture &f) {
                  // The previous commit of 250 showed as 100. Clearing the popup first means its
                  // return proves that the commit of 100 draws it again.
                  f.controller.clearLayer(Layer::Popup);
                  f.handler.commit("volume", 100);
              },
              {c_aux, "13 [Vol][][100] 1500ms a1 e0"}},
         }},
        {"audio formats 2, 2, 3: Dolby Audio once, then DTS",
         {},
         {c_aux},
         {
             {"2", commit("audio-format-digital-in", 2), {c_aux, "6 [][Dolby Audio][] pass a1 e0"}},
             {"2 again",
              [](Fixture &f) {
                  // AudioInfo is cleared first, so an empty expectation shows that the repeated 2
                  // adds nothing rather than that the earlier layer stayed.
                  f.controller.clearLayer(Layer::AudioInfo);
                  f.handler.commit("audio-format-digital-in", 2);
              },
              {c_aux}},
             {"3", commit("audio-format-digital-in", 3), {c_aux, "6 [DTS][][] 1500ms a0 e0"}},
             {"4", commit("audio-format-digital-in", 4), {c_aux, "6 [DTS][][] 1500ms a0 e0"}},
             {"PCM shows nothing", clearLayer(Layer::AudioInfo), {c_aux}},
             {"1", commit("audio-format-digital-in", 1), {c_aux}},
             {"3 after PCM", commit("audio-format-digital-in", 3), {c_aux, "6 [DTS][][] 1500ms a0 e0"}},
         }},
        {"audio formats 2, 0, 2: Dolby Audio once",
         {},
         {c_aux},
         {
             {"2", commit("audio-format-digital-in", 2), {c_aux, "6 [][Dolby Audio][] pass a1 e0"}},
             {"0",
              [](Fixture &f) {
                  // Same clearing. With 0 between the two commits of 2, the second 2 still shows
                  // nothing, unlike 3 after 1 in the case above.
                  f.controller.clearLayer(Layer::AudioInfo);
                  f.handler.commit("audio-format-digital-in", 0);
              },
              {c_aux}},
             {"2", commit("audio-format-digital-in", 2), {c_aux}},
         }},
        {"sound mode",
         {},
         {c_aux},
         {
             {"night", commit("sound-mode", 2), {c_aux, "3 [Night][][] forever a0 e0"}},
             {"voice", commit("sound-mode", 1), {c_aux}},
         }},
        {"equaliser: one gain shown, high before mid before low",
         {},
         {c_aux},
         {
             {"high and low at once",
              commit("three-band-equalizer", {{"lowGain", -4}, {"midGain", 0}, {"highGain", 5}}),
              {c_aux, "6 [High][][5] 1500ms a1 e0"}},
             {"the same again",
              [](Fixture &f) {
                  // Identical gains after clearing AudioInfo leave nothing. Only changed bands are
                  // candidates, as the next two steps show with mid, then low.
                  f.controller.clearLayer(Layer::AudioInfo);
                  f.handler.commit("three-band-equalizer", {{"lowGain", -4}, {"midGain", 0}, {"highGain", 5}});
              },
              {c_aux}},
             {"mid and low",
              commit("three-band-equalizer", {{"lowGain", 3}, {"midGain", -2}, {"highGain", 5}}),
              {c_aux, "6 [Mid][][-2] 1500ms a1 e0"}},
             {"low",
              commit("three-band-equalizer", {{"lowGain", 10}, {"midGain", -2}, {"highGain", 5}}),
              {c_aux, "6 [Bass][][10] 1500ms a1 e0"}},
         }},
        {"mute on and off, and a repeated value",
         {},
         {c_aux},
         {
             {"on", commit("mute", true), {c_aux, "5 [Mute][][] forever a0 e0", "13 [Mute][][] 1500ms a0 e0"}},
             {"on again does nothing",
              [](Fixture &f) {
                  // Both layers the previous step made are cleared. The commit of 1 after true
                  // must then count as an unchanged value and redraw neither.
                  f.controller.clearLayer(Layer::Popup);
                  f.controller.clearLayer(Layer::Mute);
                  f.handler.commit("mute", 1);
              },
              {c_aux}},
             {"off: the volume popup", commit("mute", false), {c_aux, "13 [Vol][][40] 1500ms a1 e0"}},
             {"off again does nothing",
              [](Fixture &f) {
                  // The popup from turning mute off is cleared, so a repeated false must add
                  // nothing.
                  f.controller.clearLayer(Layer::Popup);
                  f.handler.commit("mute", false);
              },
              {c_aux}},
         }},
        {"standby clears the consumer and Bluetooth texts, the source name stays",
         {{"audio-input-source", 0}},
         {c_sonavera},
         {
             {"Bluetooth", consumer(Consumer::Bluetooth), {c_sonavera, "2 [Bluetooth][][] forever a0 e0"}},
             {"connecting",
              commit("bluetooth-indication", 3),
              {c_sonavera, "2 [Bluetooth][][] forever a0 e0", "8 [][Connecting][] forever a1 e1",
               "13 [Bluetooth][][] 1500ms a0 e0"}},
             {"automatic standby", commit("power-state", 1), {c_sonavera, "13 [Bluetooth][][] 1500ms a0 e0"}},
             {"active again",
              [](Fixture &f) {
                  // The consumer is announced again before power returns. Layer 2 comes back, but
                  // the connecting text on layer 8 does not.
                  f.listener.onChanged(Consumer::Bluetooth);
                  f.handler.commit("power-state", 2);
              },
              {c_sonavera, "2 [Bluetooth][][] forever a0 e0", "13 [Bluetooth][][] 1500ms a0 e0"}},
         }},
    };
    // Each case gets its own fixture through runCase.
    for (const Case &c : cases)
        runCase(c);
}

// Consumer callbacks and listener events, with cases on the own source, on outside inputs, and
// while waiting for setup.
TEST(DisplayEventListenerTest, ConsumersAndEvents)
{
    const Case cases[] = {
        {"consumers on the product's own source",
         {{"audio-input-source", 0}},
         {c_sonavera},
         {
             {"cast", consumer(Consumer::GoogleCast), {c_sonavera, "2 [Cast][][] forever a0 e0"}},
             {"spotify", consumer(Consumer::SpotifySingleRoom), {c_sonavera, "2 [Spotify][][] forever a0 e0"}},
             {"the renderer: the product's name",
              consumer(Consumer::Renderer),
              {c_sonavera, "2 [Sonavera][][] forever a0 e0"}},
             {"none: the source again", consumer(Consumer::None), {c_sonavera}},
             {"a source change brings the consumer's name back",
              [](Fixture &f) {
                  // Cast is set while on the own source, then the source moves to Spotify. The
                  // expectation keeps both layer 1 and the Cast layer 2.
                  f.listener.onChanged(Consumer::GoogleCast);
                  f.handler.commit("audio-input-source", 5);
              },
              {"1 [Spotify][][] forever a0 e0", "2 [Cast][][] forever a0 e0"}},
             {"undefined: nothing more",
              consumer(Consumer::Undefined),
              {"1 [Spotify][][] forever a0 e0", "2 [Cast][][] forever a0 e0"}},
         }},
        {"consumers on an outside input",
         {},
         {c_aux},
         {
             {"spotify shows nothing", consumer(Consumer::SpotifySingleRoom), {c_aux}},
             {"cast shows its name", consumer(Consumer::GoogleCast), {c_aux, "2 [Cast][][] forever a0 e0"}},
             {"none leaves the rest", consumer(Consumer::None), {c_aux, "2 [Cast][][] forever a0 e0"}},
         }},
        {"a consumer other than Bluetooth clears the Bluetooth layer",
         {},
         {c_aux},
         {
             {"pairing",
              [](Fixture &f) {
                  f.handler.commit("bluetooth-indication", 1);
                  f.controller.clearLayer(Layer::Popup);
              },
              {c_aux, "8 [Pairing][][] forever a0 e2"}},
             {"Bluetooth keeps it",
              consumer(Consumer::Bluetooth),
              {c_aux, "2 [Bluetooth][][] forever a0 e0", "8 [Pairing][][] forever a0 e2"}},
             {"undefined clears it", consumer(Consumer::Undefined), {c_aux, "2 [Bluetooth][][] forever a0 e0"}},
         }},
        {"streaming services of the renderer",
         {{"audio-input-source", 0}},
         {c_sonavera},
         {
             {"renderer", consumer(Consumer::Renderer), {c_sonavera, "2 [Sonavera][][] forever a0 e0"}},
             {"my music", sourceChange(1), {c_sonavera, "2 [My Music][][] forever a0 e0"}},
             {"line-in", sourceChange(2), {c_sonavera, "2 [Line-In][][] forever a0 e0"}},
             {"tunein", sourceChange(3), {c_sonavera, "2 [TuneIn][][] forever a0 e0"}},
             {"soundcloud scrolls", sourceChange(4), {c_sonavera, "2 [][SoundCloud][] forever a1 e0"}},
             {"tidal", sourceChange(5), {c_sonavera, "2 [TIDAL][][] forever a0 e0"}},
             {"spotify", sourceChange(6), {c_sonavera, "2 [Spotify][][] forever a0 e0"}},
             {"7 shows nothing", sourceChange(7), {c_sonavera, "2 [Spotify][][] forever a0 e0"}},
             {"8", sourceChange(8), {c_sonavera, "2 [Sonavera][][] forever a0 e0"}},
             {"a number below the table",
              [](Fixture &f) {
                  // TuneIn first puts TuneIn on layer 2. The expectation after -1 shows Sonavera
                  // there instead.
                  f.listener.onEvent(SonaveraSourceChange::TuneIn);
                  f.listener.onEvent(static_cast<SonaveraSourceChange>(-1));
              },
              {c_sonavera, "2 [Sonavera][][] forever a0 e0"}},
             {"not on Spotify",
              [](Fixture &f) {
                  // Moving to source 5 leaves only layer 1, and the TuneIn event afterwards adds
                  // no layer 2.
                  f.handler.commit("audio-input-source", 5);
                  f.listener.onEvent(SonaveraSourceChange::TuneIn);
              },
              {"1 [Spotify][][] forever a0 e0"}},
         }},
        {"streaming services without the renderer",
         {{"audio-input-source", 0}},
         {c_sonavera},
         {
             {"cast", consumer(Consumer::GoogleCast), {c_sonavera, "2 [Cast][][] forever a0 e0"}},
             {"tunein shows nothing", sourceChange(3), {c_sonavera, "2 [Cast][][] forever a0 e0"}},
         }},
        {"setup events",
         {{"audio-input-source", 0}},
         {c_sonavera},
         {
             {"in progress", setupEvent(1), {c_sonavera, "14 [Setup][][] forever a0 e2"}},
             {"not in progress", setupEvent(2), {c_sonavera}},
             {"success",
              [](Fixture &f) {
                  // Success follows InProgress in one step. The expectation has layer 16 and no
                  // layer 14.
                  f.listener.onEvent(SetupEvent::InProgress);
                  f.listener.onEvent(SetupEvent::Success);
              },
              {c_sonavera, "16 [][Setup Successful][] pass a1 e0"}},
             {"4 is logged by its number and changes nothing",
              [](Fixture &f) {
                  // Layer::Overlay is cleared first, so the expected list holds only what event 4
                  // itself would add.
                  f.controller.clearLayer(Layer::Overlay);
                  f.listener.onEvent(static_cast<SetupEvent>(4));
                  // The unknown value is reported with its number in the log line.
                  EXPECT_TRUE(f.log.containsText("Display::EventListener: unknown setup event 4"));
              },
              {c_sonavera}},
             {"waiting for setup starts the hint",
              setupEvent(0),
              {c_sonavera, "2 [Sonavera][][] 1500ms a0 e0 +onExpired"}},
             {"waiting again changes nothing", setupEvent(0), {c_sonavera, "2 [Sonavera][][] 1500ms a0 e0 +onExpired"}},
             {"a number above the table ends the waiting and the hint", setupEvent(9), {c_sonavera}},
         }},
        {"the renderer while waiting for setup shows no service",
         {{"audio-input-source", 0}, {"indication", 6}},
         {c_sonavera, "2 [Sonavera][][] 1500ms a0 e0 +onExpired"},
         {
             {"renderer", consumer(Consumer::Renderer), {c_sonavera, "2 [Sonavera][][] 1500ms a0 e0 +onExpired"}},
             {"presets are not applicable",
              button(1, 1),
              {c_sonavera, "2 [Sonavera][][] 1500ms a0 e0 +onExpired",
               "13 [][Saving Presets for this Source Is Not Applicable][] pass a1 e0"}},
         }},
        {"preset and source buttons",
         {{"audio-input-source", 5}},
         {"1 [Spotify][][] forever a0 e0"},
         {
             {"preset 2 pressed", button(2, 0), {"1 [Spotify][][] forever a0 e0", "13 [Preset 2][][] 1500ms a0 e0"}},
             {"preset 1", button(1, 0), {"1 [Spotify][][] forever a0 e0", "13 [Preset 1][][] 1500ms a0 e0"}},
             {"preset 3", button(3, 0), {"1 [Spotify][][] forever a0 e0", "13 [Preset 3][][] 1500ms a0 e0"}},
             {"preset short press",
              button(3, 1),
              {"1 [Spotify][][] forever a0 e0", "13 [][Hold PRESET to Save Preset][] pass a1 e0"}},
             {"preset status 4",
              button(2, 4),
              {"1 [Spotify][][] forever a0 e0",
               "13 [][Saving Presets for this Source Is Not Applicable][] pass a1 e0"}},
             {"source select status 5",
              button(11, 5),
              {"1 [Spotify][][] forever a0 e0", "13 [][Enable Spotify in the Sonavera App][] 10000ms a1 e0"}},
             {"source select status 6",
              button(11, 6),
              {"1 [Spotify][][] forever a0 e0", "13 [][Use Spotify App to Connect][] 8000ms a1 e0"}},
             {"other ids and statuses show nothing",
              [](Fixture &f) {
                  // The popup is cleared, then five events with ids or statuses the earlier steps
                  // did not use are sent, including 0 and values near the top of uint32_t. None
                  // may draw a popup.
                  f.controller.clearLayer(Layer::Popup);
                  f.listener.onEvent(ButtonEvent{2, 2});
                  f.listener.onEvent(ButtonEvent{4, 0});
                  f.listener.onEvent(ButtonEvent{11, 1});
                  f.listener.onEvent(ButtonEvent{0, 0});
                  f.listener.onEvent(ButtonEvent{4000000000u, 4000000000u});
              },
              {"1 [Spotify][][] forever a0 e0"}},
             {"source select on another source",
              [](Fixture &f) {
                  // Leaving Spotify replaces layer 1 with the Sonavera source. Status 5 on id 11
                  // then draws no popup there.
                  f.handler.commit("audio-input-source", 0);
                  f.listener.onEvent(ButtonEvent{11, 5});
              },
              {c_sonavera}},
             {"source select while waiting for setup",
              [](Fixture &f) {
                  // Waiting for setup is entered before returning to Spotify. Layer::Service is
                  // then cleared, so the expectation sees only whether the button adds a popup,
                  // and it must not.
                  f.listener.onEvent(SetupEvent::WaitingForSetup);
                  f.handler.commit("audio-input-source", 5);
                  f.controller.clearLayer(Layer::Service);
                  f.listener.onEvent(ButtonEvent{11, 5});
              },
              {"1 [Spotify][][] forever a0 e0"}},
         }},
    };
    // Each case gets its own fixture through runCase.
    for (const Case &c : cases)
        runCase(c);
}

// Layer 2 through the hint sequence, driven by the controller's timers and update notifications.
TEST(DisplayEventListenerTest, SetupHintOverTime)
{
    // Source 0 with indication 6 starts the hint at connection, as in PropertiesAtConnection.
    Fixture f({{"audio-input-source", 0}, {"indication", 6}, {"volume", 12}});
    // Set before connecting; this test, like DisplayLanguageRedrawsOnChangeOnly, reads the
    // recorded display lines.
    f.controller.set(DisplayMinBrightness(50));
    f.connect();
    EXPECT_EQ(f.layers(), (Lines{c_sonavera, "2 [Sonavera][][] 1500ms a0 e0 +onExpired"}));

    // 1500 ms later: one pass of the hint.
    ASSERT_TRUE(runUntil([&] { return f.layers().size() == 2 && f.layers()[1].find("pass") != std::string::npos; }));
    // After the 1500 ms text, layer 2 carries the hint text, still with the expiry handler
    // attached.
    EXPECT_EQ(f.layers(), (Lines{c_sonavera, "2 [][Use Sonavera App for Setup][] pass a1 e1 +onExpired"}));
    // The pass ends: the hint again every 10 s, above the source name.
    f.controller.onUpdate(static_cast<uint8_t>(f.display.lastUpdateId));
    // Now a forever layer with a 10000 ms delay and no expiry handler.
    EXPECT_EQ(f.layers(), (Lines{c_sonavera, "2 [][Use Sonavera App for Setup][] forever delay 10000ms a1 e1"}));
    // Drops recorded output so the wait below sees only what follows the delay.
    f.display.take();
    // Moves the test clock past the 10 s delay so the hint is drawn again.
    f.time.advance(10000ms);
    // Waits until at least one display line has been recorded.
    ASSERT_TRUE(runUntil([&] { return !f.display.lines.empty(); }));
    EXPECT_EQ(f.display.take().front(), "texts [][Use Sonavera App for Setup][] 1");

    // Setup begins: the hint stops and "Setup" pulses above everything.
    f.listener.onEvent(SetupEvent::InProgress);
    EXPECT_EQ(f.layers(), (Lines{c_sonavera, "14 [Setup][][] forever a0 e2"}));
}

// Connecting twice must not double subscriptions or the handling of a commit.
TEST(DisplayEventListenerTest, ASecondConnectionHandlesEachChangeOnce)
{
    // Default values only: source 1, volume 40.
    Fixture f;
    f.connect();
    f.connect();
    // Checks every c_defaults key, one subscriber each, and names the key on failure.
    for (const auto &entry : c_defaults)
        EXPECT_EQ(f.handler.countSubscribers(entry.first), 1u) << entry.first;

    // Drops earlier lines, so the count below covers only this commit.
    f.log.clear();
    f.handler.commit("volume", 30);
    // Exactly one "setting layer 13" line shows the volume change was handled once, not once per
    // connection.
    EXPECT_EQ(f.log.linesStartingWith("info Display::Controller: setting layer 13 ").size(), 1u);
    EXPECT_EQ(f.layers(), (Lines{c_aux, "13 [Vol][][30] 1500ms a1 e0"}));

    // Dropping the listener drops its subscriptions.
    {
        // A second listener on the same controller and handler adds its own subscription.
        EventListener other(f.controller);
        other.connectToPropertiesInterface(InterfaceAdapter(f.handler));
        EXPECT_EQ(f.handler.countSubscribers("volume"), 2u);
    }
    // Leaving the scope destroys the other listener, and its subscription with it.
    EXPECT_EQ(f.handler.countSubscribers("volume"), 1u);
}

// Only volume and mute exist. The fixture's full handler is never connected.
TEST(DisplayEventListenerTest, PropertiesTheHandlerDoesNotHave)
{
    Fixture f;
    // Two values instead of twelve, so every other subscription receives null.
    TestHandler sparse({{"volume", 20}, {"mute", false}});
    // Connected directly to the sparse handler, not through f.connect().
    f.listener.connectToPropertiesInterface(InterfaceAdapter(sparse));
    // Every other subscription got a null it could not convert: dropped and logged.
    EXPECT_FALSE(f.log.linesStartingWith("warning Display::InterfaceAdapter: dropping value null of").empty());
    // Volume 20 and unmuted draw nothing at connection, and no source layer appears.
    EXPECT_TRUE(f.layers().empty());
    // The source cannot be read: it counts as the product's own.
    EXPECT_EQ(f.listener.getActiveInputSource(), Morvex::HW::AudioInputSource::Som);

    // Volume 0 still draws both its layers without any source layer 1.
    sparse.commit("volume", 0);
    EXPECT_EQ(f.layers(), (Lines{"4 [Vol][][0] forever a1 e0", "13 [Vol][][0] 1500ms a1 e0"}));
    // The renderer shows the product's name even though the source was never delivered.
    f.listener.onChanged(Consumer::Renderer);
    EXPECT_EQ(f.layers(),
              (Lines{"2 [Sonavera][][] forever a0 e0", "4 [Vol][][0] forever a1 e0", "13 [Vol][][0] 1500ms a1 e0"}));
    // The Spotify hints need a source that can be read.
    f.controller.clearLayer(Layer::Popup);
    // Id 11 with status 5 drew the Spotify hint in ConsumersAndEvents. Here no popup appears.
    f.listener.onEvent(ButtonEvent{11, 5});
    EXPECT_FALSE(f.controller.hasLayer(Layer::Popup));
}

// The listener before any connection: the handler holds source 0, but nothing has been delivered.
TEST(DisplayEventListenerTest, BeforeConnecting)
{
    Fixture f({{"audio-input-source", 0}});
    // None, not the handler's 0, because nothing is read before connecting.
    EXPECT_EQ(f.listener.getActiveInputSource(), Morvex::HW::AudioInputSource::None);
    // No consumer has been reported yet.
    EXPECT_FALSE(f.listener.hasActiveConsumer());
    // These calls come before any connection; only hasActiveConsumer changes, and no layer is
    // drawn.
    f.listener.onChanged(Consumer::None);
    f.listener.onChanged(Consumer::Renderer);
    f.listener.onChanged(Consumer::SpotifySingleRoom);
    f.listener.onEvent(SonaveraSourceChange::Tidal);
    f.listener.onEvent(ButtonEvent{11, 5});
    f.listener.onEvent(SetupEvent::WaitingForSetup);
    // None of the calls above drew a layer.
    EXPECT_TRUE(f.layers().empty());
    // A consumer has now been reported, so this turns true.
    EXPECT_TRUE(f.listener.hasActiveConsumer());

    // What needs no source still shows.
    f.listener.onEvent(SetupEvent::InProgress);
    f.listener.onChanged(Consumer::GoogleCast);
    EXPECT_EQ(f.layers(), (Lines{"2 [Cast][][] forever a0 e0", "14 [Setup][][] forever a0 e2"}));

    // The waiting state of an event before connecting gives way to the indication read then.
    f.connect();
    EXPECT_EQ(f.layers(), (Lines{c_sonavera, "2 [Cast][][] forever a0 e0", "14 [Setup][][] forever a0 e2"}));
}

// Only a changed language causes a redraw.
TEST(DisplayEventListenerTest, DisplayLanguageRedrawsOnChangeOnly)
{
    Fixture f;
    // Set before connecting, as in SetupHintOverTime, before display lines are inspected.
    f.controller.set(DisplayMinBrightness(50));
    f.connect();
    // Discards lines from connecting, so each take below holds only one commit's output.
    f.display.take();
    // 0 equals the default already delivered, so nothing is drawn.
    f.handler.commit("display-language", 0);
    EXPECT_TRUE(f.display.take().empty());
    // A new language redraws the current texts.
    f.handler.commit("display-language", 1);
    EXPECT_EQ(f.display.take().front(), "texts [AUX][][] 0");
    // The same value again draws nothing.
    f.handler.commit("display-language", 1);
    EXPECT_TRUE(f.display.take().empty());
}

// Static helpers called with a bare controller; no listener or handler is involved.
TEST(DisplayEventListenerTest, GreetingAndBlanking)
{
    RecordedController r;
    // Puts the greeting on layer 15 as a single pass.
    EventListener::showGreeting(r.controller);
    // The 60 ms duration passed here appears on the layer 16 entry.
    EventListener::hideDisplay(r.controller, 60ms);
    EXPECT_EQ(describeLayers(r.controller), (Lines{"15 [][Let's get started!][] pass a1 e1", "16 [ ][][] 60ms a0 e0"}));
}

} // namespace
