// ctest: net veth
// The process-wide discovery provider when a context that is not the active one goes away, and
// after its subscription was dropped.

#include "ConfigServiceDiscoveryProviderFixture.h"

using namespace ProviderTesting;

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
