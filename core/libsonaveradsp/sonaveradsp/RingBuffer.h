#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Morvex
{

namespace DETAIL
{
// The index of stream position p in a ring of the given capacity: the full 64-bit position
// modulo the capacity, so the index sequence never jumps when the position passes 2^32.
struct StandardModulo {
    unsigned operator()(uint64_t position, size_t capacity) const { return static_cast<unsigned>(position % capacity); }
};
} // namespace DETAIL

// A fixed-capacity ring with a 64-bit count of everything ever written. One writer thread
// appends without waiting or looking at readers (older elements are overwritten); readers keep
// their own positions and read from any position still in the ring. No lock: the write position
// is published after the elements are copied, as one atomic 64-bit value. A reader that fell more
// than a capacity behind reads newer elements in place of the lost ones; each such read is
// counted, so that its owner can log it.
template <typename T, typename Modulo = DETAIL::StandardModulo> class RingBuffer
{
public:
    RingBuffer() = default;
    virtual ~RingBuffer() = default;
    RingBuffer(const RingBuffer &) = delete;
    RingBuffer &operator=(const RingBuffer &) = delete;

    // New elements are zero; then the positions restart at 0. Not while the ring is in use.
    void resize(size_t capacity)
    {
        m_storage.resize(capacity);
        reset();
    }
    // The write position returns to 0; the stored elements stay.
    virtual void reset() { m_writePosition.store(0); }

    size_t getCapacity() const { return m_storage.size(); }
    uint64_t getWritePosition() const { return m_writePosition.load(); }
    // Reads that started more than a capacity behind the writer.
    uint64_t getOverruns() const { return m_overruns.load(std::memory_order_relaxed); }

    // Appends count elements; std::invalid_argument, before anything is written, when they do
    // not fit into the ring.
    void write(const T *data, unsigned count)
    {
        if (count == 0) {
            return;
        }
        if (count > m_storage.size()) {
            throw std::invalid_argument("too many elements delivered or buffer too small");
        }
        const uint64_t position = m_writePosition.load(std::memory_order_relaxed);
        const size_t index = Modulo()(position, m_storage.size());
        const size_t first = std::min<size_t>(count, m_storage.size() - index);
        std::copy(data, data + first, m_storage.begin() + index);
        std::copy(data + first, data + count, m_storage.begin());
        m_writePosition.store(position + count, std::memory_order_release);
    }

    // Copies up to maxCount elements from stream position onwards; returns how many. The caller
    // advances its position by that number.
    unsigned read(T *out, unsigned maxCount, unsigned long long position) const
    {
        const uint64_t written = m_writePosition.load(std::memory_order_acquire);
        if (position >= written) {
            return 0;
        }
        if (written - position > m_storage.size()) {
            m_overruns.fetch_add(1, std::memory_order_relaxed);
        }
        const size_t count = std::min<uint64_t>({maxCount, written - position, m_storage.size()});
        const size_t index = Modulo()(position, m_storage.size());
        const size_t first = std::min(count, m_storage.size() - index);
        std::copy(m_storage.begin() + index, m_storage.begin() + index + first, out);
        std::copy(m_storage.begin(), m_storage.begin() + (count - first), out + first);
        return static_cast<unsigned>(count);
    }

protected:
    std::vector<T> m_storage;
    std::atomic<uint64_t> m_writePosition{0};
    mutable std::atomic<uint64_t> m_overruns{0};
};

} // namespace Morvex
