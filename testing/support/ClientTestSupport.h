#pragma once

// Helpers of the device-service client tests: a log capture and stand-ins for the hardware daemon
// (com.sonavera.chassisd) and the DSP chain service (com.sonaveradsp.Chain) on the private system
// bus, in the test's own process.

#include "DbusTestSupport.h"
#include "LogLinesCapture.h"

#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/Tracer.h>
#include <sonaveracpp/dbus/chassisd/SonaveraChassisdDbus.h>
#include <sonaveracpp/dbus/sonaveradsp/SonaveraDspChainDbus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ClientTestSupport
{

using LogLinesTesting::LogLinesCapture;

using Morvex::Tools::CPointer;
using Morvex::Tools::DbusService;
using Morvex::Tools::GObjectSignalConnection;
using Morvex::Tools::LogBufferEntry;
using Morvex::Tools::Tracer;

// Makes sure that whatever this process sent on its system-bus connection before now has come
// back: the bus handles one connection's messages in order.
inline void syncWithBus()
{
    CPointer<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    // GetId is answered by the bus daemon itself. Its reply comes back only after every message
    // this connection sent earlier has been handled.
    DbusTestSupport::CallResult result = DbusTestSupport::call(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
    EXPECT_FALSE(result.error) << result.errorMessage();
    // Runs MainLoopTestSupport::drain once the GetId reply is in, so the wait does not stop at the
    // bus round trip.
    MainLoopTestSupport::drain();
}

// A stand-in hardware daemon: owns com.sonavera.chassisd, records every call as a line of text
// ("SetProperty power-state 2") and answers as the daemon would. SetProperty of a name in
// failingNames is refused with an invalid-value error, one in unknownNames as a setting this
// hardware lacks, one in readOnlyNames as read-only; SetProperty of "hold" stays unanswered in
// held until the test answers it. With applyPowerState, an accepted "power-state" becomes the
// property's value after the reply, as the daemon commits it.
class FakeChassisd
{
public:
    // Both values are on the skeleton before the constructor returns, so the first read by a
    // client sees state 2 and mute 0 unless other values are given.
    explicit FakeChassisd(unsigned powerState = 2, unsigned mute = 0)
        : m_service(G_BUS_TYPE_SYSTEM, "com.sonavera.chassisd", "/com/sonavera/chassisd",
                    sonavera_chassisd_dbus_skeleton_get_type())
    {
        // The callback captures this, so the handlers belong to this object and run on the main
        // loop that runUntil spins.
        m_service.setBusAcquiredCallback([this] { connectHandlers(); });
        sonavera_chassisd_dbus_set_power_state(skeleton(), powerState);
        sonavera_chassisd_dbus_set_mute(skeleton(), mute);
        // If the name is never owned, this records a failure but does not abort, and the
        // constructor still returns.
        EXPECT_TRUE(DbusTestSupport::runUntil([this] { return m_service.isNameOwned(); }));
    }

    // The interface DbusService made from the skeleton type given to its constructor, cast to the
    // generated daemon type. Every handler completes its invocation on it.
    SonaveraChassisdDbus *skeleton() const { return SONAVERA_CHASSISD_DBUS(m_service.getInterface()); }

    // Changes the value clients read, the way the real daemon's state changes under them.
    void setPowerState(unsigned state) { sonavera_chassisd_dbus_set_power_state(skeleton(), state); }
    void setMute(unsigned mute) { sonavera_chassisd_dbus_set_mute(skeleton(), mute); }

    // Compares whole recorded lines: a SetProperty of power-state with JSON "2" matches only
    // "SetProperty power-state 2".
    bool received(const std::string &call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    // Every handled call in arrival order, including refused and held ones.
    std::vector<std::string> calls;
    // The sets are checked in the order failing, unknown, read-only. A name in more than one set
    // gets the first matching error.
    std::set<std::string> failingNames;
    std::set<std::string> unknownNames;
    std::set<std::string> readOnlyNames;
    bool applyPowerState = false;
    // When set, both firmware-version calls fail with org.freedesktop.DBus.Error.Failed instead of
    // answering.
    bool failVersions = false;
    // Unanswered invocations; they outlive the fake so that the test can answer them later.
    std::shared_ptr<std::vector<GDBusMethodInvocation *>> held =
        std::make_shared<std::vector<GDBusMethodInvocation *>>();

private:
    using Invocation = GDBusMethodInvocation *;

    void connectHandlers()
    {
        auto *object = skeleton();
        m_setProperty.connect(object, "handle-set-property",
                              [this](Invocation invocation, const char *name, const char *json) -> gboolean {
                                  // Recorded before the answer is chosen, so refused and held
                                  // calls show up in calls too.
                                  calls.push_back(std::string("SetProperty ") + name + " " + json);
                                  // "hold" is tested first, so it is held even when it is also in
                                  // one of the error sets.
                                  if (std::string(name) == "hold") {
                                      // Left uncompleted. The caller waits until the test
                                      // completes the invocation from held, or until the caller's
                                      // own timeout.
                                      held->push_back(invocation);
                                  } else if (failingNames.count(name)) {
                                      g_dbus_method_invocation_return_dbus_error(
                                          invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                          (std::string("'") + name + "': Invalid property value").c_str());
                                  } else if (unknownNames.count(name)) {
                                      g_dbus_method_invocation_return_dbus_error(
                                          invocation, "org.freedesktop.DBus.Error.UnknownProperty",
                                          (std::string("'") + name + "': Unknown property").c_str());
                                  } else if (readOnlyNames.count(name)) {
                                      g_dbus_method_invocation_return_dbus_error(
                                          invocation, "org.freedesktop.DBus.Error.PropertyReadOnly",
                                          (std::string("'") + name + "': Property is read-only").c_str());
                                  } else {
                                      sonavera_chassisd_dbus_complete_set_property(skeleton(), invocation);
                                      if (applyPowerState && std::string(name) == "power-state") {
                                          // The JSON text must begin with a number: "2" gives
                                          // state 2. Text that stoul cannot read, such as a quoted
                                          // string, makes it throw.
                                          setPowerState(std::stoul(json));
                                      }
                                  }
                                  // TRUE tells GDBus the invocation is taken care of, whether
                                  // answered now or held, so no default error reply is sent.
                                  return TRUE;
                              });
        m_emitEvent.connect(object, "handle-emit-event",
                            [this](Invocation invocation, const char *name, const char *json) -> gboolean {
                                calls.push_back(std::string("EmitEvent ") + name + " " + json);
                                sonavera_chassisd_dbus_complete_emit_event(skeleton(), invocation);
                                return TRUE;
                            });
        m_mcuVersion.connect(object, "handle-get-mcu-firmware-version", [this](Invocation invocation) -> gboolean {
            calls.push_back("GetMcuFirmwareVersion");
            if (failVersions) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "no answer from the MCU");
            } else {
                // A fixed version, so tests can compare the client's result with "1.2.3".
                sonavera_chassisd_dbus_complete_get_mcu_firmware_version(skeleton(), invocation, "1.2.3");
            }
            return TRUE;
        });
        m_componentVersion.connect(object, "handle-get-component-firmware-version",
                                   [this](Invocation invocation, guint component) -> gboolean {
                                       calls.push_back("GetComponentFirmwareVersion " + std::to_string(component));
                                       if (failVersions) {
                                           g_dbus_method_invocation_return_dbus_error(
                                               invocation, "org.freedesktop.DBus.Error.Failed",
                                               "no answer from the component");
                                       } else {
                                           // Component 4 answers "comp-4", so a test can see which
                                           // index reached the daemon.
                                           sonavera_chassisd_dbus_complete_get_component_firmware_version(
                                               skeleton(), invocation, ("comp-" + std::to_string(component)).c_str());
                                       }
                                       return TRUE;
                                   });
        m_enterSuspend.connect(object, "handle-enter-suspend", [this](Invocation invocation) -> gboolean {
            calls.push_back("EnterSuspend");
            // Always reports that suspend was entered.
            sonavera_chassisd_dbus_complete_enter_suspend(skeleton(), invocation, TRUE);
            return TRUE;
        });
        m_registerConsumer.connect(
            object, "handle-register-consumer",
            [this](Invocation invocation, guint consumer, guint type, gboolean owner) -> gboolean {
                // Recorded with the boolean spelled out, e.g. "RegisterConsumer 3 1 true".
                calls.push_back("RegisterConsumer " + std::to_string(consumer) + " " + std::to_string(type) + " " +
                                (owner ? "true" : "false"));
                sonavera_chassisd_dbus_complete_register_consumer(skeleton(), invocation);
                return TRUE;
            });
        m_buttonEvent.connect(
            object, "handle-invoke-button-event", [this](Invocation invocation, guint button, guint state) -> gboolean {
                calls.push_back("InvokeButtonEvent " + std::to_string(button) + " " + std::to_string(state));
                sonavera_chassisd_dbus_complete_invoke_button_event(skeleton(), invocation);
                return TRUE;
            });
        m_encoderEvent.connect(object, "handle-invoke-encoder-event",
                               [this](Invocation invocation, gint delta) -> gboolean {
                                   calls.push_back("InvokeEncoderEvent " + std::to_string(delta));
                                   sonavera_chassisd_dbus_complete_invoke_encoder_event(skeleton(), invocation);
                                   return TRUE;
                               });
        m_adjustVolume.connect(object, "handle-adjust-volume", [this](Invocation invocation, gint delta) -> gboolean {
            calls.push_back("AdjustVolume " + std::to_string(delta));
            sonavera_chassisd_dbus_complete_adjust_volume(skeleton(), invocation);
            return TRUE;
        });
        m_standby.connect(object, "handle-set-standby-for-testing",
                          [this](Invocation invocation, gboolean standby) -> gboolean {
                              calls.push_back(std::string("SetStandbyForTesting ") + (standby ? "true" : "false"));
                              sonavera_chassisd_dbus_complete_set_standby_for_testing(skeleton(), invocation);
                              return TRUE;
                          });
        m_hiddenVolume.connect(object, "handle-set-hidden-volume-delta",
                               [this](Invocation invocation, gdouble delta) -> gboolean {
                                   // %g gives a compact number: a delta of 0.5 records
                                   // "SetHiddenVolumeDelta 0.5" and -3 records
                                   // "SetHiddenVolumeDelta -3".
                                   CPointer<char> text(g_strdup_printf("%g", delta));
                                   calls.push_back(std::string("SetHiddenVolumeDelta ") + text.get());
                                   sonavera_chassisd_dbus_complete_set_hidden_volume_delta(skeleton(), invocation);
                                   return TRUE;
                               });
    }

    // Declared before the signal connections, so it is destroyed after them and every handler is
    // disconnected while the skeleton still exists.
    DbusService m_service;
    GObjectSignalConnection<gboolean(Invocation, const char *, const char *)> m_setProperty;
    GObjectSignalConnection<gboolean(Invocation, const char *, const char *)> m_emitEvent;
    GObjectSignalConnection<gboolean(Invocation)> m_mcuVersion;
    GObjectSignalConnection<gboolean(Invocation, guint)> m_componentVersion;
    GObjectSignalConnection<gboolean(Invocation)> m_enterSuspend;
    GObjectSignalConnection<gboolean(Invocation, guint, guint, gboolean)> m_registerConsumer;
    GObjectSignalConnection<gboolean(Invocation, guint, guint)> m_buttonEvent;
    GObjectSignalConnection<gboolean(Invocation, gint)> m_encoderEvent;
    GObjectSignalConnection<gboolean(Invocation, gint)> m_adjustVolume;
    GObjectSignalConnection<gboolean(Invocation, gboolean)> m_standby;
    GObjectSignalConnection<gboolean(Invocation, gdouble)> m_hiddenVolume;
};

// A stand-in DSP chain service: owns com.sonaveradsp.Chain and records "Play 4", "Loop 6 3000",
// "Stop 7", "Parameter user-eq low-gain 1.000000" and "Parameters [...]" (the array as GVariant text);
// loops get the ids 7, 8, ... Sound 99 is rejected, and with holdLoops the LoopSystemSound calls
// wait in heldLoops.
class FakeChain
{
public:
    using Invocation = GDBusMethodInvocation *;

    FakeChain()
        : m_service(G_BUS_TYPE_SYSTEM, "com.sonaveradsp.Chain", "/com/sonaveradsp/Chain",
                    sonavera_dsp_chain_dbus_skeleton_get_type())
    {
        m_service.setBusAcquiredCallback([this] {
            auto *object = skeleton();
            // Only sound 99 is refused. Every other sound is recorded and completed at once.
            m_play.connect(object, "handle-play-system-sound", [this](Invocation invocation, gint sound) -> gboolean {
                calls.push_back("Play " + std::to_string(sound));
                if (sound == 99) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                               "no such sound");
                } else {
                    sonavera_dsp_chain_dbus_complete_play_system_sound(skeleton(), invocation);
                }
                return TRUE;
            });
            m_loop.connect(object, "handle-loop-system-sound",
                           [this](Invocation invocation, gint sound, guint period) -> gboolean {
                               calls.push_back("Loop " + std::to_string(sound) + " " + std::to_string(period));
                               if (sound == 99) {
                                   g_dbus_method_invocation_return_dbus_error(
                                       invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such sound");
                               } else if (holdLoops) {
                                   heldLoops.push_back(invocation);
                               } else {
                                   sonavera_dsp_chain_dbus_complete_loop_system_sound(skeleton(), invocation,
                                                                                      m_nextId++);
                               }
                               return TRUE;
                           });
            m_stop.connect(object, "handle-stop-looping-system-sound",
                           [this](Invocation invocation, guint id) -> gboolean {
                               calls.push_back("Stop " + std::to_string(id));
                               // Only id 0 is refused. Any other id is accepted, even one never
                               // handed out.
                               if (id == 0) {
                                   g_dbus_method_invocation_return_dbus_error(
                                       invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such loop");
                               } else {
                                   sonavera_dsp_chain_dbus_complete_stop_looping_system_sound(skeleton(), invocation);
                               }
                               return TRUE;
                           });
            m_parameter.connect(object, "handle-set-parameter",
                                [this](Invocation invocation, const char *module, const char *parameter,
                                       const char *value) -> gboolean {
                                    calls.push_back(std::string("Parameter ") + module + " " + parameter + " " + value);
                                    sonavera_dsp_chain_dbus_complete_set_parameter(skeleton(), invocation);
                                    return TRUE;
                                });
            m_parameters.connect(object, "handle-set-parameters",
                                 [this](Invocation invocation, GVariant *parameters) -> gboolean {
                                     // FALSE prints the array without type annotations, which is
                                     // the text compared in calls.
                                     CPointer<char> text(g_variant_print(parameters, FALSE));
                                     calls.push_back(std::string("Parameters ") + text.get());
                                     sonavera_dsp_chain_dbus_complete_set_parameters(skeleton(), invocation);
                                     return TRUE;
                                 });
        });
        // Like FakeChassisd, a name that never gets an owner records a failure and the constructor
        // still returns.
        EXPECT_TRUE(DbusTestSupport::runUntil([this] { return m_service.isNameOwned(); }));
    }

    SonaveraDspChainDbus *skeleton() const { return SONAVERA_DSP_CHAIN_DBUS(m_service.getInterface()); }

    // Answers the oldest held loop with the given id.
    void answerHeldLoop(guint id)
    {
        // heldLoops must not be empty here. Loops are answered oldest first.
        Invocation invocation = heldLoops.front();
        heldLoops.erase(heldLoops.begin());
        // The id comes from the test and leaves m_nextId untouched.
        sonavera_dsp_chain_dbus_complete_loop_system_sound(skeleton(), invocation, id);
    }

    std::vector<std::string> calls;
    bool holdLoops = false;
    std::vector<Invocation> heldLoops;

private:
    DbusService m_service;
    guint m_nextId = 7;
    GObjectSignalConnection<gboolean(Invocation, gint)> m_play;
    GObjectSignalConnection<gboolean(Invocation, gint, guint)> m_loop;
    GObjectSignalConnection<gboolean(Invocation, guint)> m_stop;
    GObjectSignalConnection<gboolean(Invocation, const char *, const char *, const char *)> m_parameter;
    GObjectSignalConnection<gboolean(Invocation, GVariant *)> m_parameters;
};

// This process's system-bus connection takes the hardware daemon's name, so that consumer
// objects obey the calls it makes.
class ArbiterName
{
public:
    ArbiterName()
    {
        // Both callbacks write through the pointer to m_owned: acquiring the name sets it true and
        // losing it sets it false. No bus-acquired callback is given.
        m_id = g_bus_own_name(
            G_BUS_TYPE_SYSTEM, "com.sonavera.chassisd", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
            [](GDBusConnection *, const gchar *, gpointer data) { *static_cast<bool *>(data) = true; },
            [](GDBusConnection *, const gchar *, gpointer data) { *static_cast<bool *>(data) = false; }, &m_owned,
            nullptr);
        // Spins until the name is acquired. If another owner keeps it, this records a failure and
        // the object still exists.
        EXPECT_TRUE(DbusTestSupport::runUntil([this] { return m_owned; }));
    }
    // The callbacks hold the address of m_owned and the destructor releases m_id, so each name
    // ownership has exactly one object.
    ArbiterName(const ArbiterName &) = delete;
    ArbiterName &operator=(const ArbiterName &) = delete;
    ~ArbiterName() { g_bus_unown_name(m_id); }

private:
    guint m_id = 0;
    bool m_owned = false;
};

inline CPointer<GDBusConnection> systemBus()
{
    // Each call returns its own reference to the process's shared system connection.
    return CPointer<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
}

// Calls a method of com.sonavera.consumer on the consumer's object ("Renderer" and so on).
inline DbusTestSupport::CallResult callConsumer(GDBusConnection *connection, const std::string &consumer,
                                                const char *method, GVariant *parameters = nullptr)
{
    // For consumer "Renderer" this calls bus name com.sonavera.consumer.Renderer at object
    // /com/sonavera/consumer/Renderer, interface com.sonavera.consumer.
    return DbusTestSupport::call(connection, ("com.sonavera.consumer." + consumer).c_str(),
                                 ("/com/sonavera/consumer/" + consumer).c_str(), "com.sonavera.consumer", method,
                                 parameters);
}

// The consumer's ResourceRequestState as read over the bus, e.g. "(2, 0)"; empty on failure.
inline std::string publishedRequest(GDBusConnection *connection, const std::string &consumer)
{
    DbusTestSupport::CallResult result =
        DbusTestSupport::call(connection, ("com.sonavera.consumer." + consumer).c_str(),
                              ("/com/sonavera/consumer/" + consumer).c_str(), "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "com.sonavera.consumer", "ResourceRequestState"));
    // The failure is added to the test, and the empty text tells the caller that no state was
    // read.
    if (result.error) {
        ADD_FAILURE() << result.errorMessage();
        return "";
    }
    // Properties.Get replies with a tuple holding one variant: child 0 is that boxed variant, and
    // its content is the (uu) pair.
    CPointer<GVariant> boxed(g_variant_get_child_value(result.reply.get(), 0));
    CPointer<GVariant> value(g_variant_get_variant(boxed.get()));
    guint32 state = 0;
    guint32 delay = 0;
    g_variant_get(value.get(), "(uu)", &state, &delay);
    // State 2 with delay 0 gives "(2, 0)".
    return "(" + std::to_string(state) + ", " + std::to_string(delay) + ")";
}

// Waits until the bus name has an owner.
inline bool waitForName(const std::string &name)
{
    CPointer<GDBusConnection> bus = systemBus();
    return DbusTestSupport::runUntil([&] {
        // A blocking NameHasOwner call, repeated on each poll.
        CPointer<GVariant> reply(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        gboolean owned = FALSE;
        // A failed call leaves owned FALSE, so the wait goes on instead of ending.
        if (reply) {
            g_variant_get(reply.get(), "(b)", &owned);
        }
        return owned != FALSE;
    });
}

} // namespace ClientTestSupport
