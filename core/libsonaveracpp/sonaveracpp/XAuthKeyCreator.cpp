/*
 * Derives a request key by feeding the host, then a process-wide constant, then the shared text
 * into a GLib SHA-256 checksum and returning its hex digest. The constant lives in a
 * function-local static SecretSetting that is created on first use, and the two static accessors
 * read and replace it.
 */
#include <sonaveracpp/XAuthKeyCreator.h>

#include <sonaveracpp/SecretSetting.h>

#include <glib.h>

namespace Morvex
{
namespace Tools
{

namespace
{

SecretSetting &xAuthKeyConstant()
{
    static SecretSetting s_setting("Lkwv3ccDkfncO!A");
    return s_setting;
}

void feed(GChecksum *checksum, const String &text)
{
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(text.data()), static_cast<gssize>(text.size()));
}

} // namespace

XAuthKeyCreator::XAuthKeyCreator(const String &sharedText, const String &host) : m_sharedText(sharedText), m_host(host)
{
}

String XAuthKeyCreator::createKey() const
{
    GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
    // The order of the three feeds is part of the key: the same three texts fed in another order
    // give a different digest.
    feed(checksum, m_host);
    feed(checksum, xAuthKeyConstant().get());
    feed(checksum, m_sharedText);
    // The digest string belongs to the checksum, so it is copied into key before g_checksum_free
    // releases it.
    String key(g_checksum_get_string(checksum));
    g_checksum_free(checksum);
    return key;
}

String XAuthKeyCreator::getKeyConstant()
{
    return xAuthKeyConstant().get();
}

void XAuthKeyCreator::setKeyConstant(const String &constant)
{
    xAuthKeyConstant().set(constant);
}

} // namespace Tools
} // namespace Morvex
