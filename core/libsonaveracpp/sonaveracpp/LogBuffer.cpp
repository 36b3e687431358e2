#define G_LOG_DOMAIN "Sonaveracpp"

#include <sonaveracpp/LogBuffer.h>

#include <sonavera/tools/tools_io_private.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Morvex
{
namespace Tools
{

namespace
{

// How often a writer tries again when another process replaced or created the file meanwhile.
constexpr int c_openAttempts = 8;

// No writer ever appends 2^63 bytes: positions beyond come from a damaged or crafted file, and
// staying below keeps every position plus a record or a skip from wrapping.
constexpr uint64_t c_maxPosition = uint64_t(1) << 63;

template <typename T> T load(const T &field)
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <typename T, typename V> void store(T &field, V value)
{
    __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELEASE);
}

bool isSoundRecordSize(unsigned size)
{
    return size >= LogBufferEntry::sizeForTextLength(1) && size <= LogBufferEntry::c_maxSize &&
           size % LogBufferEntry::c_padTo == 0;
}

[[noreturn]] void throwSystemError(int error, const std::string &message)
{
    throw std::system_error(error, std::system_category(), message);
}

} // namespace

LogBuffer::ScopedLock::ScopedLock(LogBuffer &buffer, int mode, int fd)
    : m_mutex(buffer.m_mutex), m_fd(fd >= 0 ? fd : buffer.m_fd), m_locked(false)
{
    m_mutex.lock();
    if (m_fd >= 0) {
        const long long timeout = buffer.m_lockContended ? c_contendedLockTimeoutUs : c_lockTimeoutUs;
        m_locked = _tools_flock_within(m_fd, mode, timeout) == 0;
        buffer.m_lockContended = !m_locked;
    }
}

LogBuffer::ScopedLock::~ScopedLock()
{
    if (m_locked) {
        ::flock(m_fd, LOCK_UN);
    }
    m_mutex.unlock();
}

LogBuffer::LogBuffer(const String &path, unsigned size) : m_path(path)
{
    if (size < LogBufferEntry::c_maxSize) {
        throw std::logic_error(buildString("Requested LogBuffer-size ", size,
                                           " is less than maximum size of a single LogBufferEntry (",
                                           LogBufferEntry::c_maxSize, ") - this is not allowed!"));
    }
    if (size % LogBufferEntry::c_padTo != 0) {
        throw std::logic_error(buildString("Requested LogBuffer-size ", size,
                                           " is not a multiple of LogBufferEntry's pad size (", LogBufferEntry::c_padTo,
                                           ") - this is not allowed!"));
    }
    m_writable = true;
    const unsigned long long fileSize = static_cast<unsigned long long>(size) + c_headerSize;
    for (int attempt = 0; attempt < c_openAttempts; ++attempt) {
        OpenResult result = tryToOpenExistingFile(fileSize, true);
        if (result == OpenResult::Opened) {
            return;
        }
        if (result == OpenResult::Broken && m_lastError == ENOLCK) {
            // Someone holds the file's lock: neither wait for it nor replace the file under them.
            cleanup();
            throwSystemError(ENOLCK, "Unable to get exclusive access to " + m_path);
        }
        if (result == OpenResult::Broken) {
            std::fprintf(stderr, "Existing logbuffer file %s is broken or has wrong size - will create a new one.\n",
                         m_path.c_str());
        }
        // Keep the old file's descriptor: replacing happens under its lock, so that two writers
        // that both found it broken do not replace each other's new file.
        int oldFd = m_fd;
        m_fd = -1;
        cleanup();
        bool done = false;
        try {
            done = createNewFile(size, result == OpenResult::Missing, oldFd);
        } catch (...) {
            if (oldFd >= 0) {
                ::close(oldFd);
            }
            throw;
        }
        if (oldFd >= 0) {
            ::close(oldFd);
        }
        if (done) {
            return;
        }
    }
    throwSystemError(EAGAIN, "Unable to create logbuffer file " + m_path);
}

LogBuffer::LogBuffer(const String &path) : m_path(path)
{
    if (tryToOpenExistingFile(0, false) == OpenResult::Broken) {
        std::fprintf(stderr, "Existing logbuffer file %s is broken - error: %s\n", m_path.c_str(),
                     g_strerror(m_lastError));
        cleanup();
    }
}

LogBuffer::~LogBuffer()
{
    ScopedLock lock(*this, LOCK_EX);
    lock.forgetFileLock();
    cleanup();
}

LogBuffer::OpenResult LogBuffer::tryToOpenExistingFile(unsigned long long expectedFileSize, bool writable)
{
    // O_NOFOLLOW: the files lie in a world-writable folder. O_NONBLOCK: a FIFO planted there must
    // not hang the opener.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    m_fd = ::open(m_path.c_str(), flags);
    if (m_fd < 0) {
        m_lastError = errno;
        return m_lastError == ENOENT ? OpenResult::Missing : OpenResult::Broken;
    }
    struct stat info;
    if (::fstat(m_fd, &info) != 0) {
        m_lastError = errno;
        return OpenResult::Broken;
    }
    if (!S_ISREG(info.st_mode)) {
        m_lastError = EINVAL;
        return OpenResult::Broken;
    }
    if (writable && info.st_uid != ::geteuid()) {
        // Someone else's file: we neither write into it nor trust its contents.
        m_lastError = EPERM;
        return OpenResult::Broken;
    }
    const unsigned long long fileSize = static_cast<unsigned long long>(info.st_size);
    if (expectedFileSize != 0 && fileSize != expectedFileSize) {
        m_lastError = EFBIG;
        return OpenResult::Broken;
    }
    // No writer makes a ring smaller than one record of the largest size or one whose records
    // would not all start 8-byte aligned.
    if (fileSize < c_headerSize + LogBufferEntry::c_maxSize || (fileSize - c_headerSize) % LogBufferEntry::c_padTo ||
        fileSize - c_headerSize > UINT32_MAX) {
        m_lastError = EINVAL;
        return OpenResult::Broken;
    }
    ScopedLock lock(*this, LOCK_EX);
    if (!lock.isLocked()) {
        m_lastError = ENOLCK;
        return OpenResult::Broken;
    }
    if (!mapFile(fileSize, writable)) {
        return OpenResult::Broken;
    }
    if (!_isValid()) {
        m_lastError = EINVAL;
        return OpenResult::Broken;
    }
    return OpenResult::Opened;
}

bool LogBuffer::createNewFile(unsigned size, bool pathWasMissing, int oldFd)
{
    const unsigned long long fileSize = static_cast<unsigned long long>(size) + c_headerSize;
    // A name of our own next to the final one; the complete file is renamed into place last.
    std::string temporary = m_path + ".new.XXXXXX";
    m_fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (m_fd < 0) {
        m_lastError = errno;
        throwSystemError(m_lastError, "Unable to create logbuffer file " + m_path + ".new");
    }
    enum { Created, Retry, Failed } outcome = Failed;
    std::string message;
    {
        ScopedLock lock(*this, LOCK_EX);
        do {
            // Other users' log viewers read the files.
            if (::fchmod(m_fd, 0644) != 0) {
                m_lastError = errno;
                message = "Unable to create logbuffer file " + temporary;
                break;
            }
            if (!lock.isLocked()) {
                m_lastError = ENOLCK;
                message = "Unable to get exclusive access to " + temporary;
                break;
            }
            // Allocated, not sparse: a full /tmp shows here rather than as SIGBUS on a later write.
            m_lastError = ::posix_fallocate(m_fd, 0, static_cast<off_t>(fileSize));
            if (m_lastError != 0) {
                message = buildString("Unable to resize ", temporary, " to ", fileSize, " bytes");
                break;
            }
            if (!mapFile(fileSize, true)) {
                message = "Unable to memory-map " + temporary;
                break;
            }
            Header *h = header();
            h->firstMagic = c_firstMagic;
            h->secondMagic = c_secondMagic;
            h->start = 0;
            h->end = 0;

            if (pathWasMissing) {
                // Two writers may create the same missing file at once: only the first one's file
                // takes the name, the other one opens it.
                if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE) == 0) {
                    outcome = Created;
                } else if (errno == EEXIST) {
                    outcome = Retry;
                } else {
                    m_lastError = errno;
                    message = "Unable to rename " + temporary + " to " + m_path;
                }
                break;
            }
            // Replace a broken file only while we hold its lock and it still has the name;
            // otherwise another writer has replaced it already and we open that one.
            if (oldFd >= 0) {
                if (_tools_flock_within(oldFd, LOCK_EX, c_lockTimeoutUs) != 0) {
                    m_lastError = ENOLCK;
                    message = "Unable to get exclusive access to " + m_path;
                    break;
                }
                struct stat oldInfo, current;
                if (::fstat(oldFd, &oldInfo) != 0 || ::lstat(m_path.c_str(), &current) != 0 ||
                    oldInfo.st_dev != current.st_dev || oldInfo.st_ino != current.st_ino) {
                    outcome = Retry;
                    break;
                }
            }
            if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
                m_lastError = errno;
                message = "Unable to rename " + temporary + " to " + m_path;
                break;
            }
            outcome = Created;
        } while (false);
        if (outcome != Created) {
            lock.forgetFileLock();
            ::unlink(temporary.c_str());
            cleanup();
        }
    }
    if (outcome == Failed) {
        throwSystemError(m_lastError, message);
    }
    return outcome == Created;
}

