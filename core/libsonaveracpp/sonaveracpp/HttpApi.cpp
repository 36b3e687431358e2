/*
 * Builds typed requests for the device HTTPS API and reads their JSON replies into documents.
 * Every builder goes through request<T>, which fixes host, path, port c_port and HTTPS; the
 * overload taking an XAuthInfo also adds the header from XAuthInfo::getHeader, whose key depends
 * on both the shared text and the host name. POST builders then set the method and body on the
 * returned object. A reply document's String constructor parses the text and hands it to the
 * matching from_json overload. That overload checks for an object first and then pulls each member
 * through readText or readInt, which either fall back on a missing key or throw on a wrong type.
 */
#include <sonaveracpp/HttpApi.h>

#include <sonaveracpp/XAuthKeyCreator.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace Morvex
{
namespace Tools
{
namespace HttpApi
{

namespace
{

using Json = nlohmann::json;

// Endpoint names are appended to this prefix, so "hardware" gives "/deviceInfo/v1/hardware".
const char c_deviceInfoPath[] = "/deviceInfo/v1/";
const char c_softwareUpdatePath[] = "/sonaveraSetup/v1/softwareUpdate";
const char c_testModePath[] = "/sonaveraSetup/v1/testMode";

// The std::hash<std::string> value that the hash() methods combine.
size_t hashOf(const String &text)
{
    return std::hash<std::string>()(text);
}

const Json &asObject(const Json &json)
{
    // Without this check, json.find on an array or a number returns end(), so every member would
    // quietly take its fallback instead of the reply being refused.
    if (!json.is_object()) {
        throw std::invalid_argument("the reply is not a JSON object");
    }
    return json;
}

// A string member, or the fallback when the key is missing; any other type throws.
String readText(const Json &json, const char *key, const char *fallback)
{
    const auto it = json.find(key);
    if (it == json.end()) {
        return String(fallback);
    }
    // get<std::string> throws a type_error on any non-string, null included, so a present key
    // never falls back.
    return String(it->get<std::string>());
}

// A number member read as int; missing gives the fallback. Booleans are not numbers here, and a
// value outside int's range is refused rather than converted.
int readInt(const Json &json, const char *key, int fallback)
{
    const auto it = json.find(key);
    if (it == json.end()) {
        return fallback;
    }
    // Checked before is_number_integer because nlohmann stores non-negative parsed integers as
    // unsigned. For example, 3000000000 exceeds INT_MAX and throws out_of_range rather than
    // wrapping.
    if (it->is_number_unsigned()) {
        const auto value = it->get<Json::number_unsigned_t>();
        if (value > static_cast<Json::number_unsigned_t>(std::numeric_limits<int>::max())) {
            throw std::out_of_range(std::string(key) + " out of range");
        }
        return static_cast<int>(value);
    }
    if (it->is_number_integer()) {
        const auto value = it->get<Json::number_integer_t>();
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            throw std::out_of_range(std::string(key) + " out of range");
        }
        return static_cast<int>(value);
    }
    if (it->is_number_float()) {
        // Truncates toward zero before the range check, so 2.9 gives 2 and -2.9 gives -2.
        const double value = std::trunc(it->get<double>());
        if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())) {
            throw std::out_of_range(std::string(key) + " out of range");
        }
        return static_cast<int>(value);
    }
    // Strings, booleans, null, arrays and objects all end here.
    throw std::invalid_argument(std::string(key) + " is not a number");
}

template <typename T> void readReply(const String &reply, T &document)
{
    // Json::parse throws parse_error on text that is not JSON; from_json is found by
    // argument-dependent lookup on T's namespace.
    from_json(Json::parse(reply), document);
}

template <typename T> Http::RequestObject<T> request(const Host &host, const String &path)
{
    Http::RequestObject<T> object(host.host, path);
    object.setPort(c_port).setSecure(true);
    return object;
}

template <typename T> Http::RequestObject<T> request(const Host &host, const XAuthInfo &auth, const String &path)
{
    Http::RequestObject<T> object = request<T>(host, path);
    // The key is derived per host, so one XAuthInfo gives a different header for each device.
    const Http::Header header = auth.getHeader(host);
    object.addHeader(header.first, header.second);
    return object;
}

} // namespace

Http::Header XAuthInfo::getHeader(const Host &host) const
{
    return Http::Header("X-AuthKey", XAuthKeyCreator(text, host.host).createKey());
}

