#pragma once

// The microcontroller handlers open the line the daemon's options name. The sandbox's /tmp is the
// test's own, so every simulator of a test program listens on one fixed name, and the options are
// read once per process.

#include "Options.h"

#include <string>
#include <vector>

namespace McuLineTestSupport
{

inline const std::string c_mcuLine = "/tmp/mcu-line";

// Points the daemon's options at c_mcuLine; true once they do.
inline bool useMcuLine()
{
    static bool parsed = false;
    if (!parsed) {
        std::vector<std::string> args{"chassisd", "-d", c_mcuLine};
        std::vector<char *> argv;
        for (auto &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        char **pointer = argv.data();
        int argc = static_cast<int>(args.size());
        parsed = Morvex::HW::Options::parseCommandLine(pointer, argc);
    }
    return parsed;
}

} // namespace McuLineTestSupport