bool LogBuffer::mapFile(size_t length, bool writable)
{
    int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void *map = ::mmap(nullptr, length, protection, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED) {
        m_lastError = errno;
        return false;
    }
    m_map = map;
    m_mapLength = length;
    m_data = static_cast<uint8_t *>(map) + c_headerSize;
    m_capacity = static_cast<uint32_t>(length - c_headerSize);
    return true;
}

void LogBuffer::cleanup()
{
    if (m_map) {
        ::munmap(m_map, m_mapLength);
    }
    m_map = nullptr;
    m_mapLength = 0;
    m_data = nullptr;
    m_capacity = 0;
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
}

bool LogBuffer::_isValid() const
{
    if (!m_map) {
        return false;
    }
    const Header *h = header();
    const uint64_t start = load(h->start);
    const uint64_t end = load(h->end);
    // Beyond the magic numbers: the positions must describe content that fits the ring and
    // starts on a record boundary, or a reader could be led outside the mapping.
    return load(h->firstMagic) == c_firstMagic && load(h->secondMagic) == c_secondMagic && start <= end &&
           end <= c_maxPosition && end - start <= m_capacity && start % LogBufferEntry::c_padTo == 0 &&
           end % LogBufferEntry::c_padTo == 0;
}

unsigned long long LogBuffer::_getContentSize() const
{
    return _isValid() ? load(header()->end) - load(header()->start) : 0;
}

