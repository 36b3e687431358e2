/*
 * Keeps one small JSON record on a flash partition as several identical copies, each made of a
 * header, the JSON text and an MD5 checksum. read() loads the whole partition, takes the last
 * intact copy or else the first intact one, and rewrites the partition when copies are broken or
 * differ. write() re-reads the partition under an exclusive lock, skips identical data and
 * otherwise rewrites it region by region, reading each region back to verify it. Device serialises
 * access through a process-wide recursive mutex plus a flock on the device file, and reuses the
 * descriptor of an ExclusiveAccess held by the same thread.
 */
#include <sonaveracpp/FlashSafeStorage.h>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <sonavera/tools/tools_io_private.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvex
{

// Keys of the JSON record; the has/get/set/clear accessors below only pass them through to Data.
constexpr const char *c_deviceId = "deviceId";
constexpr const char *c_deviceSecret = "deviceSecret";
constexpr const char *c_gc4aAuthToken = "gc4aAuthToken";

namespace Tools
{

// The path used by every open, stat and lock; supportedOnHardware accepts a path under /tmp/ even
// when the hardware lacks the feature.
String FlashSafeStorage::c_deviceName = FlashSafeStorage::c_defaultDeviceName;

namespace
{

// Serialises the device accesses of this process; recursive so that an ExclusiveAccess can be
// held around read() and write().
std::recursive_mutex g_mutex;
// The device descriptor of an ExclusiveAccess held by this thread, -1 when none.
thread_local int t_heldFd = -1;

// A function-local static, so the injector exists before its first use; setFaultInjector replaces
// it under g_mutex.
FlashSafeStorage::FaultInjector &faultInjector()
{
    static FlashSafeStorage::FaultInjector s_injector;
    return s_injector;
}

// True only when an injector is set and it asks to stop at this region and step; writePartition
// then returns false, as it does when the device fails.
bool injectFault(size_t offset, FlashSafeStorage::WriteStep step)
{
    auto &injector = faultInjector();
    return injector && injector(offset, step);
}

const char *errorText(int error)
{
    return g_strerror(error);
}

bool supportedOnHardware()
{
    return Hardware::hasFlashSafeStorage() || g_str_has_prefix(FlashSafeStorage::c_deviceName.c_str(), "/tmp/");
}

// Inside the GLib test framework the device is a plain file of the partition's size: no MTD
// requests, and erasing writes 0xFF.
bool plainFileMode()
{
    return g_test_config_vars->test_initialized;
}

// Writes the lowest bytes of value, least significant first. For example, value 0x0102 with bytes
// 2 puts 0x02 at offset and 0x01 at offset+1. The image must already reach offset+bytes.
void putLittleEndian(String &image, size_t offset, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Inverse of putLittleEndian. The unsigned char cast keeps bytes above 0x7F from sign-extending
// into the higher bits.
uint64_t getLittleEndian(const String &image, size_t offset, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= uint64_t(static_cast<unsigned char>(image[offset + i])) << (8 * i);
    return value;
}

// Reads until length bytes are in and retries on EINTR. End of file stops early and still returns
// true, so callers compare got with length themselves.
bool readFully(int fd, char *buffer, size_t length, off_t offset, ssize_t &got)
{
    got = 0;
    while (static_cast<size_t>(got) < length) {
        ssize_t n = pread(fd, buffer + got, length - got, offset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += n;
    }
    return true;
}

bool writeFully(int fd, const char *buffer, size_t length, off_t offset, ssize_t &wrote)
{
    // Cleared first, so any errno seen afterwards was set during this write; callers still compare
    // wrote with length.
    errno = 0;
    wrote = static_cast<ssize_t>(_tools_write_all(fd, buffer, length, offset));
    return static_cast<size_t>(wrote) == length || errno == 0;
}

// Opens the device, creating it in plain-file mode when it is missing (mode 0600, never
// through a symbolic link). A plain file created here is filled as an erased partition.
int openDevice(bool forWriting)
{
    const char *path = FlashSafeStorage::c_deviceName.c_str();
    const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW;
    // Repeats only after O_EXCL finds the file already created; the plain open is then tried
    // again.
    for (;;) {
        int fd = open(path, flags);
        // Every outcome other than a missing file that may be created here is returned as is,
        // errors included with errno set.
        if (fd >= 0 || errno != ENOENT || !forWriting || !plainFileMode())
            return fd;
        fd = open(path, flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // Another process created it meanwhile: open that one.
    }
}

// A plain file that is still empty counts as an erased partition.
bool fillEmptyPlainFile(int fd)
{
    if (!plainFileMode())
        return true;
    struct stat info;
    // A failing fstat and a non-empty file both leave the file as it is.
    if (fstat(fd, &info) != 0 || info.st_size != 0)
        return true;
    // The whole partition size filled with 0xFF and flushed before any copy is written over it.
    const String erased(FlashSafeStorage::c_partitionSize, '\xFF');
    ssize_t wrote;
    return writeFully(fd, erased.data(), erased.size(), 0, wrote) && static_cast<size_t>(wrote) == erased.size() &&
           fdatasync(fd) == 0;
}

// The device, opened and locked for one operation, or the one an ExclusiveAccess of this
// thread holds. The process mutex is always taken before the file lock.
class Device
{
public:
    explicit Device(bool forWriting) : m_forWriting(forWriting) {}
    ~Device()
    {
        // Only a descriptor this Device opened is unlocked and closed; a borrowed ExclusiveAccess
        // descriptor stays with its owner.
        if (m_owned && m_fd >= 0) {
            flock(m_fd, LOCK_UN);
            close(m_fd);
        }
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    bool open()
    {
        const char *path = FlashSafeStorage::c_deviceName.c_str();
        // Taken before any flock and held for the Device's whole life, so threads of this process
        // queue on the mutex rather than on the file lock.
        m_lock = std::unique_lock<std::recursive_mutex>(g_mutex);
        // This thread holds an ExclusiveAccess, so its descriptor is used; it is already locked
        // exclusively, whatever m_forWriting asks.
        if (t_heldFd >= 0) {
            m_fd = t_heldFd;
            return true;
        }
        m_fd = openDevice(m_forWriting);
        if (m_fd < 0) {
            trace(Tracer::Warning, "FlashSafeStorage: unable to open", path,
                  m_forWriting ? "for writing - error:" : "for reading - error:", errorText(errno));
            return false;
        }
        // Owned from here on, so every early return below still unlocks and closes the descriptor
        // in the destructor.
        m_owned = true;
        // Readers share the lock; writers exclude everyone, readers in other processes included.
        if (_tools_flock(m_fd, m_forWriting ? LOCK_EX : LOCK_SH) != 0) {
            trace(Tracer::Warning,
                  m_forWriting ? "FlashSafeStorage: unable to put exclusive lock on"
                               : "FlashSafeStorage: unable to put shared lock on",
                  path, "- error:", errorText(errno));
            return false;
        }
        // Only writers fill an empty plain file; a reader of an empty file fails later in
        // readPartition on the short read.
        if (m_forWriting && !fillEmptyPlainFile(m_fd)) {
            trace(Tracer::Warning, "FlashSafeStorage: unable to write to", path, "- error:", errorText(errno));
            return false;
        }
        return true;
    }

    int fd() const { return m_fd; }

private:
    bool m_forWriting;
    bool m_owned = false;
    int m_fd = -1;
    std::unique_lock<std::recursive_mutex> m_lock;
};

// The size of one erase step: the MTD erase block, or one copy in plain-file mode. 0 when the
// partition is unusable (the warning is written).
bool checkPartition(int fd, size_t imageLength, size_t &eraseSize)
{
    eraseSize = FlashSafeStorage::c_dataBlockSize;
    if (plainFileMode())
        return true;
    mtd_info_t info;
    if (ioctl(fd, MEMGETINFO, &info) != 0) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to get MTD information - error:", errorText(errno));
        return false;
    }
    // A partition of another size would misplace every copy, so it is refused for reading and for
    // writing alike.
    if (info.size != imageLength) {
        trace(Tracer::Warning, "FlashSafeStorage: given data size", static_cast<unsigned long long>(imageLength),
              "does not match MTD partition size", static_cast<unsigned long long>(info.size));
        return false;
    }
    // The MTD erase block, which getRewriteRegionSize turns into the unit that writePartition
    // erases at one time.
    eraseSize = info.erasesize;
    return true;
}

bool readPartition(int fd, String &image)
{
    const char *path = FlashSafeStorage::c_deviceName.c_str();
    size_t eraseSize;
    if (!checkPartition(fd, image.size(), eraseSize))
        return false;
    ssize_t got;
    // Reads straight into the string's buffer, which the caller has sized to c_partitionSize.
    if (!readFully(fd, &image[0], image.size(), 0, got)) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to read from", path, "- error:", errorText(errno));
        return false;
    }
    // A short read is a failure, because the offset of every copy assumes the full image.
    if (static_cast<size_t>(got) != image.size()) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to read", static_cast<unsigned long long>(image.size()),
              "bytes from", path, "- got only", static_cast<long long>(got), "bytes.");
        return false;
    }
    return true;
}

bool eraseRegion(int fd, size_t offset, size_t length)
{
    // A plain file is erased by writing 0xFF over the region and flushing it.
    if (plainFileMode()) {
        const String erased(length, '\xFF');
        ssize_t wrote;
        if (!writeFully(fd, erased.data(), length, offset, wrote) || static_cast<size_t>(wrote) != length ||
            fdatasync(fd) != 0) {
            trace(Tracer::Warning, "FlashSafeStorage: unable to erase MTD block - error:", errorText(errno));
            return false;
        }
        return true;
    }
    erase_info_t erase;
    // Offset and length are multiples of the erase block in all three cases of
    // getRewriteRegionSize, as MEMERASE requires.
    erase.start = static_cast<uint32_t>(offset);
    erase.length = static_cast<uint32_t>(length);
    if (ioctl(fd, MEMERASE, &erase) != 0) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to erase MTD block - error:", errorText(errno));
        return false;
    }
    return true;
}

// Brings the partition to the content of image, one erase region after another: each region
// is erased, written and read back before the next one is touched, so the copies in the other
// regions stay intact whenever the write stops. Regions whose content (when current is given)
// already matches are left alone.
bool writePartition(int fd, const String &image, const String *current)
{
    const char *path = FlashSafeStorage::c_deviceName.c_str();
    size_t eraseSize;
    if (!checkPartition(fd, image.size(), eraseSize))
        return false;

    const size_t regionSize = FlashSafeStorage::getRewriteRegionSize(eraseSize, image.size());
    // A single region means one erase wipes every copy at once, so a write cut off there can lose
    // the record.
    if (regionSize >= image.size())
        trace(Tracer::Warning, "FlashSafeStorage: erase block size", static_cast<unsigned long long>(eraseSize), "of",
              path, "does not allow to rewrite the copies one at a time");

    for (size_t offset = 0; offset < image.size(); offset += regionSize) {
        // Regions already equal to the target are skipped, which saves flash wear and leaves their
        // copies untouched.
        if (current && current->compare(offset, regionSize, image, offset, regionSize) == 0)
            continue;
        // Each step must succeed before the next region is erased; any failure returns at once,
        // and later regions keep their old copies.
        if (!eraseRegion(fd, offset, regionSize))
            return false;
        // Lets tests stop with the region erased but not yet written.
        if (injectFault(offset, FlashSafeStorage::WriteStep::Erased))
            return false;
        ssize_t wrote;
        if (!writeFully(fd, image.data() + offset, regionSize, offset, wrote)) {
            trace(Tracer::Warning, "FlashSafeStorage: unable to write to", path, "- error:", errorText(errno));
            return false;
        }
        if (static_cast<size_t>(wrote) != regionSize) {
            trace(Tracer::Warning, "FlashSafeStorage: unable to write", static_cast<unsigned long long>(regionSize),
                  "bytes to", path, "- wrote only", static_cast<long long>(wrote), "bytes.");
            return false;
        }
        if (plainFileMode() && fdatasync(fd) != 0) {
            trace(Tracer::Warning, "FlashSafeStorage: unable to write to", path, "- error:", errorText(errno));
            return false;
        }
        if (injectFault(offset, FlashSafeStorage::WriteStep::Written))
            return false;
        // Reading back catches a write that did not land before the next region is erased.
        String readBack(regionSize, '\0');
        ssize_t got;
        if (!readFully(fd, &readBack[0], regionSize, offset, got) || static_cast<size_t>(got) != regionSize ||
            readBack.compare(0, regionSize, image, offset, regionSize) != 0) {
            trace(Tracer::Warning, "FlashSafeStorage: verification of", path, "at offset",
                  static_cast<unsigned long long>(offset), "failed");
            return false;
        }
    }

    // The device's modification time tells when the record was last written.
    if (futimens(fd, nullptr) != 0) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to set modification time of", path,
              "- error:", errorText(errno));
        return false;
    }
    return true;
}

} // namespace

