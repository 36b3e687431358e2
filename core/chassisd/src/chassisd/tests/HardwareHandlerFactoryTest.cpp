// ctest: sandbox
// ctest: private-bus
// Which device handler each hardware type gets: the legacy handler on the mock controls, the
// microcontroller handler and both soundbar families' handlers against the simulated
// microcontroller.

#include "HardwareHandlerFactory.h"
#include "DefaultMcuHardwareHandler.h"
#include "LegacyHardwareHandler.h"
#include "McuLineTestSupport.h"
#include "Q240SoundbarHardwareHandler.h"
#include "Q250SoundbarHardwareHandler.h"

#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>
#include <McuSimulator.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/ScopedHardwareType.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Morvex::HW;
using LogLinesTesting::LogLinesCapture;
using McuSimTesting::Simulator;
using Morvex::Tools::ScopedHardwareType;

namespace
{

void useLine()
{
    static bool installed = false;
    if (!installed) {
        MessagingTestSupport::installTestSession();
        installed = true;
    }
    ASSERT_TRUE(McuLineTestSupport::useMcuLine());
}

} // namespace

TEST(HardwareHandlerFactoryTest, EachHardwareTypeGetsItsHandler)
{
    setenv("SONAVERA_MOCK_ALSA", "1", 1);
    useLine();

    // Type 0 is also the personal computer and the type of an undetermined platform.
    enum Kind { Legacy, Mcu, Q240, Q250 };
    const Kind kinds[28] = {
        Legacy, Legacy, Legacy, Legacy, Legacy, Legacy, Legacy, Legacy, Legacy, Legacy, Legacy, Legacy, Legacy, Legacy,
        Legacy, Legacy, Q240,   Q240,   Legacy, Mcu,    Legacy, Mcu,    Mcu,    Mcu,    Mcu,    Q240,   Q240,   Q250,
    };
    for (int type = 0; type < 28; ++type) {
        SCOPED_TRACE("hardware type " + std::to_string(type));
        ScopedHardwareType scoped{Platform(type)};
        std::unique_ptr<Simulator> sim;
        if (kinds[type] != Legacy) {
            sim = std::make_unique<Simulator>(std::vector<std::string>{"--link", McuLineTestSupport::c_mcuLine});
        }
        LogLinesCapture log;
        std::shared_ptr<HardwareHandler> handler;
        switch (kinds[type]) {
        case Legacy:
            handler = HardwareHandlerFactory::create(nullptr);
            EXPECT_TRUE(std::dynamic_pointer_cast<LegacyHardwareHandler>(handler));
            EXPECT_TRUE(log.containsText("using legacy hardware handler"));
            break;
        case Mcu:
            handler = HardwareHandlerFactory::create(nullptr);
            EXPECT_TRUE(std::dynamic_pointer_cast<MCU::DefaultMcuHardwareHandler>(handler));
            EXPECT_TRUE(log.containsText("using mcu hardware handler"));
            break;
        case Q240:
            handler = HardwareHandlerFactory::create(nullptr);
            EXPECT_TRUE(std::dynamic_pointer_cast<MCU::Q240SoundbarHardwareHandler>(handler));
            EXPECT_TRUE(log.containsText("using soundbar hardware handler"));
            break;
        case Q250:
            // Although type 27 is also of the microcontroller family.
            handler = HardwareHandlerFactory::create(nullptr);
            EXPECT_TRUE(std::dynamic_pointer_cast<MCU::Q250SoundbarHardwareHandler>(handler));
            EXPECT_TRUE(log.containsText("using theatre beam hardware handler"));
            EXPECT_FALSE(log.containsText("using mcu hardware handler"));
            break;
        }
        // One rule decides.
        EXPECT_EQ(log.countText("using "), 1u);
        handler.reset();
        MainLoopTestSupport::drain();
    }
}

// Without its serial device the microcontroller handler cannot be built; the daemon then ends.
TEST(HardwareHandlerFactoryTest, AMissingSerialDeviceFailsTheConstruction)
{
    // No simulator serves the line.
    useLine();
    ScopedHardwareType scoped{Platform(21)};
    EXPECT_THROW(HardwareHandlerFactory::create(nullptr), std::runtime_error);
}
