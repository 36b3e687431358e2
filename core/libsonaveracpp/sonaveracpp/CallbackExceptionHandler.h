#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace Morvex
{
namespace Tools
{

// Exceptions must never unwind through GLib's C frames, so every main-loop and thread entry of
// this library catches what its callback throws and hands it here. By default it is logged; a
// daemon installs a handler that carries the exception to its main loop and quits.
using CallbackExceptionHandler = std::function<void(const char *where, std::exception_ptr exception)>;

// Replaces the handler (an empty one restores the default). Safe from any thread.
void setCallbackExceptionHandler(CallbackExceptionHandler handler);

// Runs the handler for the exception currently being handled; call it from a catch block.
void handleCallbackException(const char *where) noexcept;

// Runs f, routing anything it throws to the handler. Returns false when f threw.
template <typename F> bool invokeCatching(const char *where, F &&f) noexcept
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        handleCallbackException(where);
    }
    return false;
}

} // namespace Tools
} // namespace Morvex