// Picks the erase unit for writePartition. With 64 KiB copies, a 16 KiB erase block gives 64 KiB
// regions of one copy each. A 128 KiB erase block that divides the image gives 128 KiB regions of
// two copies. A 96 KiB erase block fits neither rule and gives the whole image. A zero erase size
// or a zero block size also gives the whole image.
size_t FlashSafeStorage::getRewriteRegionSize(size_t eraseSize, size_t imageSize)
{
    const size_t blockSize = imageSize / c_dataBlockCount;
    if (eraseSize != 0 && blockSize != 0 && blockSize % eraseSize == 0) {
        return blockSize;
    }
    if (eraseSize != 0 && blockSize != 0 && eraseSize % blockSize == 0 && imageSize % eraseSize == 0) {
        return eraseSize;
    }
    return imageSize;
}

// ---- Data ----

FlashSafeStorage::Data::Data()
{
    // Every mutator recomputes the checksum, so writeToBuffer can copy m_checksum without
    // computing it again.
    updateChecksum();
}

void FlashSafeStorage::Data::clear()
{
    m_json.clear();
    updateChecksum();
}

bool FlashSafeStorage::Data::hasStringValue(const char *key) const
{
    // True for a key of any JSON type, not only a string; getStringValue then throws for a value
    // that is not a string.
    return m_json.is_object() && m_json.contains(key);
}

