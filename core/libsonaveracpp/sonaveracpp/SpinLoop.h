#pragma once

#include <chrono>
#include <functional>

namespace Morvex
{
namespace Tools
{

// A busy wait with yielding, for the rare places that must poll without a main loop.
class SpinLoop
{
public:
    enum CallbackResult {
        Done = 0,     // ends the spin
        Continue = 1, // polls again
    };

    // Calls callback (at least once) until it returns Done (result 0) or the wall-clock timeout
    // has passed (result 1).
    static int spin(std::chrono::milliseconds timeout, std::function<CallbackResult()> callback);
};

} // namespace Tools
} // namespace Morvex
