/*
 * Gets persistent role UDNs by name from setup_udn_get and keeps each of the four known roles'
 * UDNs in a function-local static after its first read. It also creates random UUIDs through
 * libuuid.
 */
#include <sonaveracpp/DeviceUdn.h>

#include <sonavera/setup/setup_udn.h>

#include <uuid/uuid.h>

namespace Morvex
{
namespace Tools
{

namespace
{

const char c_rendererName[] = "renderer";
const char c_configServiceName[] = "config-service";
const char c_metaServerName[] = "meta-server";
const char c_masterProcessName[] = "master-process";

} // namespace

String getDeviceUdn(const char *name)
{
    return String(UniqueGChars<char>(setup_udn_get(name)));
}

// Function-local statics: initialised once, also when several threads ask first.
const String &getRendererUdn()
{
    static const String s_udn = getDeviceUdn(c_rendererName);
    return s_udn;
}

const String &getConfigServiceUdn()
{
    static const String s_udn = getDeviceUdn(c_configServiceName);
    return s_udn;
}

const String &getMetaServerUdn()
{
    static const String s_udn = getDeviceUdn(c_metaServerName);
    return s_udn;
}

const String &getMasterProcessUdn()
{
    static const String s_udn = getDeviceUdn(c_masterProcessName);
    return s_udn;
}

String createRandomUuid()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    // uuid_unparse writes 36 characters and a terminating NUL.
    char text[37];
    uuid_unparse(uuid, text);
    return String(text);
}

} // namespace Tools
} // namespace Morvex
