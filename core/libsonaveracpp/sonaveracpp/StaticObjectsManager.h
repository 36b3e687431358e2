#pragma once

#include <functional>
#include <list>

namespace Morvex
{
namespace Tools
{

// A process-wide list of clean-up functions, run at an orderly shutdown from the most recently
// added to the first. Main thread only.
class StaticObjectsManager
{
public:
    static StaticObjectsManager &get();
    // Runs the clean-up functions (functions they add run in a further pass) and forgets the
    // instance; a later get() makes a fresh, empty one.
    static void destroy();

    void add(std::function<void()> cleanUp);

    StaticObjectsManager(const StaticObjectsManager &) = delete;
    StaticObjectsManager &operator=(const StaticObjectsManager &) = delete;

private:
    StaticObjectsManager() = default;
    ~StaticObjectsManager();

    static StaticObjectsManager *s_theManager;
    std::list<std::function<void()>> m_cleanUps;
};

} // namespace Tools
} // namespace Morvex
