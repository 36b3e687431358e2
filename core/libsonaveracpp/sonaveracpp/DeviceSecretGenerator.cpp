/*
 * Produces the device secret in two forms, both returned base64-encoded: a random one from 32
 * bytes of std::random_device, and a stable one that is the SHA-256 of the derivation constant and
 * the two hardware address texts. The built-in constant is decoded from hexadecimal once, on first
 * use, and the default constructor copies it; the other constructor takes the caller's constant
 * instead. The parameterless stable variant reads both addresses from Hardware and passes them to
 * the two-argument variant, which builds the input and hashes it.
 */
#include <sonaveracpp/DeviceSecretGenerator.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <random>
#include <stdexcept>

// The constant the device-stable secret is derived with, as 64 hexadecimal digits. Peers
// compute the same secret, so a build changes it only together with them
// (-DSONAVERA_DEVICE_SECRET_CONSTANT=\"...\").
#ifndef SONAVERA_DEVICE_SECRET_CONSTANT
#define SONAVERA_DEVICE_SECRET_CONSTANT "9f3456b435c891f177db2bba71b1bce2824b01cdc7be852c2ae6fdfbf8734948"
#endif

namespace Morvex
{
namespace Tools
{

namespace
{

String decodeHexConstant(const char *hex)
{
    String bytes;
    // Reads two digits per byte, so "3f" gives 3 * 16 + 15 = 63; a single trailing digit is not
    // read, and the length check below then rejects the shorter result.
    for (const char *p = hex; p[0] && p[1]; p += 2) {
        const int high = g_ascii_xdigit_value(p[0]);
        const int low = g_ascii_xdigit_value(p[1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("device secret constant: not hexadecimal");
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    // A non-hexadecimal digit or a byte count other than 32 throws std::invalid_argument, which
    // reaches the first caller of getDefaultDerivationConstant.
    if (bytes.size() != DeviceSecretGenerator::c_numberOfBytesInSecret)
        throw std::invalid_argument("device secret constant: not 32 bytes");
    return bytes;
}

// sizeof of a string literal counts its terminating NUL, so 64 digits give 65.
static_assert(sizeof(SONAVERA_DEVICE_SECRET_CONSTANT) == 2 * DeviceSecretGenerator::c_numberOfBytesInSecret + 1,
              "SONAVERA_DEVICE_SECRET_CONSTANT must be 64 hexadecimal digits");

} // namespace

const String &DeviceSecretGenerator::getDefaultDerivationConstant()
{
    // If decoding throws, the static counts as not initialised, and the next call decodes again.
    static const String s_constant = decodeHexConstant(SONAVERA_DEVICE_SECRET_CONSTANT);
    return s_constant;
}

DeviceSecretGenerator::DeviceSecretGenerator() : m_derivationConstant(getDefaultDerivationConstant()) {}

DeviceSecretGenerator::DeviceSecretGenerator(const String &derivationConstant)
    : m_derivationConstant(derivationConstant)
{
}

String DeviceSecretGenerator::generateSecret() const
{
    std::random_device device("default");
    String bytes;
    bytes.reserve(c_numberOfBytesInSecret);
    for (unsigned i = 0; i < c_numberOfBytesInSecret; ++i)
        bytes.push_back(static_cast<char>(device() & 0xFF));
    return String::base64Encode(bytes);
}

String DeviceSecretGenerator::generateNonVolatileSecret() const
{
    return generateNonVolatileSecret(Hardware::getEthernetHardwareAddress(), Hardware::getWifiHardwareAddress());
}

String DeviceSecretGenerator::generateNonVolatileSecret(String ethernetAddress, String wifiAddress) const
{
    // An empty address is replaced by a fixed dummy so that a hash is still computed; devices that
    // lack the same address share that part of the input.
    if (ethernetAddress.empty()) {
        trace(Tracer::Error, "DeviceSecretGenerator: unable to determine ethernet hardware address, using dummy");
        ethernetAddress = c_dummyEthernetAddress;
    }
    if (wifiAddress.empty()) {
        trace(Tracer::Error, "DeviceSecretGenerator: unable to determine wifi hardware address, using dummy");
        wifiAddress = c_dummyWifiAddress;
    }
    // The separator after each address keeps different splits apart, for example "ab" with "c"
    // from "a" with "bc".
    String input = m_derivationConstant;
    input += ethernetAddress;
    input += c_separator;
    input += wifiAddress;
    input += c_separator;

    // A SHA-256 digest is 32 bytes, so length comes back as 32, and the encoded text has 44
    // characters.
    guint8 digest[32];
    gsize length = sizeof digest;
    GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(input.data()), input.size());
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    return String::base64Encode(String(reinterpret_cast<const char *>(digest), length));
}

} // namespace Tools
} // namespace Morvex
