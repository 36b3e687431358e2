/*
 * Wraps a reading LogBuffer with a cursor that starts at the oldest record kept when the reader is
 * made and moves past each record read.
 */
#include <sonaveracpp/LogBufferReader.h>

namespace Morvex
{
namespace Tools
{

// m_buffer is declared first, so it is already open when the start offset is read.
LogBufferReader::LogBufferReader(const String &path) : m_buffer(path), m_readPosition(m_buffer.getStartOffset()) {}

bool LogBufferReader::readEntry(LogBufferEntry *entry, unsigned long long *skipped)
{
    if (skipped) {
        *skipped = 0;
    }
    unsigned long long skippedHere = 0;
    if (!m_buffer.readEntry(m_readPosition, entry, &skippedHere)) {
        return false;
    }
    // With 48 skipped bytes and a 24-byte record, the cursor moves 72 bytes.
    m_readPosition += skippedHere + entry->getSize();
    if (skipped) {
        *skipped = skippedHere;
    }
    return true;
}

} // namespace Tools
} // namespace Morvex
