/*
 * Hooks the tracer for the object's lifetime: the constructor installs a handler that appends to
 * m_lines, the destructor clears the external handler again, and count reports how many stored
 * lines contain a text.
 */
#pragma once

// Collects the tracer's entries of the code under test, as "<level> <message>" lines.

#include <sonaveracpp/Tracer.h>

#include <string>
#include <vector>

class LogCapture
{
public:
    LogCapture()
    {
        Morvex::Tools::Tracer::setExternalEntryHandler(
            [this](Morvex::Tools::Tracer::Level level, const Morvex::Tools::LogBufferEntry &entry) {
                m_lines.push_back(std::to_string(level) + " " + entry.getMessage());
            });
    }
    ~LogCapture() { Morvex::Tools::Tracer::clearExternalEntryHandler(); }

    // Copying is refused because the installed handler captures this.
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    size_t count(const std::string &text) const
    {
        size_t n = 0;
        for (const auto &line : m_lines) {
            n += line.find(text) != std::string::npos;
        }
        return n;
    }
    const std::vector<std::string> &lines() const { return m_lines; }
    void clear() { m_lines.clear(); }

private:
    std::vector<std::string> m_lines;
};