unsigned long long LogBuffer::_getStartOffset() const
{
    return _isValid() ? load(header()->start) : 0;
}

bool LogBuffer::isValid()
{
    ScopedLock lock(*this, LOCK_SH);
    return lock.isLocked() && _isValid();
}

unsigned long long LogBuffer::getContentSize()
{
    ScopedLock lock(*this, LOCK_SH);
    return lock.isLocked() ? _getContentSize() : 0;
}

unsigned LogBuffer::getCapacity()
{
    ScopedLock lock(*this, LOCK_SH);
    return lock.isLocked() ? _getCapacity() : 0;
}

unsigned long long LogBuffer::getStartOffset()
{
    ScopedLock lock(*this, LOCK_SH);
    return lock.isLocked() ? _getStartOffset() : 0;
}

unsigned long long LogBuffer::getEndOffset()
{
    ScopedLock lock(*this, LOCK_SH);
    return lock.isLocked() && _isValid() ? load(header()->end) : 0;
}

uint16_t LogBuffer::recordSizeAt(unsigned long long position) const
{
    // Records start 8-byte aligned, so the size field never wraps.
    return load(*reinterpret_cast<const uint16_t *>(m_data + position % m_capacity));
}

void LogBuffer::copyOut(unsigned long long position, void *to, unsigned length) const
{
    const unsigned offset = static_cast<unsigned>(position % m_capacity);
    const unsigned first = length < m_capacity - offset ? length : m_capacity - offset;
    std::memcpy(to, m_data + offset, first);
    std::memcpy(static_cast<uint8_t *>(to) + first, m_data, length - first);
}

