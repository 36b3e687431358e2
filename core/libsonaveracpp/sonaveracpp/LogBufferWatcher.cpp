/*
 * Makes a reader for one level's tracer file only once that path exists, then passes every fetch
 * to that reader.
 */
#include <sonaveracpp/LogBufferWatcher.h>

#include <sys/stat.h>

namespace Morvex
{
namespace Tools
{

LogBufferWatcher::LogBufferWatcher(Tracer::Level level) : m_level(level), m_path(Tracer::getLogFilePathFor(level)) {}

void LogBufferWatcher::setupReaderIfNeeded()
{
    struct stat info;
    // The path only has to exist. Once a reader is made it is kept, even if it later finds the
    // file invalid.
    if (!m_reader && !m_path.empty() && ::lstat(m_path.c_str(), &info) == 0) {
        m_reader = std::make_unique<LogBufferReader>(m_path);
    }
}

bool LogBufferWatcher::fetchNextEntry(LogBufferEntry *entry, unsigned long long *skipped)
{
    setupReaderIfNeeded();
    if (!m_reader) {
        // With no file yet, the call reports nothing skipped.
        if (skipped) {
            *skipped = 0;
        }
        return false;
    }
    return m_reader->readEntry(entry, skipped);
}

} // namespace Tools
} // namespace Morvex
