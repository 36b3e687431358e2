#pragma once

// Identifiers of the device's own UPnP roles, kept across restarts by the platform library, and
// random UUIDs.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace Tools
{

// The persistent UDN of the named role ("uuid:" and a UUID); empty when the name cannot name a
// UDN file.
String getDeviceUdn(const char *name);

// Read on first use (from any thread) and kept for the life of the process. The renderer's UDN is
// the device id of the device's settings.
const String &getRendererUdn();
const String &getConfigServiceUdn();
const String &getMetaServerUdn();
const String &getMasterProcessUdn();

// A new random (version 4) UUID, 36 characters with hyphens.
String createRandomUuid();

} // namespace Tools
} // namespace Morvex
