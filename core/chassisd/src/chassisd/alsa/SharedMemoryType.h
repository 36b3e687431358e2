#pragma once

// One value shared with the audio pipeline in a System V shared-memory segment of exactly
// sizeof(T) bytes, keyed by g_str_hash of its key name (element name and suffix). Segments are
// never removed: their values outlive the process, so a restarted daemon finds them as they were.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/String.h>

#include <sys/types.h>

#include <type_traits>

namespace Morvex
{

template <typename T> class SharedMemoryType : private Tools::Uncopyable
{
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, float>,
                  "shared values are bool, int or float");

public:
    // Segment modes: written by the daemon alone (others only read), or by the pipeline too.
    static constexpr unsigned c_daemonWritable = 0644;
    static constexpr unsigned c_sharedWritable = 0666;

    // Attaches the segment, creating it with the mode and the initial value when it does not
    // exist; an existing segment keeps its value. Failing to do so ends the process.
    SharedMemoryType(const Tools::String &keyName, T initial, unsigned mode);
    // Detaches; the segment stays.
    virtual ~SharedMemoryType();

    T get() const;
    void set(T value);

    static key_t getKey(const Tools::String &keyName);

private:
    // A bool is kept as its byte: another process may store any byte there.
    using Storage = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;
    static_assert(sizeof(Storage) == sizeof(T), "segment size is sizeof(T)");

    volatile Storage *m_value = nullptr;
    bool m_attached = false;
    Storage m_fallback{};
};

extern template class SharedMemoryType<bool>;
extern template class SharedMemoryType<int>;
extern template class SharedMemoryType<float>;

} // namespace Morvex
