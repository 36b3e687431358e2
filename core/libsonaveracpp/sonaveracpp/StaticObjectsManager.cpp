/*
 * Creates one process-wide instance on first use; destroying it runs the registered clean-ups
 * newest first, over and over until none remain.
 */
#include <sonaveracpp/StaticObjectsManager.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <glib.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

StaticObjectsManager *StaticObjectsManager::s_theManager = nullptr;

StaticObjectsManager &StaticObjectsManager::get()
{
    if (!s_theManager) {
        s_theManager = new StaticObjectsManager();
    }
    return *s_theManager;
}

void StaticObjectsManager::destroy()
{
    delete s_theManager;
    s_theManager = nullptr;
}

void StaticObjectsManager::add(std::function<void()> cleanUp)
{
    // An empty function is refused with a critical and not stored.
    g_return_if_fail(cleanUp);
    m_cleanUps.push_back(std::move(cleanUp));
}

StaticObjectsManager::~StaticObjectsManager()
{
    while (!m_cleanUps.empty()) {
        std::list<std::function<void()>> pass;
        // Swapping the list out lets a clean-up register further ones; they land in the now empty
        // m_cleanUps and run in the next pass, again newest first.
        pass.swap(m_cleanUps);
        for (auto it = pass.rbegin(); it != pass.rend(); ++it) {
            // A destructor must not throw; one failing clean-up does not stop the others.
            invokeCatching("StaticObjectsManager", *it);
        }
    }
}

} // namespace Tools
} // namespace Morvex