String FlashSafeStorage::Data::getStringValue(const char *key) const
{
    // Throws nlohmann exceptions when the key is missing, when m_json is not an object or when the
    // value is not a string.
    return String(m_json.at(key).get<std::string>());
}

void FlashSafeStorage::Data::setStringValue(const char *key, const String &value)
{
    // operator[] turns a null m_json into an object first, so the first set on a fresh Data works.
    m_json[key] = static_cast<const std::string &>(value);
    updateChecksum();
}

void FlashSafeStorage::Data::clearValue(const char *key)
{
    // Removing an absent key changes nothing but still recomputes the checksum.
    m_json.erase(key);
    updateChecksum();
}

// Compact output, and nlohmann::json keeps object keys sorted, so equal content always gives the
// same text and the same checksum.
String FlashSafeStorage::Data::getJsonString() const
{
    // Invalid UTF-8 in a value is replaced rather than thrown about.
    return String(m_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The MD5 covers a header with magic, version and length in little-endian, followed by the JSON
// text. The hex string GLib returns is what gets stored after the text.
String FlashSafeStorage::Data::computeChecksum(uint32_t magic, uint8_t version, uint16_t length, const String &json)
{
    String header(c_headerLength, '\0');
    putLittleEndian(header, 0, magic, 4);
    putLittleEndian(header, 4, version, 1);
    putLittleEndian(header, 5, length, 2);
    GChecksum *checksum = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(header.data()), header.size());
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(json.data()), json.size());
    // Copied before g_checksum_free, because the checksum object owns the returned string.
    String result(g_checksum_get_string(checksum));
    g_checksum_free(checksum);
    return result;
}