void LogBuffer::copyIn(unsigned long long position, const void *from, unsigned long long length)
{
    const unsigned offset = static_cast<unsigned>(position % m_capacity);
    const unsigned long long first = length < m_capacity - offset ? length : m_capacity - offset;
    std::memcpy(m_data + offset, from, first);
    std::memcpy(m_data, static_cast<const uint8_t *>(from) + first, length - first);
}

unsigned long long LogBuffer::skipToFirstEntryAtOrAfter(unsigned long long bytes) const
{
    const Header *h = header();
    const uint64_t start = load(h->start);
    const uint64_t content = load(h->end) - start;
    unsigned long long sum = 0;
    do {
        const unsigned size = recordSizeAt(start + sum);
        if (!isSoundRecordSize(size) || sum + size > content) {
            return 0;
        }
        sum += size;
    } while (sum < bytes);
    return sum;
}

bool LogBuffer::readEntry(unsigned long long position, LogBufferEntry *entry, unsigned long long *skipped)
{
    if (skipped) {
        *skipped = 0;
    }
    ScopedLock lock(*this, LOCK_SH);
    if (!lock.isLocked() || !entry || !_isValid()) {
        return false;
    }
    const Header *h = header();
    const uint64_t start = load(h->start);
    const uint64_t end = load(h->end);
    if (position >= end) {
        return false;
    }
    if (position < start) {
        if (skipped) {
            *skipped = start - position;
        }
        position = start;
    }
    if (position % LogBufferEntry::c_padTo != 0) {
        return false;
    }
    // The size comes from a file that any process can write: check it before copying, and the
    // copied record before anyone reads its texts.
    const unsigned size = recordSizeAt(position);
    if (!isSoundRecordSize(size) || size > end - position) {
        return false;
    }
    copyOut(position, entry, size);
    return entry->getSize() == size && entry->isWellFormed();
}

bool LogBuffer::writeEntries(const LogBufferEntry *entries, unsigned count)
{
    if (!entries) {
        return count == 0;
    }
    const uint8_t *first = reinterpret_cast<const uint8_t *>(entries);
    unsigned long long total = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned size = reinterpret_cast<const LogBufferEntry *>(first + total)->getSize();
        if (!isSoundRecordSize(size)) {
            return false;
        }
        total += size;
    }

    ScopedLock lock(*this, LOCK_EX);
    if (!lock.isLocked() || !m_writable || !m_map) {
        return false;
    }
    Header *h = header();
    if (!_isValid()) {
        // Damaged by someone else: start over after the last position, so readers that were
        // before it do not read garbage.
        const uint64_t damagedEnd = load(h->end);
        uint64_t end = damagedEnd <= c_maxPosition - LogBufferEntry::c_padTo
                           ? (damagedEnd + LogBufferEntry::c_padTo - 1) & ~uint64_t(LogBufferEntry::c_padTo - 1)
                           : 0;
        store(h->firstMagic, c_firstMagic);
        store(h->secondMagic, c_secondMagic);
        store(h->start, end);
        store(h->end, end);
    }
    // A batch larger than the ring keeps its newest records only.
    while (total > m_capacity) {
        const unsigned size = reinterpret_cast<const LogBufferEntry *>(first)->getSize();
        first += size;
        total -= size;
    }
    const uint64_t end = load(h->end);
    const uint64_t content = end - load(h->start);
    if (m_capacity - content < total) {
        // Release whole records, oldest first; if their sizes are damaged, drop the content.
        unsigned long long released = skipToFirstEntryAtOrAfter(total - (m_capacity - content));
        store(h->start, released != 0 ? load(h->start) + released : end);
    }
    copyIn(end, first, total);
    store(h->end, end + total);
    return true;
}

} // namespace Tools
} // namespace Morvex
