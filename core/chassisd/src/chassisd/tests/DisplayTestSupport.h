#pragma once

// Shared by the tests of the front panel: a handler stand-in for the display interface adapter,
// sinks that record what the display controller sends, and control over the controller's clock,
// timers and update ids.
//
//   TestHandler        properties as JSON values by name, with the adapter's get, set and
//                      onChangedOrInitial; every set is recorded; commit() is what the hardware
//                      reporting a value back looks like.
//   DisplayRecorder    TextsSink and UpdateSink that record each call as a line:
//                        "texts [short][long][third] <alignment>"
//                        "update <id> <effect> <max> <min>"
//   ControllerTime     while it lives, the controllers' clock stands still unless advance()d,
//                      their timers wait a tenth of their time (or what the test asks), and the
//                      next update id is 0.
//   RecordedController a controller with the soundbar's fade layers, wired to a recorder, under
//                      a ControllerTime.
//   describeLayers     the layers a controller holds, one line each:
//                        "<layer> [short][long][third] <duration> [delay <ms>] a<alignment> e<effect>"
//                      with the duration "forever", "pass" (one scroll pass) or "<n>ms", and
//                      " +onExpired" when the layer has a callback for its end.
//   GlibMessages       the GLib log messages (criticals of failed checks) while it lives.
//   ItemTestSeam       the menu's EnumItem::Secret for tests; the times of the pairing,
//                      calibration and software-update items and of the first-setup prompt,
//                      and a look at their timers.
//   ItemTime           while it lives, those items' times are divided by the given divisor.
//
// Every object here is for the main loop of the test's thread.

#include "display/Controller.h"
#include "display/InterfaceAdapter.h"
#include "menu/EnumItem.h"
#include "menu/PairingItem.h"
#include "menu/Q250SoundbarMenuDefinition.h"
#include "menu/SoftwareUpdateItem.h"
#include "menu/SpeakerCalibrationItem.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Display
{

// The controller's friend for tests: its clock, the real wait of its timers, the process-wide
// update id, and a look at its layers and timers.
class ControllerTestSeam
{
public:
    using TimePoint = Controller::TimePoint;

    // An empty clock is the steady clock.
    static void setClock(std::function<TimePoint()> clock) { Controller::s_clock = std::move(clock); }
    // Every timer waits its time divided by this (at least 1).
    static void setTimerDivisor(unsigned divisor) { Controller::s_timerDivisor = divisor == 0 ? 1 : divisor; }
    static void setNextUpdateId(uint8_t id) { Controller::s_nextUpdateId = id; }
    static uint8_t getNextUpdateId() { return Controller::s_nextUpdateId; }

    // The stored content of a layer; null when the layer is absent.
    static const Controller::LayerContent *findLayer(const Controller &controller, Layer layer)
    {
        const auto found = controller.m_layers.find(layer);
        return found == controller.m_layers.end() ? nullptr : &found->second;
    }
    static bool isDurationTimerPending(const Controller &controller) { return controller.m_durationTimer.isPending(); }
    static bool isDelayTimerPending(const Controller &controller) { return controller.m_delayTimer.isPending(); }
    // Monotonic microseconds at which the duration timer fires; -1 when it is not armed.
    static long long getDurationTimerReadyTime(const Controller &controller)
    {
        return controller.m_durationTimer.getReadyTime();
    }
};

} // namespace Display

namespace Menu
{

// The pass-key of EnumItem, which only the settings menu's item factory holds otherwise; the
// items' times and timers.
class ItemTestSeam
{
public:
    static EnumItem::Secret secret() { return EnumItem::Secret(); }

    // The pairing time, the calibration cycle, the update poll and the first-setup prompt are divided
    // by this (at least 1).
    static void setTimeDivisor(unsigned divisor)
    {
        divisor = divisor == 0 ? 1 : divisor;
        PairingItem::s_timeDivisor = divisor;
        SpeakerCalibrationItem::s_timeDivisor = divisor;
        SoftwareUpdateItem::s_timeDivisor = divisor;
        Q250SoundbarMenuDefinition::OnboardingController::s_timeDivisor = divisor;
    }

