// ctest: net veth
// The process-wide discovery provider in a network namespace with lo and the veth pair veth0
// (192.0.2.1) and veth1 (192.0.2.2): which contexts it searches on, which discovery it hands out,
// and the hand-over when the active context's address goes away. The stand-in configuration
// service is hosted on one veth; the stub discovery plug-in counts the searching control points.
#include <sonaveracpp/ConfigServiceDiscoveryProvider.h>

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

using namespace Morvex::Tools;
using namespace UpnpTesting;

namespace
{

const std::map<std::string, std::string> c_addresses = {{"veth0", "192.0.2.1/24"}, {"veth1", "192.0.2.2/24"}};

// Control points registered with the stub plug-in now: one per listed context.
int searchingContexts()
{
    void *handle = dlopen(DISCOVERY_PLUGIN_FILE_NAME, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return 0;
    auto hook = reinterpret_cast<int (*)()>(dlsym(handle, "stubDiscoveryPluginListenerCount"));
    const int count = hook ? hook() : -1;
    dlclose(handle);
    return count;
}

std::string interfaceOf(ToolsConfigServiceDiscovery *discovery)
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

ConfigServiceDiscoveryProvider::DiscoveryCallback record(std::vector<Heard> &heard)
{
    return [&heard](CPointer<ToolsConfigServiceDiscovery> discovery) {
        heard.push_back(Heard{discovery.get(), interfaceOf(discovery.get())});
    };
}

// Takes the interface's address away: its context becomes unavailable.
void dropAddress(const std::string &interface)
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
    Connection m_subscription;
    std::vector<Heard> m_heard;
    std::string m_active;
    std::string m_other;
};

} // namespace

TEST_F(ConfigServiceDiscoveryProviderTest, TheFirstUsefulContextIsActiveUntilItGoes)
{
    ConfigServiceDiscoveryProvider &provider = startProvider();
    EXPECT_EQ(provider.getDiscovery().get(), m_heard[0].discovery);
    // Nothing found yet: a discovery, but no service.
    EXPECT_FALSE(provider.isConfigServiceAvailable());

    // A subscriber that comes later hears the current discovery before the call returns.
    std::vector<Heard> late;
    Connection lateSubscription = provider.onConfigServiceDiscoveryChanged(record(late));
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].discovery, m_heard[0].discovery);

    // A service on the active context's network is found; once it leaves, there is none.
    auto standIn = std::make_unique<ConfigServiceStandIn>(std::vector<std::string>{"--interface=" + m_active});
    ASSERT_TRUE(waitFor([&] { return provider.isConfigServiceAvailable(); })) << "the service was not found";
    standIn->stop();
    ASSERT_TRUE(waitFor([&] { return !provider.isConfigServiceAvailable(); }));

    // The active context goes: null, then the other context's discovery, which searches its own
    // network.
    dropAddress(m_active);
    ASSERT_TRUE(waitFor([&] { return m_heard.size() == 3; }));
    EXPECT_FALSE(m_heard[1].discovery);
    EXPECT_EQ(m_heard[2].interface, m_other);
    EXPECT_EQ(late.size(), 3u);
    EXPECT_EQ(provider.getDiscovery().get(), m_heard[2].discovery);
    EXPECT_EQ(searchingContexts(), 1);
    standIn = std::make_unique<ConfigServiceStandIn>(std::vector<std::string>{"--interface=" + m_other});
    ASSERT_TRUE(waitFor([&] { return provider.isConfigServiceAvailable(); })) << "the service was not found";
    standIn->stop();

    // The last useful context goes: null, and the loopback context, still there, is never used.
    dropAddress(m_other);
    ASSERT_TRUE(waitFor([&] { return m_heard.size() == 4; }));
    EXPECT_FALSE(m_heard[3].discovery);
    EXPECT_FALSE(provider.getDiscovery());
    EXPECT_FALSE(provider.isConfigServiceAvailable());
    EXPECT_EQ(searchingContexts(), 0);

    const auto activations = m_log.linesStartingWith("notice ConfigServiceDiscoveryProvider: activating");
    ASSERT_EQ(activations.size(), 2u);
    EXPECT_NE(activations[0].find("iface: " + m_active), std::string::npos) << activations[0];
    EXPECT_NE(activations[1].find("iface: " + m_other), std::string::npos) << activations[1];
    EXPECT_FALSE(m_log.containsText("127.0.0.1"));
    EXPECT_EQ(m_log.linesStartingWith("notice ConfigServiceDiscoveryProvider: deactivating").size(), 2u);
}

TEST_F(ConfigServiceDiscoveryProviderTest, LosingAnInactiveContextReportsNothing)
{
    ConfigServiceDiscoveryProvider &provider = startProvider();
    ToolsConfigServiceDiscovery *active = provider.getDiscovery().get();
    dropAddress(m_other);
    ASSERT_TRUE(waitFor([&] { return searchingContexts() == 1; }));
    spin(200);
    EXPECT_EQ(m_heard.size(), 1u);
    EXPECT_EQ(provider.getDiscovery().get(), active);
    // Dropping the subscription ends the reports.
    m_subscription.disconnect();
    dropAddress(m_active);
    ASSERT_TRUE(waitFor([&] { return searchingContexts() == 0; }));
    EXPECT_EQ(m_heard.size(), 1u);
}
