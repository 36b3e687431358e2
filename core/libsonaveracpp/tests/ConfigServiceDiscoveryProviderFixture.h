#pragma once

// The process-wide discovery provider in a network namespace with lo and the veth pair veth0
// (192.0.2.1) and veth1 (192.0.2.2). The provider lives as long as the process and the cases take
// the addresses away, so each case is a program of its own on this fixture.

#include <sonaveracpp/ConfigServiceDiscoveryProvider.h>

#include "LibraryLogGuard.h"
#include "LogLinesCapture.h"
#include "UpnpTestHelpers.h"

#include <sonavera/tools/tools_discovery_plugin.h>
#include <sonavera/tools/tools_rsa.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <net/if.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ProviderTesting
{

using namespace Morvex::Tools;
using namespace UpnpTesting;

inline const std::map<std::string, std::string> c_addresses = {{"veth0", "192.0.2.1/24"}, {"veth1", "192.0.2.2/24"}};

// Control points registered with the stub plug-in now: one per listed context.
inline int searchingContexts()
{
    void *handle = dlopen(DISCOVERY_PLUGIN_FILE_NAME, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return 0;
    auto hook = reinterpret_cast<int (*)()>(dlsym(handle, "stubDiscoveryPluginListenerCount"));
    const int count = hook ? hook() : -1;
    dlclose(handle);
    return count;
}

inline std::string interfaceOf(ToolsConfigServiceDiscovery *discovery)
{
    if (!discovery)
        return "(null)";
    GUPnPContext *context = gupnp_control_point_get_context(GUPNP_CONTROL_POINT(discovery));
    return gssdp_client_get_interface(GSSDP_CLIENT(context));
}

// What a subscriber heard, without keeping the discovery alive: a discovery the provider drops
// must go, so that its control point leaves the plug-in.
struct Heard {
    ToolsConfigServiceDiscovery *discovery;
    std::string interface;
};

inline ConfigServiceDiscoveryProvider::DiscoveryCallback record(std::vector<Heard> &heard)
{
    return [&heard](CPointer<ToolsConfigServiceDiscovery> discovery) {
        heard.push_back(Heard{discovery.get(), interfaceOf(discovery.get())});
    };
}

// Takes the interface's address away: its context becomes unavailable.
inline void dropAddress(const std::string &interface)
{
    const std::string command = "ip addr del " + c_addresses.at(interface) + " dev " + interface;
    gint status = -1;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << command;
}

class ConfigServiceDiscoveryProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        if (if_nametoindex("veth0") == 0)
            GTEST_SKIP() << "runs only inside testing/sandbox --net --veth";
        tools_rsa_create_keys();
        ASSERT_TRUE(tools_rsa_load_keys());
    }

    // Subscribes before any context is known, then waits until the first useful context is active
    // and both veth contexts search.
    ConfigServiceDiscoveryProvider &startProvider()
    {
        ConfigServiceDiscoveryProvider &provider = ConfigServiceDiscoveryProvider::get();
        m_subscription = provider.onConfigServiceDiscoveryChanged(record(m_heard));
        EXPECT_TRUE(m_heard.empty()) << "no context was known yet";
        EXPECT_FALSE(provider.getDiscovery());
        EXPECT_TRUE(waitFor([&] { return m_heard.size() == 1 && searchingContexts() == 2; }));
        EXPECT_TRUE(m_heard.size() == 1 && m_heard[0].discovery);
        m_active = m_heard.empty() ? "(none)" : m_heard[0].interface;
        EXPECT_TRUE(m_active == "veth0" || m_active == "veth1") << m_active;
        m_other = m_active == "veth0" ? "veth1" : "veth0";
        return provider;
    }

    LogLinesTesting::LogLinesCapture m_log;
    // An address dropped under a context that still searches: GSSDP's next search on it fails
    // ("Network is unreachable") until the context manager has taken the context away.
    LibraryLogGuard::ExpectedLibraryLog m_addressLoss{"gssdp-client", "Error sending SSDP packet"};
    Connection m_subscription;
    std::vector<Heard> m_heard;
    std::string m_active;
    std::string m_other;
};

} // namespace ProviderTesting
