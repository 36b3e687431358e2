/*
 * Copies the SoundCloud account from preference snapshots into the session and wakes waiters once
 * the first snapshot has arrived. onPreferencesChanged limits reactions to the accounts path, and
 * onPreferencesSynced reads the token, client id and anonymous id by the rules below. request and
 * updateAccessTokenInURL then use whatever token is current for outgoing calls.
 */
#include <sonaveracpp/SoundCloudSessionBase.h>

#include <sonaveracpp/URIParser.h>

#include <sonavera/tools/tools_preferences_snapshot.h>

namespace Morvex
{

using Tools::String;

const String SoundCloudSessionBase::c_sessionName("SoundCloud");

SoundCloudSessionBase::SoundCloudSessionBase(Tools::CPointer<ToolsConfigServiceDiscovery> discovery)
    : PreferencesListener(std::move(discovery), true)
{
}

SoundCloudSessionBase::~SoundCloudSessionBase() = default;

bool SoundCloudSessionBase::onPreferencesChanged(const String &path)
{
    // An empty path is passed to the snapshot's change test as null.
    return tools_preferences_snapshot_test_node_change(path.empty() ? nullptr : path.c_str(), PREFS_PATH_ACCOUNTS);
}

void SoundCloudSessionBase::onPreferencesSynced(ToolsPreferencesSnapshot *snapshot)
{
    // The token and anonymous id come from the fixed "SoundCloud" account, but the client id comes
    // from getName(), so a derived session can read its own client id.
    const String token =
        getValue(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, c_sessionName, c_accessTokenField);
    const String clientId = getValue(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, getName(), c_clientIdField);
    // An empty client id in the preferences keeps the previous one.
    if (!clientId.empty()) {
        m_clientId = clientId;
    }
    // The anonymous id is read only until one is found and is kept from then on.
    if (m_anonymousId.empty()) {
        m_anonymousId =
            getValue(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, c_sessionName, c_anonymousIdField);
    }
    // Every token read, empty or not, goes through acceptAccessToken, so whether an empty one
    // clears the current token is up to the deriving class.
    if (acceptAccessToken(token)) {
        m_accessToken = token;
    }
    // Waiters are woken on the first sync only; later syncs just update the fields.
    if (!m_preferencesReady) {
        m_preferencesReady = true;
        m_waiters.send();
    }
}

String SoundCloudSessionBase::getName() const
{
    return c_sessionName;
}

const String &SoundCloudSessionBase::getPublicApiBaseURL() const
{
    static const String s_url("https://api.soundcloud.com/");
    return s_url;
}

const String &SoundCloudSessionBase::getPartnerApiBaseURL() const
{
    static const String s_url("https://api-partners.soundcloud.com/");
    return s_url;
}

Tools::Connection SoundCloudSessionBase::waitForPreferences(std::function<void()> callback)
{
    if (!callback) {
        return Tools::Connection();
    }
    // When the preferences are ready, the callback runs now and is still connected, but m_waiters
    // never sends again, so it runs exactly once.
    if (m_preferencesReady) {
        callback();
    }
    return m_waiters.connect(std::move(callback));
}

Tools::Http::HeaderList SoundCloudSessionBase::getSoundCloudHeaders() const
{
    Tools::Http::HeaderList headers;
    if (!m_accessToken.empty()) {
        headers.emplace_back("Authorization", "OAuth " + m_accessToken);
    }
    return headers;
}

void SoundCloudSessionBase::request(Tools::Http::Listener &listener, const String &url,
                                    std::function<void(std::shared_ptr<Tools::Http::WebDocument>)> callback,
                                    const String &method)
{
    if (!callback) {
        callback = [](std::shared_ptr<Tools::Http::WebDocument>) {};
    }
    listener.retrieveURL(method, url, callback, -1, 0, String(), getSoundCloudHeaders(), String(), true);
}

String SoundCloudSessionBase::updateAccessTokenInURL(const String &url, const String &accessToken)
{
    Tools::URIParser parser(url);
    // A URL with a missing or empty oauth_token is returned as given and never gains a token.
    if (parser.getQueryValue(c_oauthTokenUriParam, String()).empty()) {
        return url;
    }
    parser.exchangeQueryValue(c_oauthTokenUriParam, accessToken);
    return parser.getURIString();
}

String SoundCloudSessionBase::updateAccessTokenInURL(const String &url) const
{
    return updateAccessTokenInURL(url, m_accessToken);
}

} // namespace Morvex