void FlashSafeStorage::Data::updateChecksum()
{
    const String json = getJsonString();
    // The length is cast to 16 bits as in the stored header, so the result matches what
    // readFromBuffer recomputes from the length field.
    m_checksum = computeChecksum(c_magic, c_formatVersion, static_cast<uint16_t>(json.size()), json);
}

bool FlashSafeStorage::Data::writeToBuffer(String &image, size_t offset, size_t blockSize) const
{
    // The text is regenerated from m_json, and the checksum comes from the last updateChecksum;
    // every mutator calls that, so the two agree.
    const String json = getJsonString();
    // The length field has 16 bits: a longer text would be stored with a wrapped length.
    if (json.size() > c_maximumLengthField || json.size() + c_headerLength + c_checksumLength > blockSize ||
        offset + blockSize > image.size()) {
        // Any one of the three limits fails the whole write: writeDataBlocksToPartitionBuffer
        // stops at the first failing block and write() reports WriteTooLarge.
        trace(Tracer::Error, "FlashSafeStorage: size of data exceeds data block size!");
        return false;
    }
    putLittleEndian(image, offset, c_magic, 4);
    putLittleEndian(image, offset + 4, c_formatVersion, 1);
    putLittleEndian(image, offset + 5, json.size(), 2);
    // json.size() bytes are replaced by a text of that same size, so the image keeps its length.
    // Bytes after the checksum keep what the buffer held: 0xFF in write(), the current content in
    // a repair.
    image.replace(offset + c_headerLength, json.size(), json);
    image.replace(offset + c_headerLength + json.size(), c_checksumLength, m_checksum);
    return true;
}

