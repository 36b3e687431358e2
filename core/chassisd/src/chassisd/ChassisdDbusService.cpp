/*
 * Publishes the hardware handler on the system bus. Construction attaches the method handlers once
 * the bus is acquired, and it forwards the handler's button, encoder and input-detection signals
 * as D-Bus signals. It also mirrors every interface property that the data model also has, at once
 * and on each change. Method handlers check enum arguments at full width against their known names
 * and run their work under answerCatching, so a failure becomes an error reply. They answer
 * through ChassisdStatusReply or the generated complete functions, except that button and encoder
 * invocations answer first and act afterwards.
 */
#include "ChassisdDbusService.h"

#include "HardwareDataModel.h"
#include "HardwareHandler.h"
#include <sonaveracpp/EnumStrings.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Tracer.h>
#include <sonaveracpp/dbus/chassisd/ChassisdStatusReply.h>

#include <cstdint>
#include <sstream>
#include <utility>

namespace Morvex
{
namespace HW
{

using Tools::ChassisdStatusReply;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// The string form of a value from the bus, or null when the enumeration has none: such a value
// is refused before it is narrowed or looked up anywhere else.
template <typename E> const String *knownName(E value)
{
    const auto &strings = getEnumStrings(Tools::Reify<E>());
    const auto found = strings.find(value);
    return found == strings.end() ? nullptr : &found->second;
}

void answerInvalidArgument(GDBusMethodInvocation *invocation, const String &text)
{
    trace(Tracer::Warning, "ChassisdDbusService:", text);
    // Goes out as org.freedesktop.DBus.Error.InvalidArgs with the text as the message, not through
    // ChassisdStatusReply.
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, text.c_str());
}

// Runs a method's work that answers the invocation itself. A failure of the handler becomes an
// error answer; JSON errors (bad text, wrong type) name the argument. Nothing unwinds into GDBus.
template <typename F>
void answerCatching(GDBusMethodInvocation *invocation, const char *jsonArgument, F &&work) noexcept
{
    try {
        work();
    } catch (const nlohmann::json::exception &e) {
        // Set and emit pass their property or event name here. Every other method passes null and
        // gets the exception's text.
        if (jsonArgument) {
            ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForInvalidJson(jsonArgument));
        } else {
            ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForFailure(e.what()));
        }
    } catch (const std::exception &e) {
        trace(Tracer::Warning, "ChassisdDbusService: request failed:", e.what());
        ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForFailure(e.what()));
    } catch (...) {
        // The reply goes out before the unknown exception is handed on, so the caller still gets
        // an answer.
        ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForFailure("unknown failure"));
        Tools::handleCallbackException("ChassisdDbusService");
    }
}

// For work that runs after the answer went out: a failure can only be logged.
template <typename F> void afterAnswerCatching(const char *what, F &&work) noexcept
{
    try {
        work();
    } catch (const std::exception &e) {
        trace(Tracer::Warning, "ChassisdDbusService:", what, "failed:", e.what());
    } catch (...) {
        Tools::handleCallbackException("ChassisdDbusService");
    }
}

String volumePrettifier(const Json &value)
{
    // A non-number is logged as 0. For example, 50 logs as "50% (x dB)", with x from
    // mapPercentToDb.
    const int volume = value.is_number() ? value.get<int>() : 0;
    std::ostringstream db;
    db << VolumeConversion::mapPercentToDb(volume);
    return Tools::buildString(volume, "%", " (", db.str(), " dB)");
}

template <typename E> String enumPrettifier(const Json &value)
{
    if (value.is_number_integer()) {
        // An integer with a name prints as that name. Anything else, unknown values included,
        // falls back to the JSON text.
        if (const String *name = knownName(static_cast<E>(value.get<int64_t>()))) {
            return *name;
        }
    }
    return value.dump();
}

ChassisdDbusService::Prettifier prettifierFor(const String &name)
{
    if (name == "volume") {
        return &volumePrettifier;
    }
    if (name == "channel-configuration") {
        return &enumPrettifier<ChannelConfiguration>;
    }
    if (name == "audio-format-digital-in") {
        return &enumPrettifier<DigitalAudioFormat>;
    }
    // Null means setProperty traces the plain JSON text.
    return nullptr;
}

