#pragma once

// One record of a log ring file. The layout is shared by every process that maps the files, so
// it is fixed byte for byte (little-endian):
//   0  uint16 size of the record, a multiple of 8, 24..4096
//   2  uint16 text length: name, its NUL and the message (without the final NUL), at most 4079
//   4  uint8  offset of the message within the text (name length + 1)
//   5  3 bytes magic A1 28 F7
//   8  int64  wall-clock time in microseconds
//  16  text: name NUL message NUL, then padding up to the size

#include <sonaveracpp/String.h>

#include <cstdint>
#include <cstring>
#include <sstream>

namespace Morvex
{
namespace Tools
{

class alignas(8) LogBufferEntry
{
public:
    static constexpr unsigned c_maxSize = 4096;
    static constexpr unsigned c_padTo = 8;
    static constexpr unsigned c_headerSize = 16;
    static constexpr unsigned c_maxTextLength = c_maxSize - c_headerSize - 1;
    static constexpr unsigned c_maxNameLength = 254;
    static constexpr uint8_t c_magicValues[3] = {0xA1, 0x28, 0xF7};

    // Time now, the name (cut to 254 bytes) and an empty message.
    explicit LogBufferEntry(const String &name);
    LogBufferEntry(const char *name, size_t nameLength, int64_t time);
    // An empty record, to be filled by a reader.
    LogBufferEntry();

    LogBufferEntry(const LogBufferEntry &other) { std::memcpy(this, &other, other.getSize()); }
    LogBufferEntry &operator=(const LogBufferEntry &other)
    {
        if (this != &other) {
            std::memcpy(this, &other, other.getSize());
        }
        return *this;
    }

    // Appends up to length bytes to the message, as many as fit; null adds nothing.
    void add(const char *text, unsigned length)
    {
        if (!text) {
            return;
        }
        unsigned room = c_maxTextLength - m_textLength;
        unsigned n = length < room ? length : room;
        std::memcpy(m_text + m_textLength, text, n);
        m_textLength = static_cast<uint16_t>(m_textLength + n);
        finish();
    }
    void add(const char *text)
    {
        if (text) {
            add(text, static_cast<unsigned>(strnlen(text, c_maxTextLength + 1)));
        }
    }
    void add(const std::string &text)
    {
        add(text.data(), static_cast<unsigned>(text.size() < c_maxTextLength ? text.size() : c_maxTextLength));
    }
    void add(const String &text) { add(static_cast<const std::string &>(text)); }
    void add(std::nullptr_t) {}
    template <typename T> void add(const T &value)
    {
        std::ostringstream stream;
        stream << value;
        add(stream.str());
    }

    // Free room for direct formatting: the text bytes still allowed (terminating NUL not counted),
    // where they start, and how to take n of them into the message.
    unsigned getRoom() const { return c_maxTextLength - m_textLength; }
    char *getEnd() { return m_text + m_textLength; }
    void commit(unsigned n)
    {
        unsigned room = getRoom();
        m_textLength = static_cast<uint16_t>(m_textLength + (n < room ? n : room));
        finish();
    }

    unsigned getSize() const { return m_size; }
    unsigned getTextLength() const { return m_textLength; }
    int64_t getTime() const { return m_time; }
    const char *getName() const { return m_text; }
    const char *getMessage() const { return m_text + m_messageOffset; }
    unsigned getMessageLength() const { return m_textLength - m_messageOffset; }

    // Whether the bytes form a record as a writer makes it: usable on data that came from a
    // shared file, before any of its texts are read.
    bool isWellFormed() const;

    // The invariants as GLib assertions.
    void _assertValidity() const;

    static unsigned sizeForTextLength(unsigned textLength) { return (textLength + 24) & ~(c_padTo - 1); }

private:
    // Terminates the text, sets the size and clears the padding, so no stale stack bytes reach
    // the world-readable files.
    void finish()
    {
        m_text[m_textLength] = 0;
        m_size = static_cast<uint16_t>(sizeForTextLength(m_textLength));
        std::memset(m_text + m_textLength + 1, 0, m_size - c_headerSize - m_textLength - 1);
    }

    uint16_t m_size;
    uint16_t m_textLength;
    uint8_t m_messageOffset;
    uint8_t m_magicValues[3];
    int64_t m_time;
    char m_text[c_maxSize - c_headerSize];
};

static_assert(sizeof(LogBufferEntry) == LogBufferEntry::c_maxSize, "a record is at most 4096 bytes");

} // namespace Tools
} // namespace Morvex
