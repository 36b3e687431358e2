#pragma once

// Fixed data of the TIDAL service's sign-in (OAuth endpoints, client id, redirect URI, code
// verifier), its sound-quality names, and the rule for when a failed request calls for a token
// refresh. No state changes after load; any thread.

#include <sonaveracpp/String.h>

#include <sonavera/account/aspiro_account.h>

namespace Morvex
{
namespace Tools
{

class TidalApiHelper
{
public:
    static const String c_loginEndpoint;
    static const String c_apiRoot;
    static const String c_logoutEndpoint;
    static const String c_usersEndpoint;
    static const String c_tokenEndpoint;
    static const String c_redirectUri;
    // 32 random bytes in Base64url without padding (43 characters), made once per process: the
    // verifier proves that whoever redeems the sign-in code is who asked for it, so it must not be
    // anything another party can see or guess.
    static const String c_codeVerifier;

    // The OAuth client id (16 ASCII letters and digits in the built-in value). Setting the empty
    // text restores the built-in one. Never logged.
    static String getClientId();
    static void setClientId(const String &clientId);

    // "LOW", "HIGH", "LOSSLESS", "HI_RES" (exact); anything else 0.
    static AspiroSoundQuality toAspiroSoundQuality(const String &name);
    // The name of a quality; 0, high and values out of range give "HIGH".
    static String fromAspiroSoundQuality(AspiroSoundQuality quality);

    // True for a 4xx answer whose JSON body has the numeric "subStatus" 11003 or 6001.
    static bool shouldTryRefresh(int status, const String &body);

    // A new verifier of the same form as c_codeVerifier.
    static String makeCodeVerifier();
};

} // namespace Tools
} // namespace Morvex
