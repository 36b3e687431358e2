// ctest: net
// Without the discovery plug-in (this test's library path does not lead to one): one message per
// process from the loader, and control points that say they will find nothing.
#include "tools/tools_control_point.h"
#include "tools/tools_discovery_plugin.h"

#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

using namespace UpnpTesting;

TEST(DiscoveryPluginMissing, OneMessagePerProcessAndControlPointsFindNothing)
{
    REQUIRE_PRIVATE_NETWORK();
    LogCatcher discovery("Sonavera:Discovery");
    LogCatcher tools("Sonavera:Tools");
    EXPECT_EQ(get_discovery_plugin(), nullptr);
    EXPECT_EQ(get_discovery_plugin(), nullptr);
    EXPECT_EQ(discovery.count("*** get_discovery_plugin: unable to open discovery plugin - "), 1);
    EXPECT_EQ(discovery.messages().size(), 1u);

    GUPnPContext *context = loopbackContext();
    ASSERT_NE(context, nullptr);
    ToolsControlPoint *first = tools_control_point_new(context, "urn:schemas-sonavera-com:device:ConfigDevice:1");
    ToolsControlPoint *second = tools_control_point_new(context, "urn:schemas-sonavera-com:device:ConfigDevice:1");
    tools_control_point_activate(first);
    tools_control_point_activate(second);
    EXPECT_EQ(
        tools.count("tools_control_point_activate: discovery-plugin not available, no UPnP devices will be found"), 2);
    EXPECT_EQ(discovery.messages().size(), 1u);
    g_object_unref(first);
    g_object_unref(second);
    g_object_unref(context);
}
