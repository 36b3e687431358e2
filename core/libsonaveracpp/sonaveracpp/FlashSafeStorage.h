#pragma once

// A few identity values of the device (device id, device secret, the cast service's token)
// kept outside any file system: one small JSON object stored as four checksummed copies in a
// raw flash partition.
//
// Block layout, little-endian, one copy per 32 KiB block:
//   0  magic 0x1337FEED (4)     4  format version 1 (1)     5  length L of the JSON text (2)
//   7  JSON text (L)            7 + L  MD5 of the bytes before it, 32 lower-case hex digits
//
// Copies are rewritten one at a time (erase, write, read back), so a power cut during a write
// always leaves at least one intact copy, of the old or of the new record.

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace Morvex
{
namespace Tools
{

class FlashSafeStorage
{
public:
    // Result of read() and getStatus().
    enum ReadStatus {
        ReadUnsupported = 0, // this hardware has no such store
        ReadOk = 1,          // a valid copy was read, or the partition holds no data yet
        ReadFailed = 2,      // the partition could not be read
        ReadDataLoss = 3,    // the partition holds data but no valid copy
    };

    // Result of write().
    enum WriteResult {
        WriteUnsupported = 0,
        WriteOk = 1, // written, or already stored intact
        WriteFailed = 2,
        WriteTooLarge = 4, // the record does not fit into a block
    };

    // Result of reading one block.
    enum BlockResult {
        BlockValid = 0,
        BlockNoMagic = 1,
        BlockUnsupportedVersion = 2,
        BlockUnparsable = 3,
        BlockChecksumMismatch = 4,
    };

    // Result of reading the four blocks.
    enum PartitionResult {
        PartitionEmpty = 0,       // no block carries the magic
        PartitionIntact = 1,      // four valid copies of one record
        PartitionNeedsRepair = 2, // a valid copy was taken, but not all copies are valid and equal
        PartitionDataLoss = 3,    // some block carries the magic, none is valid
    };

    static constexpr const char *c_defaultDeviceName = "/dev/mtd3";
    static constexpr size_t c_partitionSize = 0x20000;
    static constexpr size_t c_dataBlockCount = 4;
    static constexpr size_t c_dataBlockSize = c_partitionSize / c_dataBlockCount;
    static constexpr uint32_t c_magic = 0x1337FEED;
    static constexpr uint8_t c_formatVersion = 1;
    static constexpr size_t c_checksumLength = 32;
    static constexpr size_t c_headerLength = 7;
    static constexpr size_t c_maximumJsonLength = c_dataBlockSize - c_headerLength - c_checksumLength;
    static constexpr size_t c_maximumLengthField = 0xFFFF;

    // Path of the MTD device; a path below "/tmp/" makes the store usable on any hardware.
    static String c_deviceName;

    // The record in memory.
    class Data
    {
    public:
        Data();

        // Empties the JSON value, keeping its type.
        void clear();
        bool hasStringValue(const char *key) const;
        // Throws the JSON library's exceptions for a missing key, a record that is no object or
        // a value that is no string.
        String getStringValue(const char *key) const;
        void setStringValue(const char *key, const String &value);
        void clearValue(const char *key);

        String getJsonString() const;
        const String &getChecksum() const { return m_checksum; }
        static String computeChecksum(uint32_t magic, uint8_t version, uint16_t length, const String &json);
        void updateChecksum();

        bool writeToBuffer(String &image, size_t offset, size_t blockSize) const;
        BlockResult readFromBuffer(const String &image, size_t offset);

        bool operator==(const Data &other) const { return m_checksum == other.m_checksum; }
        bool operator!=(const Data &other) const { return !(*this == other); }

    private:
        nlohmann::json m_json;
        String m_checksum;
    };

    // Holds the device locked against every other process and thread, for a read-change-write
    // that nobody may come between (the first generation of the device secret). read() and
    // write() of this thread use the held device meanwhile.
    class ExclusiveAccess
    {
    public:
        ExclusiveAccess();
        ~ExclusiveAccess();
        ExclusiveAccess(const ExclusiveAccess &) = delete;
        ExclusiveAccess &operator=(const ExclusiveAccess &) = delete;

        bool isHeld() const { return m_fd >= 0; }

    private:
        std::unique_lock<std::recursive_mutex> m_lock;
        int m_fd = -1;
        int m_previousFd = -1;
    };

    // For tests: called at each step of rewriting a copy with the copy's byte offset; returning
    // true cuts the write off right there, as a power cut would.
    enum class WriteStep { Erased, Written };
    using FaultInjector = std::function<bool(size_t offset, WriteStep step)>;
    static void setFaultInjector(FaultInjector injector);

    FlashSafeStorage();

    ReadStatus getStatus() const { return m_status; }
    // Outcome of the rewrite of broken copies made by the last read(); WriteOk when none was
    // needed.
    WriteResult getRepairResult() const { return m_repairResult; }

    bool hasDeviceId() const;
    bool hasDeviceSecret() const;
    bool hasGc4aAuthToken() const;
    String getDeviceId() const;
    String getDeviceSecret() const;
    String getGc4aAuthToken() const;
    void setDeviceId(const String &value);
    void setDeviceSecret(const String &value);
    void setGc4aAuthToken(const String &value);
    void clearDeviceId();
    void clearDeviceSecret();
    void clearGc4aAuthToken();

    ReadStatus read();
    WriteResult write() const;

    // Seconds since 1970 of the device's last modification, 0 when unknown.
    time_t getLastModificationTime() const;

    // The four copies of data, written into image (one per quarter).
    static bool writeDataBlocksToPartitionBuffer(const Data &data, String &image);
    static PartitionResult tryToReadDataBlockFromPartitionBuffer(const String &image, Data &data);

    // How much of the partition is erased and rewritten at a time: one copy when the erase block
    // divides a copy's block, whole erase blocks when they hold whole copies, else everything at
    // once (then a cut-off write may lose every copy, which the caller warns about).
    static size_t getRewriteRegionSize(size_t eraseSize, size_t imageSize);

private:
    Data m_data;
    ReadStatus m_status = ReadUnsupported;
    WriteResult m_repairResult = WriteOk;
};

} // namespace Tools
} // namespace Morvex