guint32 toUnsigned32(const Json &value)
{
    // Every integer-like property travels as a guint32, and booleans become 1 or 0.
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_unsigned()) {
        return static_cast<guint32>(value.get<uint64_t>());
    }
    // For example, -1 becomes 4294967295.
    if (value.is_number_integer()) {
        // Negative numbers travel in two's complement; the property's own type takes them back.
        return static_cast<guint32>(static_cast<uint64_t>(value.get<int64_t>()));
    }
    if (value.is_number_float()) {
        // Floats are truncated toward zero through int64: 3.9 gives 3, and -1.5 gives -1 and then
        // 4294967295.
        return static_cast<guint32>(static_cast<int64_t>(value.get<double>()));
    }
    // Strings, null, arrays and objects become 0.
    return 0;
}

} // namespace

ChassisdDbusService::ChassisdDbusService(HardwareHandler &handler, HandleNewConsumerCb onRegisterConsumer)
    : DbusService(G_BUS_TYPE_SYSTEM, c_busName, c_objectPath, sonavera_chassisd_dbus_skeleton_get_type()),
      m_handler(handler), m_onRegisterConsumer(std::move(onRegisterConsumer))
{
    // A registration callback is required, because every RegisterConsumer call goes through it.
    g_assert(m_onRegisterConsumer && "'m_onRegisterConsumer' should not be NULL");
    // Method handlers are attached to the interface object only once the bus is acquired.
    setBusAcquiredCallback([this] { connectMethodHandlers(); });

    m_connections.push_back(m_handler.getButtonStateChangedSignal().connect(
        [this](Button button, ButtonState state) { sendButtonStateChanged(button, state); }));
    m_connections.push_back(
        m_handler.getEncoderChangedSignal().connect([this](int delta) { sendEncoderChanged(delta); }));
    m_connections.push_back(m_handler.getInputAudioDetectStateChangedSignal().connect(
        [this](AudioInputSource source, InputSignalState state) { sendInputAudioDetectStateChanged(source, state); }));
    // Initial values are copied here, then kept current through the connections this call adds.
    mirrorProperties();
}

ChassisdDbusService::~ChassisdDbusService()
{
    // The connections go first, so no handler or data-model signal reaches a service being torn
    // down.
    m_connections.clear();
    m_onRegisterConsumer = nullptr;
}

SonaveraChassisdDbus *ChassisdDbusService::skeleton() const
{
    GDBusInterfaceSkeleton *object = getInterface();
    return object ? SONAVERA_CHASSISD_DBUS(object) : nullptr;
}

void ChassisdDbusService::connectMethodHandlers()
{
    GObject *object = G_OBJECT(getInterface());
    g_signal_connect(object, "handle-adjust-volume", G_CALLBACK(handleAdjustVolume), this);
    g_signal_connect(object, "handle-set-standby-for-testing", G_CALLBACK(handleSetStandbyForTesting), this);
    g_signal_connect(object, "handle-set-hidden-volume-delta", G_CALLBACK(handleSetHiddenVolumeDelta), this);
    g_signal_connect(object, "handle-invoke-button-event", G_CALLBACK(handleInvokeButtonEvent), this);
    g_signal_connect(object, "handle-invoke-encoder-event", G_CALLBACK(handleInvokeEncoderEvent), this);
    g_signal_connect(object, "handle-get-mcu-firmware-version", G_CALLBACK(handleGetMcuFirmwareVersion), this);
    g_signal_connect(object, "handle-get-component-firmware-version", G_CALLBACK(handleGetComponentFirmwareVersion),
                     this);
    g_signal_connect(object, "handle-register-consumer", G_CALLBACK(handleRegisterConsumer), this);
    g_signal_connect(object, "handle-set-property", G_CALLBACK(handleSetProperty), this);
    g_signal_connect(object, "handle-emit-event", G_CALLBACK(handleEmitEvent), this);
    g_signal_connect(object, "handle-enter-suspend", G_CALLBACK(handleEnterSuspend), this);
}

void ChassisdDbusService::mirrorProperties()
{
    GObject *object = G_OBJECT(getInterface());
    guint count = 0;
    // Walks the interface's GObject properties, not the data model. Only names found in both are
    // mirrored, so a model property with no interface counterpart is never published.
    GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(object), &count);
    HardwareDataModel &model = m_handler.getDataModel();
    for (guint i = 0; i < count; ++i) {
        const String name = g_param_spec_get_name(specs[i]);
        PropertyWrapper *property = model.findProperty(name);
        if (!property) {
            continue;
        }
        const GType type = G_PARAM_SPEC_VALUE_TYPE(specs[i]);
        const Prettifier prettifier = prettifierFor(name);
        // name, type and prettifier are captured by value, because the loop's locals are gone when
        // the model later reports a change.
        m_connections.push_back(property->onPropertyChanged([this, name, type, prettifier](const Json &value) {
            // Listeners of the data model must not throw.
            afterAnswerCatching("mirroring a property", [&] { setProperty(name, type, value, prettifier); });
        }));
        // The current value is pushed once here, so the bus shows it before the first change.
        setProperty(name, type, property->getValue(), prettifier);
    }
    // Only the array is freed; the specs themselves stay with the class.
    g_free(specs);
}