FlashSafeStorage::BlockResult FlashSafeStorage::Data::readFromBuffer(const String &image, size_t offset)
{
    // Unlike the other failures, a missing magic is not traced.
    if (offset + c_headerLength > image.size() || getLittleEndian(image, offset, 4) != c_magic)
        return BlockNoMagic;
    const unsigned version = static_cast<unsigned>(getLittleEndian(image, offset + 4, 1));
    if (version != c_formatVersion) {
        trace(Tracer::Warning, "FlashSafeStorage: found unsupported format version", version);
        return BlockUnsupportedVersion;
    }
    // The length comes from flash: no writer makes a block longer than its quarter, and a
    // damaged length must not lead the reader past it.
    const size_t length = static_cast<size_t>(getLittleEndian(image, offset + 5, 2));
    if (length > c_maximumJsonLength || offset + c_headerLength + length + c_checksumLength > image.size()) {
        trace(Tracer::Warning, "FlashSafeStorage: length", static_cast<unsigned long long>(length),
              "of data block at offset", static_cast<unsigned long long>(offset),
              "exceeds the block - this data block will be ignored");
        // Reported as a checksum mismatch; the caller treats every non-valid result alike and
        // finds the magic on its own.
        return BlockChecksumMismatch;
    }
    const String json = image.substr(offset + c_headerLength, length);
    m_checksum = image.substr(offset + c_headerLength + length, c_checksumLength);
    const String computed = computeChecksum(c_magic, c_formatVersion, static_cast<uint16_t>(length), json);
    // The checksum covers the header fields as well as the text, so a damaged length and a damaged
    // text both fail here.
    if (computed != m_checksum) {
        trace(Tracer::Warning, "FlashSafeStorage: checksum of data block at offset",
              static_cast<unsigned long long>(offset), "is", m_checksum, "but should be", computed,
              "- this data block will be ignored");
        return BlockChecksumMismatch;
    }
    // Parse errors are caught, so one bad copy never stops the reading of the others.
    try {
        m_json = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception &error) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to parse json", json, "error:", error.what());
        return BlockUnparsable;
    } catch (...) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to parse json", json);
        return BlockUnparsable;
    }
    return BlockValid;
}

