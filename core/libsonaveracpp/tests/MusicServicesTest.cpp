// Support for outside music services that needs no network: when a TIDAL answer calls for a token
// refresh, its sound-quality names, the sign-in's code verifier (a separate process gets another),
// the keys as settings, and the SoundCloud token in request URLs.
#include <sonaveracpp/LastFM.h>
#include <sonaveracpp/SoundCloudSessionBase.h>
#include <sonaveracpp/TidalApiHelper.h>

#include <sonaveracpp/Hardware.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Morvex;
using namespace Morvex::Tools;

namespace
{

// Run again with PRINT_CODE_VERIFIER set, this program prints its verifier and ends before any test.
// (The library's statics are made before this program's.)
const bool s_printedVerifier = [] {
    // Runs during static initialisation, before gtest starts; the variable only exists so that
    // this lambda runs.
    if (!g_getenv("PRINT_CODE_VERIFIER")) {
        return false;
    }
    printf("VERIFIER %s\n", TidalApiHelper::c_codeVerifier.c_str());
    fflush(stdout);
    // _exit skips gtest, atexit handlers and static destructors, so the child writes nothing but
    // the verifier line; the fflush before it is needed because _exit does not flush stdio
    // buffers.
    _exit(0);
}();

// The code verifier of a new process: this test program run again with only the printing test.
std::string verifierOfAnotherProcess()
{
    // /proc/self/exe starts this same test binary again, so the child builds its own statics,
    // including a fresh c_codeVerifier.
    const char *argv[] = {"/proc/self/exe", nullptr};
    // The env array replaces the whole environment, so the child sees only PRINT_CODE_VERIFIER.
    const char *env[] = {"PRINT_CODE_VERIFIER=1", nullptr};
    gchar *out = nullptr;
    gint status = -1;
    // If the spawn itself fails, the empty string returned here fails the 43-character check in
    // the test.
    if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), const_cast<gchar **>(env), G_SPAWN_DEFAULT, nullptr, nullptr,
                      &out, nullptr, &status, nullptr)) {
        return std::string();
    }
    // out can stay null, so it is guarded before being turned into a std::string.
    std::string text(out ? out : "");
    g_free(out);
    const size_t at = text.find("VERIFIER ");
    // The 9 skips the length of "VERIFIER ". If no newline follows, find returns npos and substr
    // takes the rest of the text.
    return at == std::string::npos ? std::string() : text.substr(at + 9, text.find('\n', at) - at - 9);
}

