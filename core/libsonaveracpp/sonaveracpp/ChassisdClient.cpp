/*
 * Wraps the hardware daemon's D-Bus interface in one process-wide client that starts watching the
 * bus when first used. Proxy creation and destruction become true and false on a connection-state
 * signal. Each command method logs, casts its arguments to the GLib types of the generated call
 * and sends through invokeMethod. Property writes, event emission and firmware queries supply a
 * logging error callback when the caller gives none. Power-state and mute queries read properties
 * through getProperty.
 */
#include <sonaveracpp/ChassisdClient.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

// Returned by reference through Detail::chassisdInvalidDescription, so it is a static object that
// lives until the end of the process.
const String ChassisdClient::c_invalid = "<invalid>";

namespace Detail
{

const String &chassisdInvalidDescription()
{
    return ChassisdClient::c_invalid;
}

} // namespace Detail

namespace
{

// GError allows a null message; an empty text keeps the trace calls from receiving a null pointer.
const char *message(const GError &error)
{
    return error.message ? error.message : "";
}

} // namespace

ChassisdClient &ChassisdClient::get()
{
    // Guarded against concurrent first calls; destroyed at the end of the process.
    static ChassisdClient s_instance;
    return s_instance;
}

ChassisdClient::ChassisdClient() : DbusServiceWatcher(c_busName, c_objectPath)
{
    startWatching();
}

ChassisdClient::~ChassisdClient() = default;

Tools::Connection ChassisdClient::onConnectionStateChanged(const std::function<void(bool)> &callback)
{
    return m_connectionState.connect(callback, hasProxy());
}

void ChassisdClient::afterProxyHasBeenCreated()
{
    // Sent after the proxy is created, so subscribers told true can call the daemon at once.
    m_connectionState.send(true);
}

void ChassisdClient::beforeProxyIsDestroyed()
{
    // Sent while the proxy still exists, before it is destroyed.
    m_connectionState.send(false);
}

void ChassisdClient::adjustVolume(int32_t delta, const SuccessCallback &success, const ErrorCallback &error)
{
    trace(Tracer::Info, "ChassisdClient: adjusting volume via dbus by", static_cast<int>(delta));
    // Integer arguments are cast to the gint, guint and gboolean types of the generated calls; the
    // values pass through unchanged.
    invokeMethod<AdjustVolume>(static_cast<gint>(delta), success, error);
}

void ChassisdClient::invokeEncoderEvent(int32_t delta, const SuccessCallback &success, const ErrorCallback &error)
{
    trace(Tracer::Info, "ChassisdClient: encoder event with delta", static_cast<int>(delta));
    invokeMethod<InvokeEncoderEvent>(static_cast<gint>(delta), success, error);
}

void ChassisdClient::registerConsumer(HW::Resource::Consumer consumer, HW::Resource::Type type, bool owner,
                                      const SuccessCallback &success, const ErrorCallback &error)
{
    const String &consumerName = HW::getStringFromValue(consumer);
    const String &typeName = HW::getStringFromValue(type);
    trace(Tracer::Info, "ChassisdClient: registering consumer", consumerName, "for", typeName, "- owner:", owner);
    // Undefined (-1) travels as 4294967295.
    invokeMethod<RegisterConsumer>(static_cast<guint>(static_cast<int>(consumer)), static_cast<guint>(type),
                                   static_cast<gboolean>(owner), success, error);
}

void ChassisdClient::invokeButtonEvent(HW::Button button, HW::ButtonState state, const SuccessCallback &success,
                                       const ErrorCallback &error)
{
    const String &stateName = HW::getStringFromValue(state);
    const String &buttonName = HW::getStringFromValue(button);
    trace(Tracer::Info, "ChassisdClient: sending", stateName, "for button", buttonName);
    invokeMethod<InvokeButtonEvent>(static_cast<guint>(button), static_cast<guint>(state), success, error);
}

void ChassisdClient::setStandbyForTesting(bool standby, const SuccessCallback &success, const ErrorCallback &error)
{
    trace(Tracer::Info, "ChassisdClient: setting standby mode to", HW::getBoolEnumString(standby), "(testing)");
    invokeMethod<SetStandbyForTesting>(static_cast<gboolean>(standby), success, error);
}

void ChassisdClient::setHiddenVolumeDelta(double delta, const SuccessCallback &success, const ErrorCallback &error)
{
    trace(Tracer::Info, "ChassisdClient: setting hidden volume delta to", delta);
    invokeMethod<SetHiddenVolumeDelta>(static_cast<gdouble>(delta), success, error);
}

