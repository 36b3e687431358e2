/*
 * Holds the TIDAL sign-in constants and keeps the client id in a SecretSetting. It makes code
 * verifiers from kernel randomness, maps sound-quality names to AspiroSoundQuality values and
 * back, and decides from an error answer whether a token refresh is worth trying.
 */
#include <sonaveracpp/TidalApiHelper.h>

#include <sonaveracpp/SecretSetting.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <sys/random.h>

#include <cerrno>
#include <cmath>

namespace Morvex
{
namespace Tools
{

namespace
{

SecretSetting &clientId()
{
    static SecretSetting s_setting("fqVXzRr7Oumdeoni");
    return s_setting;
}

constexpr size_t c_codeVerifierBytes = 32;

} // namespace

const String TidalApiHelper::c_loginEndpoint("https://login.tidal.com/authorize");
const String TidalApiHelper::c_apiRoot("https://api.tidal.com");
// These are defined after c_apiRoot in this file, which fixes their initialisation order; if
// c_apiRoot moved below them, they would be built from a string not yet constructed.
const String TidalApiHelper::c_logoutEndpoint(c_apiRoot + "/v1/logout");
const String TidalApiHelper::c_usersEndpoint(c_apiRoot + "/v1/users");
const String TidalApiHelper::c_tokenEndpoint("https://auth.tidal.com/v1/oauth2/token");
const String TidalApiHelper::c_redirectUri("sonavera://localhost?openSettings=tidalOAuth");
// Made during static initialisation, so every use within one process sends the same verifier.
const String TidalApiHelper::c_codeVerifier(TidalApiHelper::makeCodeVerifier());

String TidalApiHelper::getClientId()
{
    return clientId().get();
}

void TidalApiHelper::setClientId(const String &value)
{
    clientId().set(value);
}

String TidalApiHelper::makeCodeVerifier()
{
    unsigned char bytes[c_codeVerifierBytes];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may fill fewer bytes than asked for, or be interrupted by a signal, so the
        // loop resumes at filled until all 32 bytes are set.
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // No kernel randomness: GLib's generator, seeded from /dev/urandom, is the fallback.
            for (; filled < sizeof bytes; ++filled) {
                bytes[filled] = static_cast<unsigned char>(g_random_int_range(0, 256));
            }
            break;
        }
        filled += static_cast<size_t>(got);
    }
    return String::base64UrlEncode(String(reinterpret_cast<const char *>(bytes), sizeof bytes), false);
}

AspiroSoundQuality TidalApiHelper::toAspiroSoundQuality(const String &name)
{
    if (name == "LOW") {
        return ASPIRO_SOUND_QUALITY_LOW;
    }
    if (name == "HIGH") {
        return ASPIRO_SOUND_QUALITY_HIGH;
    }
    if (name == "LOSSLESS") {
        return ASPIRO_SOUND_QUALITY_LOSSLESS;
    }
    if (name == "HI_RES") {
        // The service's HI_RES name maps to the LOSSLESS_HD value. Names are matched
        // case-sensitively, so "hi_res" gives unknown.
        return ASPIRO_SOUND_QUALITY_LOSSLESS_HD;
    }
    return ASPIRO_SOUND_QUALITY_UNKNOWN;
}

String TidalApiHelper::fromAspiroSoundQuality(AspiroSoundQuality quality)
{
    switch (quality) {
    case ASPIRO_SOUND_QUALITY_LOW:
        return "LOW";
    case ASPIRO_SOUND_QUALITY_LOSSLESS:
        return "LOSSLESS";
    case ASPIRO_SOUND_QUALITY_LOSSLESS_HD:
        return "HI_RES";
    default:
        // Covers HIGH, UNKNOWN and any other value. An unknown quality that is written out and
        // read back therefore becomes HIGH, not unknown.
        return "HIGH";
    }
}

bool TidalApiHelper::shouldTryRefresh(int status, const String &body)
{
    if (status < 400 || status > 499) {
        return false;
    }
    try {
        nlohmann::json json = nlohmann::json::parse(body);
        if (!json.is_object()) {
            return false;
        }
        const auto it = json.find("subStatus");
        if (it == json.end() || !it->is_number()) {
            return false;
        }
        gint64 subStatus = 0;
        if (it->is_number_float()) {
            // Converted as a 64-bit integer would be, without the undefined cast of huge values.
            const double value = std::trunc(it->get<double>());
            // The negated test also rejects NaN. The ±1e18 bound lies inside gint64's range, so
            // the cast below is defined. Example: 11003.9 truncates to 11003 and asks for a
            // refresh.
            if (!(value > -1e18 && value < 1e18)) {
                return false;
            }
            subStatus = static_cast<gint64>(value);
        } else {
            subStatus = it->get<nlohmann::json::number_integer_t>();
        }
        return subStatus == 11003 || subStatus == 6001;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace Tools
} // namespace Morvex
