/*
 * Keeps the process-wide Last.fm API key in a single setting, which both the getter and the setter
 * go through.
 */
#include <sonaveracpp/LastFM.h>

#include <sonaveracpp/SecretSetting.h>

namespace Morvex
{
namespace LastFM
{

namespace
{

Tools::SecretSetting &apiKey()
{
    // The function-local static is built on first use, so getApiKey and setApiKey share one
    // instance whichever is called first.
    static Tools::SecretSetting s_setting("bccde0fce6beee5cfc809a723bdf1dc1");
    return s_setting;
}

} // namespace

Tools::String getApiKey()
{
    return apiKey().get();
}

void setApiKey(const Tools::String &key)
{
    apiKey().set(key);
}

} // namespace LastFM
} // namespace Morvex
