#pragma once

// The one capture of the tracer's entries for tests of programs on the tools library: while it
// lives, every entry of the process, from any thread, becomes a "level message" line ("warning
// HttpServer: ..."), and fatal entries no longer end the process. Only one capture may live at a
// time (the tracer has one external handler). The GLib log of the platform library is caught by
// LogCatcher.h.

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
    // Entries from minLevel up are let through while the capture lives; the process's level
    // returns afterwards.
    explicit LogLinesCapture(Tracer::Level minLevel = Tracer::Info)
    {
        m_savedLevel = Tracer::s_minLevel;
        Tracer::s_minLevel = minLevel;
        Tracer::setExternalEntryHandler([this](Tracer::Level level, const Morvex::Tools::LogBufferEntry &entry) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back({level, std::string(entry.getMessage(), entry.getMessageLength())});
        });
    }
    ~LogLinesCapture()
    {
        Tracer::clearExternalEntryHandler();
        Tracer::s_minLevel = m_savedLevel;
    }
    LogLinesCapture(const LogLinesCapture &) = delete;
    LogLinesCapture &operator=(const LogLinesCapture &) = delete;

    // Every entry so far as "level message", in order.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> result;
        for (const Entry &entry : m_entries) {
            result.push_back(Tracer::logLevelAsString(entry.level) + " " + entry.message);
        }
        return result;
    }
    // The messages of one level, without the level word.
    std::vector<std::string> messages(Tracer::Level level) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> result;
        for (const Entry &entry : m_entries) {
            if (entry.level == level) {
                result.push_back(entry.message);
            }
        }
        return result;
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

    // Whole lines: a line equal to line, how many, and where the first is (-1 for none).
    bool contains(const std::string &line) const { return indexOf(line) >= 0; }
    size_t count(const std::string &line) const
    {
        const std::vector<std::string> all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }
    long indexOf(const std::string &line) const
    {
        const std::vector<std::string> all = lines();
        const auto found = std::find(all.begin(), all.end(), line);
        return found == all.end() ? -1 : static_cast<long>(found - all.begin());
    }

    // Parts of lines: any line that holds part, and how many do.
    bool containsText(const std::string &part) const { return countText(part) > 0; }
    size_t countText(const std::string &part) const
    {
        const std::vector<std::string> all = lines();
        return static_cast<size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string &line) { return line.find(part) != std::string::npos; }));
    }

    // All lines, one per line: for the message of a failed expectation.
    std::string text() const
    {
        std::string result;
        for (const std::string &line : lines()) {
            result += line + "\n";
        }
        return result;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    struct Entry {
        Tracer::Level level;
        std::string message;
    };

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Tracer::Level m_savedLevel;
};

} // namespace LogLinesTesting
