/*
 * Builds the WAMP URI of a device setting and maps the setting operations onto the process
 * session: offering a property, announcing a value, watching it and calling its "set". Each public
 * operation first passes the device id and name through pathFor, which refuses an empty part with
 * a warning. getSettingPath then uses the installed path function or joins the fixed prefix with
 * the sanitized parts. The path function is module state shared by all settings; replacing it only
 * changes paths computed afterwards.
 */
#include <sonaveramessaging/Settings.h>

#include <sonaveracpp/DeviceUdn.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <utility>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonavera:Messaging"

namespace Morvex
{
namespace DeviceSettings
{

using Messaging::Session;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

const char *const c_devicesPrefix = "com.sonavera.devices";
const char *const c_settingsPart = "settings";

// Empty until Detail::setPathFunction installs one; an empty function means the default format.
std::function<String(const String &, const String &)> s_pathFunction;

// One part of the default path: whatever the text holds, it stays one valid URI component. What
// would split or spoil it is ASCII, so it is replaced byte by byte, before a nul byte could cut
// the text short.
String sanitizeComponent(String text)
{
    for (char &c : text) {
        if (c == '.' || c == '#' || c == ' ' || g_ascii_iscntrl(c)) {
            c = '_';
        }
    }
    // Then lower case and "_" for "-" and ":". For example "AB:CD.Kitchen 1" becomes
    // "AB:CD_Kitchen_1" in the loop, then "ab_cd_kitchen_1".
    return sanitize(std::move(text));
}

// The path, or empty (with a warning) when the setting cannot have one.
String pathFor(const char *operation, const String &deviceId, const String &name)
{
    if (deviceId.empty() || name.empty()) {
        trace(Tracer::Warning, "DeviceSettings:", operation, "refused for device", "'" + deviceId + "'", "setting",
              "'" + name + "'", "- empty device id or name");
        return String();
    }
    // getSettingPath checks for empty parts again, but without a warning; the warning naming the
    // operation comes only from here.
    return getSettingPath(deviceId, name);
}

std::error_code success()
{
    // A zero code in the system category tests false, so callers read it as "no error".
    return std::error_code(0, std::system_category());
}

} // namespace

String sanitize(String text)
{
    // Invalid byte sequences are replaced by GLib first, so the lower-casing below gets valid
    // UTF-8. The GLib copy is freed once it has been copied into text.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = valid;
        g_free(valid);
    }
    text.utf8ToLower();
    text.replaceNeedle("-", "_");
    text.replaceNeedle(":", "_");
    return text;
}

void Detail::setPathFunction(std::function<String(const String &, const String &)> function)
{
    s_pathFunction = std::move(function);
}

String getSettingPath(const String &deviceId, const String &name)
{
    if (deviceId.empty() || name.empty()) {
        return String();
    }
    // A custom path is only sanitized as a whole, so its dots stay separators; the per-component
    // replacement applies only to the default format.
    if (s_pathFunction) {
        return sanitize(s_pathFunction(deviceId, name));
    }
    // For example device "Dev-1" and name "volume" give
    // "com.sonavera.devices.dev_1.settings.volume".
    return Tools::buildString(c_devicesPrefix, ".", sanitizeComponent(deviceId), ".", c_settingsPart, ".",
                              sanitizeComponent(name));
}

Tools::Connection provideSetting(const String &deviceId, const String &name, Getter get, Setter set)
{
    if (!get) {
        // GLib's own check would word it for C++ ("nullptr").
        g_assertion_message(G_LOG_DOMAIN, __FILE__, __LINE__, G_STRFUNC, "'get' should not be NULL");
    }
    const String path = pathFor("provideSetting", deviceId, name);
    if (path.empty()) {
        return Tools::Connection();
    }
    // The get handler ignores its argument and answers get() with success. The set handler answers
    // success with null; the device's view of the new value comes later through notifySetting.
    return Messaging::getSession().registerProperty(
        path, [get = std::move(get)](const json &, const Session::ResultFunction &reply) { reply(success(), get()); },
        [set = std::move(set)](const json &value, const Session::ResultFunction &reply) {
            // A read-only setting answers every change with operation_not_supported and leaves the
            // value alone.
            if (!set) {
                reply(std::make_error_code(std::errc::operation_not_supported), json());
                return;
            }
            set(value);
            reply(success(), json());
        },
        Session::EndpointStateFunction());
}

void notifySetting(const String &deviceId, const String &name, const json &value)
{
    const String path = pathFor("notifySetting", deviceId, name);
    if (!path.empty()) {
        Messaging::getSession().notifyProperty(path, value);
    }
}

Tools::Connection subscribeSetting(const String &deviceId, const String &name, Session::VoidFunction callback)
{
    const String path = pathFor("subscribeSetting", deviceId, name);
    if (path.empty()) {
        return Tools::Connection();
    }
    return Messaging::getSession().watchProperty(path, std::move(callback));
}

bool setSetting(const String &deviceId, const String &name, const json &value)
{
    const String path = pathFor("setSetting", deviceId, name);
    if (path.empty()) {
        return false;
    }
    // The call is sent as ["set", value] with no result callback, so only whether it went out is
    // known, not its outcome.
    return Messaging::getSession().callFunction(path, json::array({"set", value}), Session::ResultFunction()) !=
           nullptr;
}

const String &CurrentDevice::getDeviceId()
{
    // The renderer UDN serves as this device's id in every CurrentDevice path.
    return Tools::getRendererUdn();
}

} // namespace DeviceSettings
} // namespace Morvex