// ---- ExclusiveAccess ----

FlashSafeStorage::ExclusiveAccess::ExclusiveAccess() : m_lock(g_mutex)
{
    // Saved so that a nested ExclusiveAccess on the same thread restores the outer descriptor; a
    // nested one never opens the device itself.
    m_previousFd = t_heldFd;
    // On unsupported hardware and on every failure below, t_heldFd stays as it was, so later
    // Devices open the device themselves.
    if (t_heldFd >= 0 || !supportedOnHardware())
        return;
    int fd = openDevice(true);
    if (fd < 0) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to open", c_deviceName,
              "for writing - error:", errorText(errno));
        return;
    }
    // Unlike Device, this closes the descriptor here, because the destructor only closes it once
    // m_fd is set.
    if (_tools_flock(fd, LOCK_EX) != 0 || !fillEmptyPlainFile(fd)) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to put exclusive lock on", c_deviceName,
              "- error:", errorText(errno));
        close(fd);
        return;
    }
    m_fd = fd;
    // From here on, every Device of this thread reuses fd instead of opening and locking the
    // device again.
    t_heldFd = fd;
}

FlashSafeStorage::ExclusiveAccess::~ExclusiveAccess()
{
    if (m_fd >= 0) {
        // Back to -1, since only an access that found no held descriptor owns one.
        t_heldFd = m_previousFd;
        flock(m_fd, LOCK_UN);
        close(m_fd);
    }
}

// ---- FlashSafeStorage ----

void FlashSafeStorage::setFaultInjector(FaultInjector injector)
{
    // Locked so the injector is never replaced while a write in progress is calling it under the
    // same mutex.
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    faultInjector() = std::move(injector);
}

FlashSafeStorage::FlashSafeStorage()
{
    // A failed read leaves m_data in its default state and is reported only through m_status.
    m_status = read();
}

bool FlashSafeStorage::hasDeviceId() const
{
    return m_data.hasStringValue(c_deviceId);
}
bool FlashSafeStorage::hasDeviceSecret() const
{
    return m_data.hasStringValue(c_deviceSecret);
}
bool FlashSafeStorage::hasGc4aAuthToken() const
{
    return m_data.hasStringValue(c_gc4aAuthToken);
}
String FlashSafeStorage::getDeviceId() const
{
    return m_data.getStringValue(c_deviceId);
}
String FlashSafeStorage::getDeviceSecret() const
{
    return m_data.getStringValue(c_deviceSecret);
}
String FlashSafeStorage::getGc4aAuthToken() const
{
    return m_data.getStringValue(c_gc4aAuthToken);
}
void FlashSafeStorage::setDeviceId(const String &value)
{
    // Setters change only the record in memory; nothing reaches flash until write().
    m_data.setStringValue(c_deviceId, value);
}
void FlashSafeStorage::setDeviceSecret(const String &value)
{
    m_data.setStringValue(c_deviceSecret, value);
}
void FlashSafeStorage::setGc4aAuthToken(const String &value)
{
    m_data.setStringValue(c_gc4aAuthToken, value);
}
void FlashSafeStorage::clearDeviceId()
{
    m_data.clearValue(c_deviceId);
}
void FlashSafeStorage::clearDeviceSecret()
{
    m_data.clearValue(c_deviceSecret);
}
void FlashSafeStorage::clearGc4aAuthToken()
{
    m_data.clearValue(c_gc4aAuthToken);
}

