/*
 * Registers and implements the chassis-cli commands other than the set-commands. Listening
 * commands run their own main loop through listen and decide from the button and encoder events
 * the daemon signals. Daemon commands build an action that waitForChassisdAndRun starts once the
 * daemon is connected, and sound commands go through waitForChainClientAndRun and the chain
 * client. Handlers receive texts the parser has already checked against the listed names, so
 * valueOf turns them back into enumerators. At its end, addFixedCommands also adds the
 * set-commands and two event-emitting commands.
 */
#include "FixedCommands.h"

#include "Runners.h"
#include "SetCommands.h"

#include <sonaveracpp/ChainClient.h>
#include <sonaveracpp/ChassisdClient.h>
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/SystemSound.h>
#include <sonaveracpp/Tracer.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <type_traits>

namespace Morvex
{

namespace
{

using HardwareCli::CommandParser;
using Tools::String;

// The value of a validated name.
template <typename E> E valueOf(const String &name)
{
    // A linear search of the enum's string table; the parser's list check is what keeps the throw
    // below out of reach for handler input.
    for (const auto &entry : getEnumStrings(Tools::Reify<E>())) {
        if (entry.second == name) {
            return entry.first;
        }
    }
    throw std::out_of_range("'" + name + "': unknown value");
}

// Runs a loop of its own, with no time limit, listening to the daemon's button (and, when asked,
// encoder) events until a handler quits it.
void listen(const std::function<void(GMainLoop *, HW::Button, HW::ButtonState)> &onButton,
            const std::function<void(GMainLoop *, int)> &onEncoder)
{
    // The loop is freed only after the inner scope ends, so both signal connections are released
    // while it still exists.
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    {
        ChassisdClient &client = ChassisdClient::get();
        // The handlers are captured by reference, which holds because the connections end with the
        // scope, before listen returns.
        Tools::Connection buttons = client.onDbusSignal<HW::Button, HW::ButtonState>(
            "button-state-changed",
            [loop, &onButton](HW::Button button, HW::ButtonState state) { onButton(loop, button, state); });
        Tools::Connection encoder;
        // An empty encoder handler leaves that signal unsubscribed, so encoder turns are not seen
        // at all.
        if (onEncoder) {
            encoder =
                client.onDbusSignal<int>("encoder-changed", [loop, &onEncoder](int delta) { onEncoder(loop, delta); });
        }
        // Blocks until a handler calls g_main_loop_quit; no timer is set.
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
}

// Only the button counts: 'button-' plus its name must equal the event whatever the state, so
// either a press or a release of that button ends the wait.
bool waitForButton(const String &event)
{
    listen(
        [&event](GMainLoop *loop, HW::Button button, HW::ButtonState) {
            if ("button-" + HW::describeValue(button) == event) {
                g_main_loop_quit(loop);
            }
        },
        {});
    return true;
}

// Decides on the first relevant event. Any button event or non-zero encoder step quits the loop,
// and the result says whether it matched: with event 'encoder-up', a delta of 3 gives true and a
// delta of -1 gives false.
bool expectButtonOrEncoder(const String &event)
{
    bool result = true;
    listen(
        [&](GMainLoop *loop, HW::Button button, HW::ButtonState) {
            // result starts true and is assigned once, since the loop quits right after.
            result = result && ("button-" + HW::describeValue(button) == event);
            g_main_loop_quit(loop);
        },
        [&](GMainLoop *loop, int delta) {
            // A zero delta neither matches nor ends the wait.
            if (delta == 0) {
                Tools::trace(Tools::Tracer::Warning, "got delta 0 from encoder; this does not make sense, ignoring");
                return;
            }
            result = result && (event == (delta > 0 ? "encoder-up" : "encoder-down"));
            g_main_loop_quit(loop);
        });
    return result;
}

// Neither handler quits the loop, so this runs until the process ends and later commands never
// run.
bool monitor()
{
    listen(
        [](GMainLoop *, HW::Button button, HW::ButtonState state) {
            Tools::trace(Tools::Tracer::Notice, "button", HW::describeValue(state), ":", HW::describeValue(button));
        },
        [](GMainLoop *, int delta) { Tools::trace(Tools::Tracer::Notice, "encoder", delta); });
    return true;
}

bool simulateButton(const String &buttonName, const String &stateName)
{
    const HW::Button button = valueOf<HW::Button>(buttonName);
    const HW::ButtonState state = valueOf<HW::ButtonState>(stateName);
    return waitForChassisdAndRun([button, state](const ChassisdSuccess &success, const ChassisdError &error) {
        ChassisdClient::get().invokeButtonEvent(button, state, success, error);
    });
}

bool setStandbyForTesting(const String &state)
{
    // Any text other than 'on' means off; the parser lets only on and off through.
    const bool standby = state == "on";
    return waitForChassisdAndRun([standby](const ChassisdSuccess &success, const ChassisdError &error) {
        ChassisdClient::get().setStandbyForTesting(standby, success, error);
    });
}

// Prints the version and counts as success; a failed query fails the command, so that scripts
// never take an error text for a version.
ChassisdAction
printVersion(const std::function<void(const ChassisdClient::VersionCallback &, const ChassisdError &)> &query,
             const std::function<void(const String &)> &logVersion)
{
    // success is passed on only after the version has been printed; error goes to the query
    // unchanged.
    return [query, logVersion](const ChassisdSuccess &success, const ChassisdError &error) {
        query(
            [success, logVersion](const String &version) {
                logVersion(version);
                std::cout << version << std::endl;
                success();
            },
            error);
    };
}

bool printMcuVersion()
{
    return waitForChassisdAndRun(printVersion(
        [](const ChassisdClient::VersionCallback &onVersion, const ChassisdError &onError) {
            ChassisdClient::get().getMcuFirmwareVersion(onVersion, onError);
        },
        [](const String &version) { Tools::trace(Tools::Tracer::Notice, "MCU firmware version:", version); }));
}

bool printComponentVersion(const String &componentName)
{
    // Converted before the run, while componentName stays captured so the trace shows the name the
    // user typed.
    const HW::Component component = valueOf<HW::Component>(componentName);
    return waitForChassisdAndRun(printVersion(
        [component](const ChassisdClient::VersionCallback &onVersion, const ChassisdError &onError) {
            ChassisdClient::get().getComponentFirmwareVersion(component, onVersion, onError);
        },
        [componentName](const String &version) {
            Tools::trace(Tools::Tracer::Notice, "Component firmware version for", componentName, ":", version);
        }));
}

// Both outcomes quit the loop; the failure only warns, so the runner still returns true.
bool playSystemSound(const String &name)
{
    const SystemSound sound = valueOf<SystemSound>(name);
    return waitForChainClientAndRun([sound, name](std::unique_ptr<ChainClient> &client, GMainLoop *loop) {
        client->playSystemSound(
            sound, [loop] { g_main_loop_quit(loop); },
            [loop, name] {
                g_main_loop_quit(loop);
                Tools::trace(Tools::Tracer::Warning,
                             "Dbus call to PlaySystemSound failed; are you sure that you can play sound", name,
                             "on your device?");
            });
    });
}

bool loopSystemSound(const String &name, const String &duration)
{
    const SystemSound sound = valueOf<SystemSound>(name);
    // The text passed isInt<unsigned int>, so it is a base-10 number within the uint32 range.
    const uint32_t time = duration.toUInt32();
    return waitForChainClientAndRun([sound, name, time](std::unique_ptr<ChainClient> &client, GMainLoop *loop) {
        client->loopSystemSound(
            sound, time,
            [loop, name](uint32_t id) {
                // The id reported here is the one stop-looping-system-sound takes.
                Tools::trace(Tools::Tracer::Notice, "started looping system sound", name, "; use the id", id,
                             "to stop it");
                g_main_loop_quit(loop);
            },
            [loop, name] {
                g_main_loop_quit(loop);
                Tools::trace(Tools::Tracer::Warning,
                             "Dbus call to LoopSystemSound failed; are you sure that you can loop sound", name,
                             "on your device?");
            });
    });
}

bool stopLoopingSystemSound(const String &idText)
{
    const uint32_t id = idText.toUInt32();
    return waitForChainClientAndRun([id](std::unique_ptr<ChainClient> &client, GMainLoop *loop) {
        client->stopLoopingSystemSound(
            id, [loop] { g_main_loop_quit(loop); },
            [loop, id] {
                g_main_loop_quit(loop);
                Tools::trace(Tools::Tracer::Warning,
                             "Dbus call to StopLoopingSystemSound failed; are you sure that the sound with the id", id,
                             "is looping?");
            });
    });
}

// The event goes out under the event's own name as a JSON number holding the enumerator's
// underlying value, not its string.
template <typename T> bool emitEvent(const String &name)
{
    const auto value = static_cast<std::underlying_type_t<T>>(valueOf<T>(name));
    return waitForChassisdAndRun([value](const ChassisdSuccess &success, const ChassisdError &error) {
        ChassisdClient::get().emitEventImpl(HW::ChassisdEvent<T>::c_name, nlohmann::json(value), success, error);
    });
}

// Adds 'emit-' plus the event's name, with one argument limited to the enum's names.
template <typename T> void addEvent(CommandParser &parser)
{
    const String key = HW::ChassisdEvent<T>::c_name;
    parser.addCommand(
        CommandParser::Command("emit-" + key, "Sends a " + key + " event to chassisd",
                               {HardwareCli::arg("event", values(getEnumStrings(Tools::Reify<T>())))},
                               [](const std::vector<String> &arguments) { return emitEvent<T>(arguments.at(0)); }));
}

} // namespace

std::vector<String> buttonEvents()
{
    std::vector<String> events;
    for (const auto &entry : getEnumStrings(Tools::Reify<HW::Button>())) {
        events.push_back("button-" + entry.second);
    }
    return events;
}

void addFixedCommands(CommandParser &parser)
{
    using HardwareCli::arg;
    using Arguments = std::vector<String>;

    const std::vector<String> buttons = buttonEvents();
    // The two encoder strings match the ones expectButtonOrEncoder compares against, so every
    // listed value can match.
    std::vector<String> buttonsOrEncoder = buttons;
    buttonsOrEncoder.push_back("encoder-up");
    buttonsOrEncoder.push_back("encoder-down");
    const std::vector<String> sounds = values(getEnumStrings(Tools::Reify<SystemSound>()));

    // addCommand's result is ignored; on a duplicate name the command registered first stays.
    parser.addCommand({"wait-for-button",
                       "Waits until the next button event matches the given event",
                       {arg("event", buttons)},
                       [](const Arguments &a) { return waitForButton(a.at(0)); }});
    parser.addCommand({"expect",
                       "Checks whether the next button or encoder event matches the given event",
                       {arg("event", buttonsOrEncoder)},
                       [](const Arguments &a) { return expectButtonOrEncoder(a.at(0)); }});
    parser.addCommand({"simulate-button",
                       "Sends the given button state to the given button",
                       {arg("button", values<HW::Button>()), arg("state", values<HW::ButtonState>())},
                       [](const Arguments &a) { return simulateButton(a.at(0), a.at(1)); }});
    parser.addCommand(
        {"set-standby-for-testing", "Sets the standby mode", {arg("state", {"on", "off"})}, [](const Arguments &a) {
             return setStandbyForTesting(a.at(0));
         }});
    // Commands without arguments use the constructor that takes no descriptions.
    parser.addCommand({"monitor", "Enters monitoring mode (any subsequent commands are ignored)",
                       [](const Arguments &) { return monitor(); }});
    parser.addCommand({"mcu-version", "Prints the version of the mcu firmware or <unknown> if no mcu is available",
                       [](const Arguments &) { return printMcuVersion(); }});
    parser.addCommand({"component-version",
                       "Prints the version of the component firmware or <unknown> if the information is not available",
                       {arg("component", values<HW::Component>())},
                       [](const Arguments &a) { return printComponentVersion(a.at(0)); }});
    parser.addCommand(
        {"play-system-sound", "Plays the given system sound", {arg("name", sounds)}, [](const Arguments &a) {
             return playSystemSound(a.at(0));
         }});
    parser.addCommand({"loop-system-sound",
                       "Loops the given system sound",
                       {arg("name", sounds), HardwareCli::arg<unsigned int>("durationInMilliseconds")},
                       [](const Arguments &a) { return loopSystemSound(a.at(0), a.at(1)); }});
    parser.addCommand({"stop-looping-system-sound",
                       "Stops looping the system sound with the given id",
                       {HardwareCli::arg<unsigned int>("id")},
                       [](const Arguments &a) { return stopLoopingSystemSound(a.at(0)); }});
    // Set-commands are added after the fixed ones, so on a name clash the fixed command would be
    // kept.
    addSetCommands(parser);
    addEvent<HW::SetupEvent>(parser);
    addEvent<HW::SonaveraSourceChange>(parser);
}

} // namespace Morvex
