// ctest: sandbox
// ctest: private-bus
// Which device handler each hardware type gets: the legacy handler on the mock controls, the
// microcontroller handler and the display soundbar's handler against the simulated
// microcontroller, and a refusal for the other soundbar family, which has no handler yet.

#include "HardwareHandlerFactory.h"
#include "DefaultMcuHardwareHandler.h"
#include "LegacyHardwareHandler.h"
#include "Options.h"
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

// The microcontroller handlers open this line; the sandbox's /tmp is the test's own. The options
// are read once per process.
const std::string c_line = "/tmp/mcu-line";

void useLine()
{
    static bool parsed = false;
    if (parsed) {
        return;
    }
    std::vector<std::string> args{"chassisd", "-d", c_line};
    std::vector<char *> argv;
    for (auto &arg : args) {
        argv.push_back(arg.data());
    }
    char **pointer = argv.data();
    int argc = static_cast<int>(argv.size());
    ASSERT_TRUE(Options::parseCommandLine(pointer, argc));
    parsed = true;
    MessagingTestSupport::installTestSession();
}

} // namespace

TEST(HardwareHandlerFactoryTest, EachHardwareTypeGetsItsHandler)
{
    setenv("SONAVERA_MOCK_ALSA", "1", 1);
    useLine();

    enum Kind { Legacy, Mcu, Soundbar, Refused };
    const Kind kinds[28] = {
        Legacy, Legacy, Legacy, Legacy, Legacy, Legacy,  Legacy,  Legacy,   Legacy, Legacy,
        Legacy, Legacy, Legacy, Legacy, Legacy, Legacy,  Refused, Refused,  Legacy, Mcu,
        Legacy, Mcu,    Mcu,    Mcu,    Mcu,    Refused, Refused, Soundbar,
    };
    for (int type = 0; type < 28; ++type) {
        SCOPED_TRACE("hardware type " + std::to_string(type));
        ScopedHardwareType scoped{Platform(type)};
        std::unique_ptr<Simulator> sim;
        if (kinds[type] == Mcu || kinds[type] == Soundbar) {
            sim = std::make_unique<Simulator>(std::vector<std::string>{"--link", c_line});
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
        case Soundbar:
            // Although type 27 is also of the microcontroller family.
            handler = HardwareHandlerFactory::create(nullptr);
            EXPECT_TRUE(std::dynamic_pointer_cast<MCU::Q250SoundbarHardwareHandler>(handler));
            EXPECT_TRUE(log.containsText("using theatre beam hardware handler"));
            break;
        case Refused:
            EXPECT_THROW(HardwareHandlerFactory::create(nullptr), std::runtime_error);
            EXPECT_TRUE(log.containsText("HardwareHandlerFactory: no hardware handler exists yet for hardware type " +
                                         std::to_string(type)));
            break;
        }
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
