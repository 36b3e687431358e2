#pragma once

#include <sonaveradsp/RomplerData.h>
#include <sonaveradsp/Sample.h>

#include <atomic>
#include <cstdint>

namespace Morvex
{

// One playing instance of a system sound. Made on the control side, played and finished on the
// audio thread, freed on the main loop; its link puts it in one list or stack at a time.
class Rompler
{
public:
    // The data is owned by the sound table, which outlives every instance.
    explicit Rompler(const RomplerData &data);

    // Mixes the next numFrames frames into the two channels (audio thread). Nothing happens while
    // the data is loading; an instance of a sound that failed to load is finished at once.
    void process(tSample *left, tSample *right, unsigned numFrames);
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }

    Rompler *getNext() const { return m_next; }
    void setNext(Rompler *next) { m_next = next; }

private:
    const RomplerData &m_data;
    std::atomic<bool> m_finished{false};
    Rompler *m_next = nullptr;
    // In 1/1024 source frames; 64 bits, so that a file of more than 4194304 frames cannot wrap
    // the position and play for ever.
    uint64_t m_position = 0;
};

} // namespace Morvex
