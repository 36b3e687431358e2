/*
 * Builds log records and checks records read from shared files. The main constructor writes the
 * header, the name and its NUL, and leaves the message empty; finish() then sets the size and
 * clears the padding. isWellFormed tests every field a reader depends on, while _assertValidity
 * checks a smaller set with GLib assertions.
 */
#include <sonaveracpp/LogBufferEntry.h>

#include <glib.h>

namespace Morvex
{
namespace Tools
{

// Gives the array storage, because memcpy and memcmp below take its address.
constexpr uint8_t LogBufferEntry::c_magicValues[3];

LogBufferEntry::LogBufferEntry(const char *name, size_t nameLength, int64_t time)
{
    if (!name) {
        nameLength = 0;
    }
    // The message offset is nameLength + 1 in a uint8_t, so 254 is the longest name that fits: 254
    // + 1 = 255.
    if (nameLength > c_maxNameLength) {
        nameLength = c_maxNameLength;
    }
    // For the name "net", the offset is 4, the text length is 4, and the size is (4 + 24) & ~7 =
    // 24.
    m_messageOffset = static_cast<uint8_t>(nameLength + 1);
    std::memcpy(m_magicValues, c_magicValues, sizeof(m_magicValues));
    m_time = time;
    if (nameLength > 0) {
        std::memcpy(m_text, name, nameLength);
    }
    m_text[nameLength] = 0;
    m_textLength = static_cast<uint16_t>(nameLength + 1);
    finish();
}

LogBufferEntry::LogBufferEntry(const String &name) : LogBufferEntry(name.data(), name.size(), g_get_real_time()) {}

LogBufferEntry::LogBufferEntry() : LogBufferEntry(nullptr, 0, 0) {}

bool LogBufferEntry::isWellFormed() const
{
    // A text length of at most 4079 keeps m_text[m_textLength] inside the 4080-byte array, and an
    // offset of at least 1 keeps m_text[m_messageOffset - 1] inside it too.
    return m_size >= sizeForTextLength(1) && m_size <= c_maxSize && m_size % c_padTo == 0 &&
           m_textLength <= c_maxTextLength && m_size == sizeForTextLength(m_textLength) && m_messageOffset >= 1 &&
           m_messageOffset <= m_textLength && std::memcmp(m_magicValues, c_magicValues, sizeof(c_magicValues)) == 0 &&
           m_text[m_messageOffset - 1] == 0 && m_text[m_textLength] == 0;
}

void LogBufferEntry::_assertValidity() const
{
    g_assert_cmpuint(reinterpret_cast<uintptr_t>(this) % c_padTo, ==, 0);
    g_assert_cmpuint(m_size, >, 0);
    g_assert_cmpuint(m_size, <=, c_maxSize);
    g_assert_cmpuint(m_size % c_padTo, ==, 0);
    for (unsigned i = 0; i < sizeof(c_magicValues); ++i) {
        g_assert_cmpuint(m_magicValues[i], ==, c_magicValues[i]);
    }
}

} // namespace Tools
} // namespace Morvex
