#pragma once

#include <sonaveracpp/LogBufferReader.h>
#include <sonaveracpp/Tracer.h>

#include <memory>

namespace Morvex
{
namespace Tools
{

// Follows the tracer's ring file of one level; the file may appear after the watcher was made.
class LogBufferWatcher
{
public:
    explicit LogBufferWatcher(Tracer::Level level);

    bool fetchNextEntry(LogBufferEntry *entry, unsigned long long *skipped);

private:
    void setupReaderIfNeeded();

    // Kept with the path it names, though only the path is read again.
    [[maybe_unused]] Tracer::Level m_level;
    String m_path;
    std::unique_ptr<LogBufferReader> m_reader;
};

} // namespace Tools
} // namespace Morvex