    // Monotonic microseconds at which the timer fires; -1 when it is not armed.
    static long long getPairingTimerReadyTime(const PairingItem &item) { return item.m_pairingTimer.getReadyTime(); }
    static long long getCycleTimerReadyTime(const SpeakerCalibrationItem &item)
    {
        return item.m_cycleTimer.getReadyTime();
    }
    static bool isPollTimerPending(const SoftwareUpdateItem &item) { return item.m_pollTimer.isPending(); }
    static bool isPromptTimerPending(const Q250SoundbarMenuDefinition::OnboardingController &screen)
    {
        return screen.m_promptTimer.isPending();
    }
};

} // namespace Menu
} // namespace HW
} // namespace Morvex

namespace DisplayTestSupport
{

using Morvex::HW::Json;
using Morvex::HW::Display::Controller;
using Morvex::HW::Display::ControllerTestSeam;
using Morvex::HW::Display::Layer;
using Morvex::Tools::String;

// The fade layers of the display soundbar.
inline const std::set<Layer> c_soundbarFadeLayers = {Layer::Source, Layer::Service, Layer::SoundMode,
                                                     Layer::SwitcherValue, Layer::Popup};

// Properties by name as JSON values, with the three operations the display interface adapter
// binds to.
class TestHandler
{
public:
    TestHandler() = default;
    explicit TestHandler(const std::map<std::string, Json> &values)
    {
        for (const auto &entry : values)
            add(entry.first, entry.second);
    }
    TestHandler(const TestHandler &) = delete;
    TestHandler &operator=(const TestHandler &) = delete;

    // Registers a property with its current value.
    void add(const std::string &name, const Json &value)
    {
        Property &property = m_properties[name];
        property.value = value;
        if (!property.changed)
            property.changed = std::make_unique<Morvex::Tools::Signal<void(const Json &)>>();
    }

    // The current value; null for a name that is not registered.
    Json get(const String &name) const
    {
        const auto found = m_properties.find(name);
        return found == m_properties.end() ? Json() : found->second.value;
    }

    // Records the request as (name, value); with commitRequests, a registered name takes the
    // value at once as if the hardware had reported it back.
    void set(const String &name, const Json &value)
    {
        requests.emplace_back(name, value);
        if (commitRequests && m_properties.count(name) != 0)
            commit(name, value);
    }

    // Calls the callback at once with the current value (null for a name that is not
    // registered) and then after every commit, until the connection goes. Empty for a name that
    // is not registered.
    Morvex::Tools::Connection onChangedOrInitial(const String &name, std::function<void(const Json &)> callback)
    {
        const auto found = m_properties.find(name);
        if (found == m_properties.end()) {
            callback(Json());
            return Morvex::Tools::Connection();
        }
        callback(found->second.value);
        Morvex::Tools::Connection connection = found->second.changed->connect(std::move(callback));
        found->second.subscriptions.push_back(connection.getWeakHandle());
        return connection;
    }

    // How many subscriptions to the property are still connected.
    size_t countSubscribers(const std::string &name) const
    {
        const auto found = m_properties.find(name);
        if (found == m_properties.end())
            return 0;
        size_t count = 0;
        for (const auto &handle : found->second.subscriptions)
            count += Morvex::Tools::Connection::fromWeakHandle(handle).isConnected() ? 1 : 0;
        return count;
    }

    // Stores the value and notifies every subscriber, also when the value did not change, as the
    // data model's commit does. The name must be registered.
    void commit(const std::string &name, const Json &value)
    {
        Property &property = m_properties.at(name);
        property.value = value;
        property.changed->send(value);
    }

    // What set received, in order.
    std::vector<std::pair<std::string, Json>> requests;
    bool commitRequests = false;

private:
    struct Property {
        Json value;
        std::unique_ptr<Morvex::Tools::Signal<void(const Json &)>> changed;
        std::vector<Morvex::Tools::Connection::WeakHandle> subscriptions;
    };
    std::map<std::string, Property> m_properties;
};

// The controller's two sinks, recording each call as a line. onCall, when set, runs after a call
// was recorded (a sink that comes back into the controller).
class DisplayRecorder
{
public:
    Controller::TextsSink textsSink()
    {
        return [this](const String &shortText, const String &longText, const String &thirdText,
                      Morvex::HW::MCU::DisplayAlignment alignment) {
            record("texts [" + shortText + "][" + longText + "][" + thirdText + "] " +
                   std::to_string(static_cast<int>(alignment)));
        };
    }
    Controller::UpdateSink updateSink()
    {
        return [this](uint8_t updateId, Morvex::HW::MCU::DisplayUpdateEffect effect,
                      Morvex::HW::DisplayMaxBrightness maxBrightness, Morvex::HW::DisplayMinBrightness minBrightness) {
            lastUpdateId = updateId;
            record("update " + std::to_string(updateId) + " " + std::to_string(static_cast<int>(effect)) + " " +
                   std::to_string(maxBrightness.getValue()) + " " + std::to_string(minBrightness.getValue()));
        };
    }

