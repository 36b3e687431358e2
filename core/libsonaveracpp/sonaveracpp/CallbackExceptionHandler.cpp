/*
 * Keeps one process-wide callback exception handler behind a mutex and passes the exception
 * currently in flight to it. handleCallbackException copies the handler under the lock and calls
 * it outside the lock, so a handler may install another without deadlocking. With no handler, or
 * when the handler itself throws, the exception is logged at error level instead.
 */
#include <sonaveracpp/CallbackExceptionHandler.h>

#include <sonaveracpp/Tracer.h>

#include <mutex>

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
        trace(Tracer::Error, NoSpace, where, ":", Space, "caught exception:", e.what());
    } catch (...) {
        trace(Tracer::Error, NoSpace, where, ":", Space, "caught an exception of unknown type");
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
    // Called outside a catch block there is nothing in flight, so it returns silently.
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
