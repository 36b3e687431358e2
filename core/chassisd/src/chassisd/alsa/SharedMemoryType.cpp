/*
 * Attaches one System V segment per value, trying an existing segment before creating one, so the
 * initial value is written only into a new segment. get and set go through a volatile pointer, and
 * a bool is kept as a single byte.
 */
#include "alsa/SharedMemoryType.h"

#include <sonaveracpp/Tracer.h>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace Morvex
{

using Tools::String;
using Tools::Tracer;

template <typename T> SharedMemoryType<T>::SharedMemoryType(const String &keyName, T initial, unsigned mode)
{
    const key_t key = getKey(keyName);
    const int permissions = static_cast<int>(mode & 0777);
    // Without IPC_CREAT this call fails when no segment has the key, and that failure is what
    // marks the segment as new.
    int id = shmget(key, sizeof(T), permissions);
    const bool created = id < 0;
    if (created) {
        id = shmget(key, sizeof(T), permissions | IPC_CREAT);
        if (id < 0) {
            Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                               "Could not create shared memory segment for SharedMemoryType");
        }
    }
    // A failed shmget takes the same path as a failed shmat, whose error value is (void *)-1.
    void *address = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "Could not attach shared memory segment for SharedMemoryType");
        // Only where a test took the fatal log over: the value then lives here.
        m_value = &m_fallback;
    } else {
        m_value = static_cast<volatile Storage *>(address);
        m_attached = true;
    }
    if (created) {
        set(initial);
    }
}

template <typename T> SharedMemoryType<T>::~SharedMemoryType()
{
    if (m_attached) {
        shmdt(const_cast<Storage *>(m_value));
    }
}

template <typename T> T SharedMemoryType<T>::get() const
{
    if constexpr (std::is_same_v<T, bool>) {
        // Any nonzero byte written by another process reads as true.
        return *m_value != 0;
    } else {
        return *m_value;
    }
}

template <typename T> void SharedMemoryType<T>::set(T value)
{
    if constexpr (std::is_same_v<T, bool>) {
        *m_value = value ? 1 : 0;
    } else {
        *m_value = value;
    }
}

template <typename T> key_t SharedMemoryType<T>::getKey(const String &keyName)
{
    // Names with equal hashes share one segment.
    return static_cast<key_t>(keyName.hash());
}

// Only these three types are built here; the header declares them extern.
template class SharedMemoryType<bool>;
template class SharedMemoryType<int>;
template class SharedMemoryType<float>;

} // namespace Morvex
