#pragma once

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Expiration.h>

#include <functional>

namespace Morvex
{
namespace Tools
{

// Polls one predicate at a fixed interval (whole seconds) and calls back once it holds.
// Main loop only.
class StateChecker : private Uncopyable
{
public:
    StateChecker(const std::function<bool()> &predicate, int intervalSeconds);
    virtual ~StateChecker();

    // Replaces a pending callback (without calling it) and evaluates at once.
    void invokeCallbackOnceStateIsReached(const std::function<void()> &callback);

private:
    void invokeCallbackOrRefreshTimeout();

    std::function<bool()> m_predicate;
    int m_intervalSeconds;
    Expiration m_timer;
    std::function<void()> m_callback;
};

} // namespace Tools
} // namespace Morvex
