#pragma once

// The device secret: a per-device text the device keeps to itself. Devices with the flash
// record store keep a random one there; all others derive a stable one from their two network
// hardware addresses, the same after every start and reinstallation.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace Tools
{

class DeviceSecretGenerator
{
public:
    static constexpr unsigned c_numberOfBytesInSecret = 32;

    // Derives with the constant this build was configured with.
    DeviceSecretGenerator();
    // Derives with another 32-byte constant (for builds and tests that need their own).
    explicit DeviceSecretGenerator(const String &derivationConstant);

    // 32 random bytes, base64-encoded (44 characters).
    String generateSecret() const;
    // The derived secret of this device.
    String generateNonVolatileSecret() const;
    // The derived secret of the two address texts: base64 of the SHA-256 of the constant, the
    // Ethernet address, the separator, the Wi-Fi address and the separator again.
    String generateNonVolatileSecret(String ethernetAddress, String wifiAddress) const;

    // The built-in derivation constant (32 bytes).
    static const String &getDefaultDerivationConstant();

    static constexpr const char *c_dummyEthernetAddress = "02:00:5e:10:00:e1";
    static constexpr const char *c_dummyWifiAddress = "02:00:5e:10:00:f7";
    static constexpr char c_separator = '|';

private:
    String m_derivationConstant;
};

} // namespace Tools
} // namespace Morvex