void ChassisdDbusService::setProperty(const String &name, GType type, const Json &value, Prettifier prettifier)
{
    // The JSON text is made once and serves both as log text and as the value of string-typed
    // properties.
    const String text = value.dump();
    trace(Tracer::Notice, "ChassisdDbusService: setting", name, "property to", prettifier ? prettifier(value) : text);
    GDBusInterfaceSkeleton *object = getInterface();
    if (!object) {
        return;
    }
    GValue gvalue = G_VALUE_INIT;
    // The switch is on the fundamental type, so enum and flags properties fall to the default
    // branch. Integers of any width travel as a guint, floats as a double and everything else as
    // JSON text, and g_object_set_property transforms the GValue to the property's own type.
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_CHAR:
    case G_TYPE_UCHAR:
    case G_TYPE_BOOLEAN:
    case G_TYPE_INT:
    case G_TYPE_UINT:
        g_value_init(&gvalue, G_TYPE_UINT);
        g_value_set_uint(&gvalue, toUnsigned32(value));
        break;
    case G_TYPE_FLOAT:
    case G_TYPE_DOUBLE:
        g_value_init(&gvalue, G_TYPE_DOUBLE);
        g_value_set_double(&gvalue, value.is_number() ? value.get<double>() : 0.0);
        break;
    default:
        g_assert(g_value_type_transformable(G_TYPE_STRING, type));
        g_value_init(&gvalue, G_TYPE_STRING);
        g_value_set_string(&gvalue, text.c_str());
        break;
    }
    g_object_set_property(G_OBJECT(object), name.c_str(), &gvalue);
    // Releases the string copy that the string branch made.
    g_value_unset(&gvalue);
}

void ChassisdDbusService::finishRequest(GDBusMethodInvocation *invocation, const String &name, PropertyStatus status)
{
    // The status goes out as its integer, together with the method or property name.
    ChassisdStatusReply::complete(invocation, static_cast<int>(status), name.c_str());
}

// --- signals --------------------------------------------------------------------------------------

void ChassisdDbusService::sendButtonStateChanged(Button button, ButtonState state)
{
    trace(Tracer::Notice, "ChassisdDbusService: sending", describeValue(state), "for button", describeValue(button));
    if (SonaveraChassisdDbus *object = skeleton()) {
        // Button and state go out as their enumeration values widened to guint.
        sonavera_chassisd_dbus_emit_button_state_changed(object, static_cast<guint>(button), static_cast<guint>(state));
    }
}

void ChassisdDbusService::sendEncoderChanged(int delta)
{
    trace(Tracer::Notice, "ChassisdDbusService: sending encoder changed event - delta:", delta);
    if (SonaveraChassisdDbus *object = skeleton()) {
        sonavera_chassisd_dbus_emit_encoder_changed(object, delta);
    }
}

void ChassisdDbusService::sendInputAudioDetectStateChanged(AudioInputSource source, InputSignalState state)
{
    // Only state 1 logs as on; every other state logs as off.
    trace(Tracer::Notice, "ChassisdDbusService: sending input audio detect state changed event:", describeValue(source),
          "changed to", static_cast<int>(state) == 1 ? "on" : "off");
    if (SonaveraChassisdDbus *object = skeleton()) {
        sonavera_chassisd_dbus_emit_input_audio_detect_state_changed(object, static_cast<guchar>(source),
                                                                     static_cast<guchar>(state));
    }
}

void ChassisdDbusService::sendRequestLineIn()
{
    trace(Tracer::Notice, "ChassisdDbusService: sending line in request");
    if (SonaveraChassisdDbus *object = skeleton()) {
        sonavera_chassisd_dbus_emit_request_line_in(object);
    }
}

// --- methods --------------------------------------------------------------------------------------

