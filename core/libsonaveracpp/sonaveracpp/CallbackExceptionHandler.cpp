#include <sonaveracpp/CallbackExceptionHandler.h>

#include <glib.h>

#include <mutex>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

namespace
{

std::mutex &handlerMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

CallbackExceptionHandler &installedHandler()
{
    static CallbackExceptionHandler s_handler;
    return s_handler;
}

void logException(const char *where, std::exception_ptr exception) noexcept
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        g_warning("%s: caught exception: %s", where, e.what());
    } catch (...) {
        g_warning("%s: caught unknown exception", where);
    }
}

} // namespace

void setCallbackExceptionHandler(CallbackExceptionHandler handler)
{
    std::lock_guard<std::mutex> lock(handlerMutex());
    installedHandler() = std::move(handler);
}

void handleCallbackException(const char *where) noexcept
{
    std::exception_ptr exception = std::current_exception();
    if (!exception) {
        return;
    }
    CallbackExceptionHandler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = installedHandler();
    }
    if (!handler) {
        logException(where, exception);
        return;
    }
    try {
        handler(where, exception);
    } catch (...) {
        logException(where, std::current_exception());
    }
}

} // namespace Tools
} // namespace Morvex