bool FlashSafeStorage::writeDataBlocksToPartitionBuffer(const Data &data, String &image)
{
    // Each copy gets an equal slice; when the size does not divide evenly, the leftover bytes stay
    // as the buffer had them.
    const size_t blockSize = image.size() / c_dataBlockCount;
    for (size_t block = 0; block < c_dataBlockCount; ++block) {
        // All copies hold the same record, so the first copy that does not fit means none would
        // fit.
        if (!data.writeToBuffer(image, block * blockSize, blockSize))
            return false;
    }
    return true;
}

FlashSafeStorage::PartitionResult FlashSafeStorage::tryToReadDataBlockFromPartitionBuffer(const String &image,
                                                                                          Data &data)
{
    // A block too small for the smallest copy holds none, whatever its bytes: nothing is read
    // beyond it, nor beyond the image.
    const size_t blockSize = image.size() / c_dataBlockCount;
    const bool blocksCanHoldCopies = blockSize >= c_headerLength + c_checksumLength;
    bool anyMagic = false;
    BlockResult results[c_dataBlockCount];
    // Each slot takes its own snapshot of data, because data is cleared and refilled for every
    // block.
    Data copies[c_dataBlockCount];
    for (size_t block = 0; block < c_dataBlockCount; ++block) {
        // Cleared each round, so a failed read does not leave the previous block's record in this
        // block's snapshot.
        data.clear();
        if (blocksCanHoldCopies) {
            // The magic is tracked apart from the results: a block with the magic but a broken
            // checksum still means the partition is not empty.
            anyMagic = anyMagic || getLittleEndian(image, block * blockSize, 4) == c_magic;
            results[block] = data.readFromBuffer(image, block * blockSize);
        } else {
            results[block] = BlockNoMagic;
        }
        copies[block] = data;
    }
    // No block has the magic, so the partition counts as never written rather than lost, and
    // read() reports ReadOk with an empty record.
    if (!anyMagic) {
        data.clear();
        trace(Tracer::Info, "FlashSafeStorage:", c_deviceName, "does not seem to contain any data yet");
        return PartitionEmpty;
    }

    // The last copy wins when it is intact, otherwise the first intact one. Intact copies that
    // differ (a write cut off between two copies) count as a repair case too, so that all
    // copies are brought back to the record taken.
    const size_t last = c_dataBlockCount - 1;
    // For example, blocks that read valid, broken, valid take the last copy and need repair;
    // blocks that read valid, valid, broken take the first copy, also with repair.
    if (results[last] == BlockValid) {
        data = copies[last];
        for (size_t block = 0; block < last; ++block) {
            if (results[block] != BlockValid || copies[block] != copies[last])
                return PartitionNeedsRepair;
        }
        return PartitionIntact;
    }
    for (size_t block = 0; block < last; ++block) {
        if (results[block] == BlockValid) {
            data = copies[block];
            return PartitionNeedsRepair;
        }
    }
    // The magic was found but no block is intact. The record is cleared, and read() reports data
    // loss without rewriting anything.
    data.clear();
    trace(Tracer::Error, "FlashSafeStorage: none of the", static_cast<unsigned long long>(c_dataBlockCount),
          "redundant data blocks in", c_deviceName, "could be read - complete data loss!");
    return PartitionDataLoss;
}

