// Arbitrary bytes as the reply of another device to the device-to-device API: every reply
// document either reads it or throws one of the exceptions the typed request turns into EINVAL
// (std::exception); nothing else happens. A document that was read holds what its JSON said.

#include <sonaveracpp/HttpApi.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace DeviceInfo = Morvex::Tools::HttpApi::DeviceInfo::v1;
namespace Setup = Morvex::Tools::HttpApi::Setup::v1;
using Morvex::Tools::String;

namespace
{

template <typename T> bool reads(const String &reply, T &document)
{
    try {
        document = T(reply);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const String reply(reinterpret_cast<const char *>(data), size);

    DeviceInfo::SoftwareInfo software;
    if (reads(reply, software)) {
        const nlohmann::json json = nlohmann::json::parse(reply);
        if (json.contains("firmwareVersion") &&
            json["firmwareVersion"].get<std::string>() != software.firmwareVersion) {
            abort();
        }
        (void)software.hash();
    }
    DeviceInfo::HardwareInfo hardware;
    if (reads(reply, hardware)) {
        (void)hardware.hash();
    }
    DeviceInfo::GoogleCastInfo cast;
    (void)reads(reply, cast);
    Setup::GetTestModeResult testMode;
    if (reads(reply, testMode)) {
        // Only a reply naming its update locations is read.
        if (!nlohmann::json::parse(reply).contains("updateLocations")) {
            abort();
        }
    }
    return 0;
}