gboolean ChassisdDbusService::handleGetMcuFirmwareVersion(SonaveraChassisdDbus *skeleton,
                                                          GDBusMethodInvocation *invocation,
                                                          ChassisdDbusService *service)
{
    // A throw from the handler becomes an error reply instead of the version.
    answerCatching(invocation, nullptr, [&] {
        const String version = service->m_handler.getMcuFirmwareVersion();
        trace(Tracer::Info, "ChassisdDbusService: handling request to get MCU firmware version, passing out version",
              version);
        sonavera_chassisd_dbus_complete_get_mcu_firmware_version(skeleton, invocation, version.c_str());
    });
    return TRUE;
}

gboolean ChassisdDbusService::handleGetComponentFirmwareVersion(SonaveraChassisdDbus *skeleton,
                                                                GDBusMethodInvocation *invocation, guint component,
                                                                ChassisdDbusService *service)
{
    answerCatching(invocation, nullptr, [&] {
        // Checked at full width: 258 must not become the DSP.
        const String *name =
            component <= INT32_MAX ? knownName(static_cast<Component>(static_cast<int>(component))) : nullptr;
        if (!name) {
            answerInvalidArgument(invocation, Tools::buildString("unknown component ", component));
            return;
        }
        // After the check, the narrowing cast keeps the value unchanged.
        const String version = service->m_handler.getComponentFirmwareVersion(static_cast<Component>(component));
        trace(Tracer::Info, "ChassisdDbusService: handling request to get", *name,
              "firmware version, passing out version", version);
        sonavera_chassisd_dbus_complete_get_component_firmware_version(skeleton, invocation, version.c_str());
    });
    return TRUE;
}

gboolean ChassisdDbusService::handleAdjustVolume(SonaveraChassisdDbus *, GDBusMethodInvocation *invocation, gint delta,
                                                 ChassisdDbusService *service)
{
    answerCatching(invocation, nullptr, [&] {
        trace(Tracer::Info, "ChassisdDbusService: handling request to adjust volume by", delta);
        // The whole delta goes on: the handler saturates it, so +200 never turns into a step down.
        const PropertyStatus status = service->m_handler.adjustVolume(delta);
        // The string returned with the status is the method's own name, not a property name as in
        // SetProperty.
        finishRequest(invocation, "handle-adjust-volume", status);
    });
    return TRUE;
}

gboolean ChassisdDbusService::handleSetHiddenVolumeDelta(SonaveraChassisdDbus *, GDBusMethodInvocation *invocation,
                                                         gdouble delta, ChassisdDbusService *service)
{
    answerCatching(invocation, nullptr, [&] {
        trace(Tracer::Info, "ChassisdDbusService: handling request to set hidden volume delta to", delta);
        const PropertyStatus status = service->m_handler.setHiddenVolumeDelta(delta);
        finishRequest(invocation, "handle-set-hidden-volume-delta", status);
    });
    return TRUE;
}

gboolean ChassisdDbusService::handleSetStandbyForTesting(SonaveraChassisdDbus *skeleton,
                                                         GDBusMethodInvocation *invocation, gboolean standby,
                                                         ChassisdDbusService *service)
{
    answerCatching(invocation, nullptr, [&] {
        trace(Tracer::Info, "ChassisdDbusService: handling request to set standby for testing to", bool(standby));
        // The power state is forced: true gives AutomaticStandby and false gives Active.
        service->m_handler.forcePowerState(standby ? PowerState::AutomaticStandby : PowerState::Active);
        sonavera_chassisd_dbus_complete_set_standby_for_testing(skeleton, invocation);
    });
    return TRUE;
}

gboolean ChassisdDbusService::handleInvokeButtonEvent(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                                      guint buttonId, guint buttonEvent, ChassisdDbusService *service)
{
    // Checked at full width: 65536 + n must not become button n.
    const String *buttonName = buttonId <= UINT16_MAX ? knownName(static_cast<Button>(buttonId)) : nullptr;
    const String *stateName =
        buttonEvent <= INT32_MAX ? knownName(static_cast<ButtonState>(static_cast<int>(buttonEvent))) : nullptr;
    // Both arguments are checked before any error goes out, and the button is reported first.
    if (!buttonName) {
        answerInvalidArgument(invocation, Tools::buildString("unknown button ", buttonId));
        return TRUE;
    }
    if (!stateName) {
        answerInvalidArgument(invocation, Tools::buildString("unknown button event ", buttonEvent));
        return TRUE;
    }
    trace(Tracer::Info, "ChassisdDbusService: handling request to invoke", *stateName, "for button", buttonId);
    // Answered first: the reaction (ButtonStateChanged among it) follows the reply.
    sonavera_chassisd_dbus_complete_invoke_button_event(skeleton, invocation);
    // Both casts keep their values, since each value was checked to have a name.
    const Button button = static_cast<Button>(buttonId);
    const ButtonState state = static_cast<ButtonState>(buttonEvent);
    // The lambda runs within this call, so capturing by reference is enough.
    afterAnswerCatching("button event", [&] { service->m_handler.onButtonStateChanged(button, state); });
    return TRUE;
}

