#pragma once

// A process-wide secret that a program may replace: keys and client data shared with other
// devices or outside services. The value this build carries is the default; a program (or a test)
// sets its own, and setting the empty text brings the default back. Values are never logged.

#include <sonaveracpp/String.h>

#include <mutex>

namespace Morvex
{
namespace Tools
{

class SecretSetting
{
public:
    explicit SecretSetting(const char *builtIn) : m_builtIn(builtIn) {}
    SecretSetting(const SecretSetting &) = delete;
    SecretSetting &operator=(const SecretSetting &) = delete;

    // The value in force (any thread).
    String get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value.empty() ? String(m_builtIn) : m_value;
    }
    // Replaces the value; the empty text restores the built-in one.
    void set(const String &value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = value;
    }
    const char *getBuiltIn() const { return m_builtIn; }

private:
    const char *const m_builtIn;
    mutable std::mutex m_mutex;
    String m_value;
};

} // namespace Tools
} // namespace Morvex
