// ctest: net veth
// The process-wide discovery provider: which contexts it searches on, which discovery it hands
// out, and the hand-over when the active context's address goes away. The stand-in configuration
// service is hosted on one veth; the stub discovery plug-in counts the searching control points.

#include "ConfigServiceDiscoveryProviderFixture.h"

using namespace ProviderTesting;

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