    // The lines recorded since the last take, which clears them.
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }

    std::vector<std::string> lines;
    int lastUpdateId = -1;
    std::function<void(const std::string &line)> onCall;

private:
    void record(const std::string &line)
    {
        lines.push_back(line);
        if (onCall)
            onCall(line);
    }
};

// A still-standing clock for the display controllers, shorter timer waits, update ids from 0.
class ControllerTime
{
public:
    explicit ControllerTime(unsigned timerDivisor = 10)
    {
        ControllerTestSeam::setClock([this] { return m_now; });
        ControllerTestSeam::setTimerDivisor(timerDivisor);
        ControllerTestSeam::setNextUpdateId(0);
    }
    ~ControllerTime()
    {
        ControllerTestSeam::setClock(nullptr);
        ControllerTestSeam::setTimerDivisor(1);
    }
    ControllerTime(const ControllerTime &) = delete;
    ControllerTime &operator=(const ControllerTime &) = delete;

    void advance(std::chrono::milliseconds by) { m_now += by; }
    Controller::TimePoint now() const { return m_now; }

private:
    // Far from the epoch, which the controller reads as "not armed".
    Controller::TimePoint m_now = Controller::TimePoint(std::chrono::hours(1000));
};

// Shorter item times while it lives.
class ItemTime
{
public:
    explicit ItemTime(unsigned divisor) { Morvex::HW::Menu::ItemTestSeam::setTimeDivisor(divisor); }
    ~ItemTime() { Morvex::HW::Menu::ItemTestSeam::setTimeDivisor(1); }
    ItemTime(const ItemTime &) = delete;
    ItemTime &operator=(const ItemTime &) = delete;
};

// A controller wired to a recorder; nothing is sent before the first brightness set.
struct RecordedController {
    explicit RecordedController(std::set<Layer> fadeLayers = c_soundbarFadeLayers, unsigned timerDivisor = 10)
        : time(timerDivisor), controller(display.textsSink(), display.updateSink(), std::move(fadeLayers))
    {
    }

    ControllerTime time;
    DisplayRecorder display;
    Controller controller;
};

// The layers above layer 0 as lines (see the top of this file), lowest first.
inline std::vector<std::string> describeLayers(const Controller &controller)
{
    using Morvex::HW::Display::LayerData;
    std::vector<std::string> lines;
    for (int number = 1; number <= static_cast<int>(Layer::Indication); ++number) {
        const Controller::LayerContent *content = ControllerTestSeam::findLayer(controller, static_cast<Layer>(number));
        if (!content)
            continue;
        const Morvex::HW::Display::Texts texts = content->texts();
        std::string line = std::to_string(number) + " [" + texts[0] + "][" + texts[1] + "][" + texts[2] + "] ";
        if (content->duration == LayerData::c_forever)
            line += "forever";
        else if (content->duration == LayerData::c_oneScrollPass)
            line += "pass";
        else
            line += std::to_string(content->duration.count()) + "ms";
        if (content->delay.count() != 0)
            line += " delay " + std::to_string(content->delay.count()) + "ms";
        line += " a" + std::to_string(static_cast<int>(content->alignment)) + " e" +
                std::to_string(static_cast<int>(content->effect));
        if (content->onExpired)
            line += " +onExpired";
        lines.push_back(line);
    }
    return lines;
}

// Takes the messages GLib logs through its default handler (the criticals of g_return_if_fail
// and its kin) while it lives.
class GlibMessages
{
public:
    GlibMessages() { m_previous = g_log_set_default_handler(&GlibMessages::handle, this); }
    ~GlibMessages() { g_log_set_default_handler(m_previous, nullptr); }
    GlibMessages(const GlibMessages &) = delete;
    GlibMessages &operator=(const GlibMessages &) = delete;

    bool contains(const std::string &part) const
    {
        for (const std::string &message : messages) {
            if (message.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::vector<std::string> messages;

private:
    static void handle(const gchar *, GLogLevelFlags, const gchar *message, gpointer self)
    {
        static_cast<GlibMessages *>(self)->messages.emplace_back(message ? message : "");
    }
    GLogFunc m_previous = nullptr;
};

} // namespace DisplayTestSupport
