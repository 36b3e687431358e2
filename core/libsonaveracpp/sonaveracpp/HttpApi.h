#pragma once

// The client side of the small HTTPS API every device serves on port 48366: one builder per
// endpoint, each giving a typed request for Http::invoke, and the documents its replies are read
// into. The called devices present self-signed certificates, so these requests go out on the
// HTTP client's accepting session. All requests but the three device-information reads carry an
// "X-AuthKey" header.

#include <sonaveracpp/Http.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <vector>

namespace Morvex
{
namespace Tools
{
namespace HttpApi
{

constexpr int c_port = 48366;

// The device to call: its host name or address.
struct Host {
    explicit Host(String name) : host(std::move(name)) {}
    String host;
};

// The shared text the "X-AuthKey" of a request is derived from.
struct XAuthInfo {
    explicit XAuthInfo(String sharedText) : text(std::move(sharedText)) {}
    // ("X-AuthKey", key for this host).
    Http::Header getHeader(const Host &host) const;
    String text;
};

// Reply readers throw (nlohmann::json::exception, std::invalid_argument) on a reply that is not a
// JSON object or holds a key of the wrong type; Http::invoke turns that into EINVAL.
namespace DeviceInfo
{
namespace v1
{

struct SoftwareInfo {
    SoftwareInfo() = default;
    explicit SoftwareInfo(const String &reply);
    size_t hash() const;

    String firmwareVersion;
    String mcuFirmwareVersion;
};

struct HardwareInfo {
    HardwareInfo() = default;
    explicit HardwareInfo(const String &reply);
    size_t hash() const;

    String model;
    String modelName;
    String modelNumber;
    int hardwareRevision = -1;
};

struct GoogleCastInfo {
    GoogleCastInfo() = default;
    explicit GoogleCastInfo(const String &reply);

    String buildNumber;
};

void from_json(const nlohmann::json &json, SoftwareInfo &info);
void from_json(const nlohmann::json &json, HardwareInfo &info);
void from_json(const nlohmann::json &json, GoogleCastInfo &info);

// GET "/deviceInfo/v1/" + name, without a key.
Http::RequestObject<String> makeDeviceInfoRequest(const Host &host, const String &name);
Http::RequestObject<HardwareInfo> getHardware(const Host &host);
Http::RequestObject<SoftwareInfo> getSoftware(const Host &host);
Http::RequestObject<GoogleCastInfo> getGoogleCastInfo(const Host &host);
Http::RequestObject<String> triggerDeviceInfoUpload(const Host &host, const XAuthInfo &auth);

} // namespace v1
} // namespace DeviceInfo

namespace Setup
{
namespace v1
{

struct GetTestModeResult {
    GetTestModeResult() = default;
    explicit GetTestModeResult(const String &reply);

    std::vector<String> updateLocations;
    bool skipVersionChecks = false;
};

// A reply without "updateLocations" is refused (the caller gets EINVAL), like any unreadable one.
void from_json(const nlohmann::json &json, GetTestModeResult &result);

Http::RequestObject<String> getSoftwareUpdate(const Host &host, const XAuthInfo &auth);
Http::RequestObject<String> postSoftwareUpdate(const Host &host, const XAuthInfo &auth);
Http::RequestObject<GetTestModeResult> getTestMode(const Host &host, const XAuthInfo &auth);
Http::RequestObject<String> setTestMode(const Host &host, const XAuthInfo &auth, const String &updateLocation,
                                        bool skipVersionChecks);

} // namespace v1
} // namespace Setup

namespace Testing
{
namespace v1
{

Http::RequestObject<String> postFirmwareVersion(const Host &host, const XAuthInfo &auth, const String &version);
Http::RequestObject<String> postRebootDevice(const Host &host, const XAuthInfo &auth);
Http::RequestObject<String> queryLog(const Host &host, const XAuthInfo &auth, int lines);

} // namespace v1
} // namespace Testing

} // namespace HttpApi
} // namespace Tools
} // namespace Morvex
