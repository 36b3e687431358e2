// ctest: net
// The daemon's device settings in the household: through the WAMP link, a setting written by an
// independent peer (python3-autobahn) reaches the property's setter through the request path,
// and the value the handler then commits is published to the peer, which subscribed to it.

#include "PropertyTestSupport.h"
#include "WampDeviceSettingsLink.h"

#include "MainLoopTestSupport.h"
#include "TestSessionProvider.h"
#include "WampTestSupport.h"

#include <sonaveramessaging/Router.h>
#include <sonaveramessaging/Settings.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{

using Morvex::HW::HardwareDataModel;
using Morvex::HW::LineInBoost;
namespace PropertyFlag = Morvex::HW::PropertyFlag;

constexpr std::uint16_t c_port = 55555;

TEST(DeviceSettingsWamp, AutobahnWritesThroughTheRequestPathAndHearsTheCommit)
{
    Morvex::Messaging::Router router;
    ASSERT_NO_THROW(router.start());
    // Before the first registration: the default provider would look for a host by broadcast.
    Morvex::Messaging::DefaultSession &session = MessagingTestSupport::installTestSession(c_port);
    ASSERT_TRUE(session.isConnected());
    Morvex::HW::DeviceSettingsLink::install(std::make_unique<Morvex::HW::WampDeviceSettingsLink>());

    std::vector<int> requested;
    {
        HardwareDataModel model("", std::chrono::milliseconds(10));
        // As a handler does: the request goes to the device, whose answer is committed later.
        ASSERT_TRUE(model.addProperty<LineInBoost>(
            "line-in-boost",
            [&](const LineInBoost &value) {
                requested.push_back(value.getValue());
                g_idle_add(
                    [](gpointer data) {
                        auto *model = static_cast<HardwareDataModel *>(data);
                        model->setProperty<LineInBoost>("line-in-boost", 9);
                        return gboolean(G_SOURCE_REMOVE);
                    },
                    &model);
            },
            0, PropertyFlag::DeviceSetting));

        const Morvex::Tools::String uri = Morvex::DeviceSettings::getSettingPath(
            Morvex::DeviceSettings::CurrentDevice::getDeviceId(), "line-in-boost");
        ASSERT_FALSE(uri.empty());
        const int status = WampTestSupport::runProgram(
            {"/usr/bin/python3",
             std::string(std::getenv("SONAVERA_SOURCE_DIR")) + "/core/chassisd/src/chassisd/tests/settings_peer.py",
             "ws://127.0.0.1:" + std::to_string(c_port), uri});
        EXPECT_EQ(status, 0) << "the autobahn peer's checks failed (see its output)";
        EXPECT_EQ(model.getProperty("line-in-boost"), 9);
        MainLoopTestSupport::drain();
    }
    EXPECT_EQ(requested, std::vector<int>{9});
    Morvex::HW::DeviceSettingsLink::install(nullptr);
    // The session goes before the router.
    Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
}

} // namespace
