/*
 * Signs two strings for the backend with HMAC-SHA256 under a key built from a caller-given part, a
 * colon, and a process-wide replaceable constant kept in a SecretSetting.
 */
#include <sonaveracpp/SonaveraBackendHmacCreator.h>

#include <sonaveracpp/SecretSetting.h>

#include <glib.h>

namespace Morvex
{
namespace Tools
{

namespace
{

SecretSetting &backendKeyConstant()
{
    // As a function-local static it is built on first use, so getKeyConstant and setKeyConstant
    // work even from other static initialisers.
    static SecretSetting s_setting("_VatWdH8TiCNjbBwPSQPf4Aog");
    return s_setting;
}

} // namespace

SonaveraBackendHmacCreator::SonaveraBackendHmacCreator(const String &first, const String &second, const String &keyPart)
    : m_first(first), m_second(second), m_keyPart(keyPart)
{
}

String SonaveraBackendHmacCreator::createHmac() const
{
    const String message = m_first + ":" + m_second;
    const String key = m_keyPart + ":" + backendKeyConstant().get();
    // GLib returns the digest as newly allocated lower-case hex text, hence the copy into a String
    // and the g_free.
    char *digest = g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(key.data()), key.size(),
                                           reinterpret_cast<const guchar *>(message.data()), message.size());
    String signature(digest);
    g_free(digest);
    return signature;
}

String SonaveraBackendHmacCreator::getKeyConstant()
{
    return backendKeyConstant().get();
}

void SonaveraBackendHmacCreator::setKeyConstant(const String &constant)
{
    backendKeyConstant().set(constant);
}

} // namespace Tools
} // namespace Morvex
