#pragma once

// Takes every tracer entry of the process while it lives, from any thread, as "level message"
// lines.

#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace LogLinesTesting
{

class LogLinesCapture
{
    using Tracer = Morvex::Tools::Tracer;

public:
    LogLinesCapture()
    {
        m_savedLevel = Tracer::s_minLevel;
        Tracer::s_minLevel = Tracer::Info;
        Tracer::setExternalEntryHandler([this](Tracer::Level level, const Morvex::Tools::LogBufferEntry &entry) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(Tracer::logLevelAsString(level) + " " +
                              std::string(entry.getMessage(), entry.getMessageLength()));
        });
    }
    ~LogLinesCapture()
    {
        Tracer::clearExternalEntryHandler();
        Tracer::s_minLevel = m_savedLevel;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The lines that begin with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string &prefix) const
    {
        std::vector<std::string> found;
        for (const std::string &line : lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    bool containsText(const std::string &part) const
    {
        const std::vector<std::string> all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string &line) { return line.find(part) != std::string::npos; });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    Tracer::Level m_savedLevel;
};

} // namespace LogLinesTesting
