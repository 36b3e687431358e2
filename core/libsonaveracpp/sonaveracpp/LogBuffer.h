#pragma once

// A memory-mapped ring file of log records, written and read by several processes at once.
//
// File layout (little-endian):
//   0  uint32 0xFEEDABEE
//   4  uint32 0x7FA1AFE1
//   8  uint64 start position: stream position of the oldest record
//  16  uint64 end position: stream position just past the newest record
//  24  data area (the ring); stream position p lies at offset p modulo the capacity
//
// Locks, always in this order: the object's mutex (threads), then flock on the file (processes).

#include <sonaveracpp/LogBufferEntry.h>
#include <sonaveracpp/String.h>

#include <cstdint>
#include <mutex>

namespace Morvex
{
namespace Tools
{

class LogBuffer
{
public:
    static constexpr uint32_t c_firstMagic = 0xFEEDABEE;
    static constexpr uint32_t c_secondMagic = 0x7FA1AFE1;
    static constexpr unsigned c_headerSize = 24;
    static constexpr long long c_lockTimeoutUs = 200 * 1000;
    static constexpr long long c_contendedLockTimeoutUs = 2 * 1000;

    // Writer: opens the file when it has exactly size + 24 bytes and a sound header, otherwise
    // replaces it with a new, empty one. Throws std::logic_error for a bad size and
    // std::system_error when the file cannot be made.
    LogBuffer(const String &path, unsigned size);
    // Reader: opens an existing file of any size; never creates one and never throws for a bad
    // file (it then stays closed and answers everything with its neutral result).
    explicit LogBuffer(const String &path);
    ~LogBuffer();

    LogBuffer(const LogBuffer &) = delete;
    LogBuffer &operator=(const LogBuffer &) = delete;

    bool isValid();
    unsigned long long getContentSize();
    unsigned getCapacity();
    unsigned long long getStartOffset();
    unsigned long long getEndOffset();

    // Copies the record at the stream position into entry. A position that was overwritten moves
    // to the oldest record kept, and skipped tells by how many bytes.
    bool readEntry(unsigned long long position, LogBufferEntry *entry, unsigned long long *skipped);
    // Appends records that lie back to back in memory, releasing the oldest ones as needed.
    bool writeEntries(const LogBufferEntry *entries, unsigned count);

    int getLastError() const { return m_lastError; }
    const String &getPath() const { return m_path; }

private:
    struct Header {
        uint32_t firstMagic;
        uint32_t secondMagic;
        uint64_t start;
        uint64_t end;
    };

    // The object's mutex, then the file lock on fd (the object's own file unless given). The file
    // lock is never waited for longer than c_lockTimeoutUs: the files are readable by everyone, so
    // anyone can hold a lock on them, and a writer must not stall (nor everything that logs).
    // After a lock could not be had, the next operations wait c_contendedLockTimeoutUs only, until
    // one gets it: a lock held on purpose then costs little per entry.
    class ScopedLock
    {
    public:
        ScopedLock(LogBuffer &buffer, int mode, int fd = -1);
        ~ScopedLock();
        ScopedLock(const ScopedLock &) = delete;
        ScopedLock &operator=(const ScopedLock &) = delete;
        bool isLocked() const { return m_locked; }
        // The descriptor is about to be closed, which releases the file lock by itself.
        void forgetFileLock() { m_locked = false; }

    private:
        std::mutex &m_mutex;
        int m_fd;
        bool m_locked;
    };

    enum class OpenResult { Opened, Missing, Broken };

    OpenResult tryToOpenExistingFile(unsigned long long expectedFileSize, bool writable);
    // Makes a new file under a temporary name and renames it into place: true when it took the
    // name, false when another writer's file appeared meanwhile (open that one instead).
    bool createNewFile(unsigned size, bool pathWasMissing, int oldFd);
    bool mapFile(size_t length, bool writable);
    void cleanup();

    Header *header() const { return static_cast<Header *>(m_map); }
    bool _isValid() const;
    unsigned long long _getContentSize() const;
    unsigned _getCapacity() const { return m_capacity; }
    unsigned long long _getStartOffset() const;
    // Sum of the sizes of the oldest records, at least one, that covers bytes; 0 when a record
    // size in the ring is damaged.
    unsigned long long skipToFirstEntryAtOrAfter(unsigned long long bytes) const;
    uint16_t recordSizeAt(unsigned long long position) const;
    void copyOut(unsigned long long position, void *to, unsigned length) const;
    void copyIn(unsigned long long position, const void *from, unsigned long long length);

    String m_path;
    int m_fd = -1;
    std::mutex m_mutex;
    void *m_map = nullptr;
    size_t m_mapLength = 0;
    uint8_t *m_data = nullptr;
    uint32_t m_capacity = 0;
    int m_lastError = 0;
    bool m_writable = false;
    // The last attempt at the file lock failed (guarded by the mutex).
    bool m_lockContended = false;
};

} // namespace Tools
} // namespace Morvex
