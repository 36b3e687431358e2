#pragma once

#include <sonaveracpp/LogBuffer.h>

namespace Morvex
{
namespace Tools
{

// Appends records to one log ring file, creating or replacing the file as needed.
class LogBufferWriter
{
public:
    // Throws what LogBuffer's writing constructor throws.
    LogBufferWriter(const String &path, unsigned size) : m_buffer(path, size) {}

    bool isValid() { return m_buffer.isValid(); }
    unsigned long long getContentSize() { return m_buffer.getContentSize(); }
    unsigned getCapacity() { return m_buffer.getCapacity(); }
    bool writeEntries(const LogBufferEntry *entries, unsigned count)
    {
        return count == 0 || m_buffer.writeEntries(entries, count);
    }

private:
    LogBuffer m_buffer;
};

} // namespace Tools
} // namespace Morvex