namespace DeviceInfo
{
namespace v1
{

SoftwareInfo::SoftwareInfo(const String &reply)
{
    readReply(reply, *this);
}

size_t SoftwareInfo::hash() const
{
    // The shift makes the mix order-dependent: with a plain XOR, swapping the two versions would
    // give the same hash, and equal versions would give 0.
    return hashOf(mcuFirmwareVersion) ^ (hashOf(firmwareVersion) << 1);
}

HardwareInfo::HardwareInfo(const String &reply)
{
    readReply(reply, *this);
}

size_t HardwareInfo::hash() const
{
    const size_t h1 = hashOf(model);
    const size_t h2 = hashOf(modelName) ^ (h1 << 1);
    const size_t h3 = hashOf(modelNumber) ^ (h2 << 1);
    // Each step shifts the running hash before mixing in the next field, so field order counts;
    // the revision is mixed in as its raw value.
    return (h3 << 1) ^ static_cast<size_t>(hardwareRevision);
}

GoogleCastInfo::GoogleCastInfo(const String &reply)
{
    readReply(reply, *this);
}

void from_json(const Json &json, SoftwareInfo &info)
{
    asObject(json);
    info.firmwareVersion = readText(json, "firmwareVersion", "<n/a>");
    info.mcuFirmwareVersion = readText(json, "mcuFirmwareVersion", "<n/a>");
}

void from_json(const Json &json, HardwareInfo &info)
{
    asObject(json);
    info.model = readText(json, "model", "<n/a>");
    info.modelName = readText(json, "modelName", "<n/a>");
    info.modelNumber = readText(json, "modelNumber", "<n/a>");
    // -1 matches the field's default and means no revision was sent.
    info.hardwareRevision = readInt(json, "hardwareRevision", -1);
}

void from_json(const Json &json, GoogleCastInfo &info)
{
    asObject(json);
    info.buildNumber = readText(json, "buildNumber", "");
}

Http::RequestObject<String> makeDeviceInfoRequest(const Host &host, const String &name)
{
    // Carries no X-AuthKey header, unlike every other builder here except the three typed
    // device-information reads.
    return request<String>(host, String(c_deviceInfoPath) + name);
}

Http::RequestObject<HardwareInfo> getHardware(const Host &host)
{
    return request<HardwareInfo>(host, String(c_deviceInfoPath) + "hardware");
}

Http::RequestObject<SoftwareInfo> getSoftware(const Host &host)
{
    return request<SoftwareInfo>(host, String(c_deviceInfoPath) + "software");
}

Http::RequestObject<GoogleCastInfo> getGoogleCastInfo(const Host &host)
{
    return request<GoogleCastInfo>(host, String(c_deviceInfoPath) + "googleCastInfo");
}

Http::RequestObject<String> triggerDeviceInfoUpload(const Host &host, const XAuthInfo &auth)
{
    Http::RequestObject<String> object = makeDeviceInfoRequest(host, "triggerDeviceInfoUpload");
    const Http::Header header = auth.getHeader(host);
    // An explicit empty body with POST, plus the key header added by hand because
    // makeDeviceInfoRequest has none.
    object.setMethod("POST").setBody(String()).addHeader(header.first, header.second);
    return object;
}

} // namespace v1
} // namespace DeviceInfo

namespace Setup
{
namespace v1
{

GetTestModeResult::GetTestModeResult(const String &reply)
{
    readReply(reply, *this);
}

void from_json(const Json &json, GetTestModeResult &result)
{
    asObject(json);
    const auto locations = json.find("updateLocations");
    if (locations == json.end()) {
        throw std::invalid_argument("updateLocations is missing");
    }
    std::vector<String> read;
    // A single string becomes a one-entry list, null gives an empty list, and each array element
    // must itself be a string or get throws.
    if (locations->is_string()) {
        read.emplace_back(locations->get<std::string>());
    } else if (locations->is_array()) {
        for (const Json &location : *locations) {
            read.emplace_back(location.get<std::string>());
        }
    } else if (!locations->is_null()) {
        throw std::invalid_argument("updateLocations is neither a list nor a text");
    }
    const auto skip = json.find("skipVersionChecks");
    // When present, the value must be a boolean; get<bool> throws on anything else.
    result.skipVersionChecks = skip == json.end() ? false : skip->get<bool>();
    // Moved in only after every read has succeeded, so a throw leaves updateLocations as it was.
    result.updateLocations = std::move(read);
}

Http::RequestObject<String> getSoftwareUpdate(const Host &host, const XAuthInfo &auth)
{
    return request<String>(host, auth, c_softwareUpdatePath);
}

Http::RequestObject<String> postSoftwareUpdate(const Host &host, const XAuthInfo &auth)
{
    Http::RequestObject<String> object = request<String>(host, auth, c_softwareUpdatePath);
    // The body sent is {"callbackURLs":[]}.
    object.setMethod("POST").setBody(Json{{"callbackURLs", Json::array()}}.dump());
    return object;
}

Http::RequestObject<GetTestModeResult> getTestMode(const Host &host, const XAuthInfo &auth)
{
    return request<GetTestModeResult>(host, auth, c_testModePath);
}

Http::RequestObject<String> setTestMode(const Host &host, const XAuthInfo &auth, const String &updateLocation,
                                        bool skipVersionChecks)
{
    // nlohmann's object keeps its keys sorted: "mode", "skipVersionChecks", "updateLocation".
    const Json body = {{"mode", "set-update-location"},
                       {"skipVersionChecks", skipVersionChecks},
                       {"updateLocation", static_cast<const std::string &>(updateLocation)}};
    Http::RequestObject<String> object = request<String>(host, auth, c_testModePath);
    // Compact output with non-ASCII kept as is; the replace handler turns invalid UTF-8 in
    // updateLocation into U+FFFD instead of throwing.
    object.setMethod("POST").setBody(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    return object;
}

} // namespace v1
} // namespace Setup

namespace Testing
{
namespace v1
{

Http::RequestObject<String> postFirmwareVersion(const Host &host, const XAuthInfo &auth, const String &version)
{
    Http::RequestObject<String> object = request<String>(host, auth, "/testing/v1/firmwareVersion");
    // The version text is sent as the raw body, not wrapped in JSON.
    object.setMethod("POST").setBody(version);
    return object;
}

Http::RequestObject<String> postRebootDevice(const Host &host, const XAuthInfo &auth)
{
    Http::RequestObject<String> object = request<String>(host, auth, "/testing/v1/rebootDevice");
    object.setMethod("POST").setBody(String());
    return object;
}

Http::RequestObject<String> queryLog(const Host &host, const XAuthInfo &auth, int lines)
{
    Http::RequestObject<String> object = request<String>(host, auth, "/testing/v1/log");
    // getURL appends the query after a "?", so 50 lines gives ".../testing/v1/log?lines=50".
    object.setQuery(buildString("lines=", lines));
    return object;
}

} // namespace v1
} // namespace Testing

} // namespace HttpApi
} // namespace Tools
} // namespace Morvex