// Accepts only letters, digits, '-' and '_', the base64url alphabet without '=' padding; an empty
// string passes.
bool isBase64Url(const std::string &text)
{
    for (const char c : text) {
        // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(MusicServicesTest, CodeVerifierIsRandomPerProcess)
{
    const std::string verifier = TidalApiHelper::c_codeVerifier;
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_TRUE(isBase64Url(verifier)) << verifier;
    // A second read returns the same value, which shows the verifier is made once and kept for the
    // process.
    EXPECT_EQ(TidalApiHelper::c_codeVerifier, verifier) << "made once per process";
    // Only a second process can show that the value is random per process, since within one
    // process it never changes.
    const std::string other = verifierOfAnotherProcess();
    EXPECT_EQ(other.size(), 43u);
    EXPECT_NE(other, verifier);
    // Nothing anyone can read off the device's requests.
    EXPECT_NE(verifier, String::base64UrlEncode(Hardware::getSystemId(), false));
}

TEST(MusicServicesTest, RefreshIsTriedForTheTwoSubStatusesOfClientErrors)
{
    struct Case {
        int status;
        const char *body;
        bool refresh;
    };
    // From the table, a refresh is tried only when the status is from 400 to 499 and the body is a
    // JSON object whose numeric subStatus is 11003 or 6001. 6001.0 still counts, but the string
    // "11003", 1e300, a missing key, an array, null and an empty body do not.
    const Case cases[] = {
        {401, R"({"subStatus":11003})", true},
        {400, R"({"status":400,"subStatus":6001,"userMessage":"x"})", true},
        {499, R"({"subStatus":6001.0})", true},
        {500, R"({"subStatus":11003})", false},
        {399, R"({"subStatus":11003})", false},
        {401, R"({"subStatus":11002})", false},
        {401, R"({"subStatus":"11003"})", false},
        {401, "", false},
        {401, "[11003]", false},
        {401, "null", false},
        {401, R"({"subStatus":1e300})", false},
        {401, R"({"other":11003})", false},
    };
    for (const Case &c : cases) {
        // The streamed status and body name the failing row, since all rows share one EXPECT.
        EXPECT_EQ(TidalApiHelper::shouldTryRefresh(c.status, c.body), c.refresh) << c.status << " " << c.body;
    }
}

TEST(MusicServicesTest, SoundQualityNames)
{
    EXPECT_EQ(TidalApiHelper::toAspiroSoundQuality("LOW"), ASPIRO_SOUND_QUALITY_LOW);
    EXPECT_EQ(TidalApiHelper::toAspiroSoundQuality("HIGH"), ASPIRO_SOUND_QUALITY_HIGH);
    EXPECT_EQ(TidalApiHelper::toAspiroSoundQuality("LOSSLESS"), ASPIRO_SOUND_QUALITY_LOSSLESS);
    EXPECT_EQ(TidalApiHelper::toAspiroSoundQuality("HI_RES"), ASPIRO_SOUND_QUALITY_LOSSLESS_HD);
    // The name match is case-sensitive: "hi_res" gives UNKNOWN.
    EXPECT_EQ(TidalApiHelper::toAspiroSoundQuality("hi_res"), ASPIRO_SOUND_QUALITY_UNKNOWN);
    EXPECT_EQ(TidalApiHelper::toAspiroSoundQuality(""), ASPIRO_SOUND_QUALITY_UNKNOWN);
    EXPECT_EQ(TidalApiHelper::fromAspiroSoundQuality(ASPIRO_SOUND_QUALITY_LOW), "LOW");
    EXPECT_EQ(TidalApiHelper::fromAspiroSoundQuality(ASPIRO_SOUND_QUALITY_LOSSLESS), "LOSSLESS");
    EXPECT_EQ(TidalApiHelper::fromAspiroSoundQuality(ASPIRO_SOUND_QUALITY_LOSSLESS_HD), "HI_RES");
    // UNKNOWN and, on the line after next, the out-of-range value 9 both map back to "HIGH", so
    // the reverse mapping always yields a name.
    EXPECT_EQ(TidalApiHelper::fromAspiroSoundQuality(ASPIRO_SOUND_QUALITY_UNKNOWN), "HIGH");
    EXPECT_EQ(TidalApiHelper::fromAspiroSoundQuality(ASPIRO_SOUND_QUALITY_HIGH), "HIGH");
    EXPECT_EQ(TidalApiHelper::fromAspiroSoundQuality(static_cast<AspiroSoundQuality>(9)), "HIGH");
}

TEST(MusicServicesTest, KeysAreSettingsWithBuiltInDefaults)
{
    const String clientId = TidalApiHelper::getClientId();
    // The built-in client id is 16 characters.
    EXPECT_EQ(clientId.size(), 16u);
    TidalApiHelper::setClientId("OwnClientId12345");
    EXPECT_EQ(TidalApiHelper::getClientId(), "OwnClientId12345");
    // Setting an empty value restores the built-in default, which also leaves this global setting
    // as other tests expect it.
    TidalApiHelper::setClientId("");
    EXPECT_EQ(TidalApiHelper::getClientId(), clientId);

    const String key = LastFM::getApiKey();
    EXPECT_EQ(key.size(), 32u);
    // The built-in Last.fm key is 32 lowercase hexadecimal characters.
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), String::npos);
    LastFM::setApiKey("00000000000000000000000000000001");
    EXPECT_EQ(LastFM::getApiKey(), "00000000000000000000000000000001");
    LastFM::setApiKey("");
    EXPECT_EQ(LastFM::getApiKey(), key);
}

TEST(MusicServicesTest, TokenInUrlIsExchangedOnlyWhereOneIsGiven)
{
    struct Case {
        const char *url;
        const char *expected;
    };
    // A non-empty oauth_token is removed from its place and appended as the last parameter with
    // the new value. A URL without the parameter, one with an empty value, or text that is not a
    // URL comes back unchanged.
    const Case cases[] = {
        {"https://api.example.test/tracks?limit=5", "https://api.example.test/tracks?limit=5"},
        {"https://api.example.test/tracks?oauth_token=&limit=5",
         "https://api.example.test/tracks?oauth_token=&limit=5"},
        {"https://api.example.test/tracks?oauth_token=old&limit=5",
         "https://api.example.test/tracks?limit=5&oauth_token=new"},
        {"not a url", "not a url"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SoundCloudSessionBase::updateAccessTokenInURL(c.url, "new"), c.expected) << c.url;
    }
}
