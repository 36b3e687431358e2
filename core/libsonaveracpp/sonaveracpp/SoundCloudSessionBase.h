#pragma once

// The household's SoundCloud account as programs that talk to the service need it: the access
// token, anonymous id and client id kept in the preferences, authorised requests through the HTTP
// client, and the token carried in request URLs. The deriving program decides which token it
// accepts. Main loop only; tokens are never logged.

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Http.h>
#include <sonaveracpp/Preferences.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <functional>
#include <memory>

namespace Morvex
{

class SoundCloudSessionBase : public Tools::PreferencesListener
{
public:
    static const Tools::String c_sessionName;
    static constexpr const char *c_accessTokenField = "AccessToken";
    static constexpr const char *c_clientIdField = "ClientId";
    static constexpr const char *c_anonymousIdField = "AnonymousId";
    static constexpr const char *c_oauthTokenUriParam = "oauth_token";
    static constexpr const char *c_clientIdUriParam = "client_id";
    static constexpr const char *c_anonymousIdUriParam = "anonymous_id";

    explicit SoundCloudSessionBase(Tools::CPointer<ToolsConfigServiceDiscovery> discovery);
    ~SoundCloudSessionBase() override;

    bool onPreferencesChanged(const Tools::String &path) override;
    void onPreferencesSynced(ToolsPreferencesSnapshot *snapshot) override;

    virtual Tools::String getName() const;
    virtual const Tools::String &getPublicApiBaseURL() const;
    virtual const Tools::String &getPartnerApiBaseURL() const;
    // Whether the token read from the preferences replaces the current one.
    virtual bool acceptAccessToken(const Tools::String &token) = 0;

    // Runs the callback at once when the preferences were read already; in every case it is also
    // kept until the first synchronisation, as long as the returned Connection lives.
    Tools::Connection waitForPreferences(std::function<void()> callback);

    const Tools::String &getAccessToken() const { return m_accessToken; }
    const Tools::String &getAnonymousId() const { return m_anonymousId; }
    const Tools::String &getClientId() const { return m_clientId; }

    // Empty without a token, else "Authorization: OAuth <token>".
    Tools::Http::HeaderList getSoundCloudHeaders() const;

    // Sends the request with the account's headers on the verifying session: the token must only
    // reach the service it was issued by.
    void request(Tools::Http::Listener &listener, const Tools::String &url,
                 std::function<void(std::shared_ptr<Tools::Http::WebDocument>)> callback,
                 const Tools::String &method = "GET");

    // The URL with a non-empty "oauth_token" query value exchanged for the token; other URLs are
    // returned unchanged.
    static Tools::String updateAccessTokenInURL(const Tools::String &url, const Tools::String &accessToken);
    Tools::String updateAccessTokenInURL(const Tools::String &url) const;

private:
    Tools::String m_accessToken;
    Tools::String m_anonymousId;
    Tools::String m_clientId;
    bool m_preferencesReady = false;
    Tools::Signal<void()> m_waiters;
};

} // namespace Morvex
