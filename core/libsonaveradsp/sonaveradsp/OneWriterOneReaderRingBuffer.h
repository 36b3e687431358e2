#pragma once

#include <sonaveradsp/RingBuffer.h>

namespace Morvex
{

// A ring buffer that also keeps the position of its single reader. The reader's view of the
// write position is one atomic 64-bit load, so it never tears, on 32-bit processors neither.
template <typename T, typename Modulo = DETAIL::StandardModulo>
class OneWriterOneReaderRingBuffer : private RingBuffer<T, Modulo>
{
    using Base = RingBuffer<T, Modulo>;

public:
    using Base::getCapacity;
    using Base::getOverruns;
    using Base::getWritePosition;
    using Base::read;
    using Base::resize;
    using Base::write;

    // Both positions return to 0.
    void reset() override
    {
        Base::reset();
        m_readPosition.store(0);
    }

    uint64_t getReadPosition() const { return m_readPosition.load(); }
    void advanceReadPosition(unsigned count) { m_readPosition.fetch_add(count); }
    uint64_t getUnreadCount() const
    {
        const uint64_t read = m_readPosition.load();
        const uint64_t written = Base::getWritePosition();
        return written > read ? written - read : 0;
    }
    // The reader's step: up to maxCount elements from its position, which advances by the count.
    unsigned read(T *out, unsigned maxCount)
    {
        const unsigned count = Base::read(out, maxCount, m_readPosition.load());
        advanceReadPosition(count);
        return count;
    }

private:
    std::atomic<uint64_t> m_readPosition{0};
};

} // namespace Morvex
