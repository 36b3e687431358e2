#pragma once

#include <sonaveracpp/LogBuffer.h>

namespace Morvex
{
namespace Tools
{

// Follows one log ring file from the oldest record it kept when the reader was made.
class LogBufferReader
{
public:
    explicit LogBufferReader(const String &path);

    bool isValid() { return m_buffer.isValid(); }
    unsigned long long getContentSize() { return m_buffer.getContentSize(); }
    unsigned getCapacity() { return m_buffer.getCapacity(); }
    unsigned long long getStartOffset() { return m_buffer.getStartOffset(); }
    unsigned long long getReadPosition() const { return m_readPosition; }

    // The next record; skipped tells how many bytes were overwritten before they could be read.
    bool readEntry(LogBufferEntry *entry, unsigned long long *skipped);

private:
    LogBuffer m_buffer;
    unsigned long long m_readPosition;
};

} // namespace Tools
} // namespace Morvex