FlashSafeStorage::ReadStatus FlashSafeStorage::read()
{
    // Reset on every read; it changes only when a repair below is attempted and fails.
    m_repairResult = WriteOk;
    if (!supportedOnHardware()) {
        trace(Tracer::Error, "attempt to use Tools::FlashSafeStorage on unsupported hardware");
        return ReadUnsupported;
    }
    String image(c_partitionSize, '\0');
    {
        // The shared lock is released at the end of this block, before the repair opens the device
        // for writing, since flock on a second descriptor would wait on this shared lock.
        Device device(false);
        if (!device.open() || !readPartition(device.fd(), image))
            return ReadFailed;
    }
    m_data.clear();
    const PartitionResult result = tryToReadDataBlockFromPartitionBuffer(image, m_data);
    if (result == PartitionDataLoss)
        return ReadDataLoss;
    // Empty and intact partitions both count as a successful read with nothing to repair.
    if (result != PartitionNeedsRepair) {
        trace(Tracer::Info, "FlashSafeStorage: successfully read data from", c_deviceName);
        return ReadOk;
    }

    trace(Tracer::Warning, "FlashSafeStorage: successfully read data from", c_deviceName,
          "but rewriting partition due to one or more broken data blocks");
    // The repair needs the exclusive lock; whoever wrote in between has the newer word, so the
    // partition is read again under that lock before anything is rewritten.
    Device device(true);
    String current(c_partitionSize, '\0');
    if (!device.open() || !readPartition(device.fd(), current)) {
        m_repairResult = WriteFailed;
        trace(Tracer::Warning, "FlashSafeStorage: repair of", c_deviceName, "failed");
        // Still ReadOk, because m_data already holds a valid record; only m_repairResult shows the
        // failure.
        return ReadOk;
    }
    Data fresh;
    const PartitionResult again = tryToReadDataBlockFromPartitionBuffer(current, fresh);
    // The partition may have been rewritten meanwhile, so a freshly read record replaces the
    // earlier one. On data loss the earlier record is kept and written back.
    if (again != PartitionDataLoss)
        m_data = fresh;
    if (again == PartitionEmpty || again == PartitionIntact)
        return ReadOk;
    // Starting from the current image keeps the bytes outside the copies as they are and lets
    // writePartition skip regions that already match.
    String repaired = current;
    if (!writeDataBlocksToPartitionBuffer(m_data, repaired)) {
        m_repairResult = WriteTooLarge;
    } else if (!writePartition(device.fd(), repaired, &current)) {
        m_repairResult = WriteFailed;
    }
    if (m_repairResult != WriteOk)
        trace(Tracer::Warning, "FlashSafeStorage: repair of", c_deviceName, "failed");
    return ReadOk;
}

FlashSafeStorage::WriteResult FlashSafeStorage::write() const
{
    if (!supportedOnHardware()) {
        trace(Tracer::Error, "attempt to use Tools::FlashSafeStorage on unsupported hardware");
        return WriteUnsupported;
    }
    // One exclusive lock over the comparison and the write, so that nobody writes in between.
    Device device(true);
    if (!device.open())
        return WriteFailed;
    String current(c_partitionSize, '\0');
    if (!readPartition(device.fd(), current))
        return WriteFailed;
    Data stored;
    // Skipped only when the partition is fully intact and its record equals ours; any broken copy
    // forces a rewrite of the regions that differ.
    if (tryToReadDataBlockFromPartitionBuffer(current, stored) == PartitionIntact && stored == m_data) {
        trace(Tracer::Info, "FlashSafeStorage: skipped writing of identical data");
        return WriteOk;
    }
    // Starts as 0xFF, so the bytes outside the copies match what an erased region holds.
    String image(c_partitionSize, '\xFF');
    if (!writeDataBlocksToPartitionBuffer(m_data, image))
        return WriteTooLarge;
    if (!writePartition(device.fd(), image, &current))
        return WriteFailed;
    trace(Tracer::Info, "FlashSafeStorage: successfully wrote data to", c_deviceName);
    return WriteOk;
}

time_t FlashSafeStorage::getLastModificationTime() const
{
    struct stat info;
    // Uses stat on the path, so no lock is taken. futimens in writePartition runs only when a
    // write actually went through, so this is the time of the last real write; 0 on failure.
    if (stat(c_deviceName.c_str(), &info) != 0) {
        trace(Tracer::Warning, "FlashSafeStorage: unable to get modification time of", c_deviceName,
              "- error:", errorText(errno));
        return 0;
    }
    return info.st_mtime;
}

} // namespace Tools
} // namespace Morvex