gboolean ChassisdDbusService::handleInvokeEncoderEvent(SonaveraChassisdDbus *skeleton,
                                                       GDBusMethodInvocation *invocation, gint delta,
                                                       ChassisdDbusService *service)
{
    trace(Tracer::Info, "ChassisdDbusService: handling request to invoke encoder event; delta is", delta);
    // Unlike the button event, any delta is accepted. The answer goes out before the handler acts.
    sonavera_chassisd_dbus_complete_invoke_encoder_event(skeleton, invocation);
    afterAnswerCatching("encoder event", [&] { service->m_handler.onEncoderStateChanged(delta); });
    return TRUE;
}

gboolean ChassisdDbusService::handleRegisterConsumer(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                                     guint consumer, guint type, gboolean owner,
                                                     ChassisdDbusService *service)
{
    answerCatching(invocation, nullptr, [&] {
        // The consumer travels as the unsigned form of a signed number: 4294967295 is Undefined.
        const auto value = static_cast<Resource::Consumer>(static_cast<int32_t>(consumer));
        const String *consumerName = knownName(value);
        // The type is checked against INT32_MAX first. The consumer needs no such check, since
        // every guint32 maps into int32.
        const String *typeName = type <= INT32_MAX ? knownName(static_cast<Resource::Type>(type)) : nullptr;
        if (!consumerName) {
            answerInvalidArgument(invocation, Tools::buildString("unknown consumer ", consumer));
            return;
        }
        if (!typeName) {
            answerInvalidArgument(invocation, Tools::buildString("unknown resource type ", type));
            return;
        }
        trace(Tracer::Info, "ChassisdDbusService: handling request to register consumer:", *consumerName, "for",
              *typeName, "- owner:", bool(owner));
        // Chassisd's registerResourceConsumer runs before the reply, so a throw there becomes an
        // error answer.
        service->m_onRegisterConsumer(value, owner);
        sonavera_chassisd_dbus_complete_register_consumer(skeleton, invocation);
    });
    return TRUE;
}

gboolean ChassisdDbusService::handleSetProperty(SonaveraChassisdDbus *, GDBusMethodInvocation *invocation,
                                                const gchar *name, const gchar *jsonValue, ChassisdDbusService *service)
{
    // name doubles as the JSON argument name, so unparsable text is answered as invalid JSON for
    // that property.
    answerCatching(invocation, name, [&] {
        trace(Tracer::Info, "ChassisdDbusService: handling request to set", name, "to", jsonValue);
        // Parse errors are nlohmann::json exceptions, so they reach the catch that names the
        // argument.
        const Json value = Json::parse(jsonValue);
        // A json exception thrown by the handler itself, such as a value of the wrong type, is
        // also answered as invalid JSON for this name.
        const PropertyStatus status = service->m_handler.setProperty(name, value);
        finishRequest(invocation, name, status);
    });
    return TRUE;
}

gboolean ChassisdDbusService::handleEmitEvent(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                              const gchar *name, const gchar *jsonEvent, ChassisdDbusService *service)
{
    answerCatching(invocation, name, [&] {
        trace(Tracer::Info, "ChassisdDbusService: handling request to emit", name, ":", jsonEvent);
        const Json value = Json::parse(jsonEvent);
        // The reply is sent only after emitEvent returns without throwing.
        service->m_handler.emitEvent(name, value);
        sonavera_chassisd_dbus_complete_emit_event(skeleton, invocation);
    });
    return TRUE;
}

gboolean ChassisdDbusService::handleEnterSuspend(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                                 ChassisdDbusService *service)
{
    answerCatching(invocation, nullptr, [&] {
        trace(Tracer::Info, "ChassisdDbusService: handling request to enter suspend");
        const bool success = service->m_handler.enterSuspend();
        // The handler's result goes back as it is: false is an ordinary answer, not an error.
        sonavera_chassisd_dbus_complete_enter_suspend(skeleton, invocation, success);
    });
    return TRUE;
}

} // namespace HW
} // namespace Morvex