void ChassisdClient::setPropertyImpl(const String &name, const String &jsonValue, const String &description,
                                     const SuccessCallback &success, const ErrorCallback &error)
{
    // With an empty description the trace leaves out the parenthesised part; a description "test"
    // gives the suffix "(test)".
    const String suffix = description.empty() ? String() : String("(" + description + ")");
    if (suffix.empty()) {
        trace(Tracer::Info, "ChassisdClient: setting", name, "to", jsonValue);
    } else {
        trace(Tracer::Info, "ChassisdClient: setting", name, "to", jsonValue, suffix);
    }
    // The caller's error callback replaces the default logger entirely; only when it is empty is a
    // warning naming the property traced.
    ErrorCallback onError = error;
    if (!onError) {
        onError = [name](const GError &e) {
            trace(Tracer::Warning, "ChassisdClient: setting", name, "failed:", message(e));
        };
    }
    invokeMethod<SetProperty>(name, jsonValue, success, onError);
}

void ChassisdClient::emitEventImpl(const String &name, const nlohmann::json &event, const SuccessCallback &success,
                                   const ErrorCallback &error)
{
    // Compact, with non-ASCII text as it is; broken UTF-8 is replaced rather than thrown on.
    const String text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    trace(Tracer::Info, "ChassisdClient: emitting", name, "event:", text);
    ErrorCallback onError = error;
    if (!onError) {
        onError = [name](const GError &e) {
            trace(Tracer::Warning, "ChassisdClient: emitting event", name, "failed:", message(e));
        };
    }
    invokeMethod<EmitEvent>(name, text, success, onError);
}

void ChassisdClient::enterSuspend(const std::function<void(bool)> &callback)
{
    // Without a proxy the callback gets false synchronously, and no D-Bus call is made.
    if (!hasProxy()) {
        if (callback) {
            callback(false);
        }
        return;
    }
    // Both outcomes reach the callback: the daemon's gboolean as a bool, or false on a D-Bus
    // error.
    invokeMethod<EnterSuspend>(
        [callback](gboolean suspended) {
            if (callback) {
                callback(suspended != FALSE);
            }
        },
        [callback](const GError &) {
            if (callback) {
                callback(false);
            }
        });
}

void ChassisdClient::getFirmwareVersion(const char *what, const VersionCallback &onVersion,
                                        const ErrorCallback &onError,
                                        const std::function<void(std::function<void(char *)>, ErrorCallback)> &send)
{
    // A failure must never pass for a version text, so it takes the error path.
    ErrorCallback failed = onError;
    if (!failed) {
        failed = [what = String(what)](const GError &e) {
            trace(Tracer::Warning, "ChassisdClient: getting", what, "failed:", message(e));
        };
    }
    if (!hasProxy()) {
        // A missing daemon is reported as a GError with the D-Bus service-unknown code, so callers
        // handle it like any failed call rather than seeing an empty version.
        GError *error =
            g_error_new(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "%s is not on the bus", ChassisdClient::c_busName);
        Tools::CPointer<GError> owned(error);
        failed(*owned);
        return;
    }
    // send performs the typed call. This lambda turns the returned C string into a String before
    // onVersion sees it, and does nothing if onVersion is empty.
    send(
        [onVersion](char *version) {
            if (onVersion) {
                onVersion(String(version));
            }
        },
        failed);
}

void ChassisdClient::getMcuFirmwareVersion(const VersionCallback &onVersion, const ErrorCallback &onError)
{
    // Each firmware query supplies only its typed invokeMethod call; the proxy check and the error
    // handling are shared in getFirmwareVersion.
    getFirmwareVersion("MCU firmware version", onVersion, onError,
                       [this](std::function<void(char *)> success, ErrorCallback error) {
                           invokeMethod<GetMcuFirmwareVersion>(std::move(success), std::move(error));
                       });
}

void ChassisdClient::getComponentFirmwareVersion(HW::Component component, const VersionCallback &onVersion,
                                                 const ErrorCallback &onError)
{
    getFirmwareVersion("component firmware version", onVersion, onError,
                       [this, component](std::function<void(char *)> success, ErrorCallback error) {
                           invokeMethod<GetComponentFirmwareVersion>(static_cast<guint>(component), std::move(success),
                                                                     std::move(error));
                       });
}

HW::PowerState ChassisdClient::getPowerState() const
{
    return getProperty<HW::PowerState>("power-state");
}

bool ChassisdClient::isPowerStateStandby() const
{
    const HW::PowerState state = getPowerState();
    // Both manual and automatic standby count; any other state counts as not standby.
    return state == HW::PowerState::ManualStandby || state == HW::PowerState::AutomaticStandby;
}

void ChassisdClient::toggleMute()
{
    const HW::Mute mute = getProperty<HW::Mute>("mute");
    // Only Off turns into On; any other mute value becomes Off, so On gives Off.
    setProperty(mute == HW::Mute::Off ? HW::Mute::On : HW::Mute::Off);
}

ChassisdClient::ErrorCallback ChassisdClient::getErrorLogger(const String &what) const
{
    // Returns a logger the caller can pass as an ErrorCallback; what is copied into it, so the
    // argument may be a temporary.
    return [what](const GError &e) { trace(Tracer::Warning, "ChassisdClient:", what, "failed:", message(e)); };
}

} // namespace Morvex
