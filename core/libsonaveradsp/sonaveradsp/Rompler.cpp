#include <sonaveradsp/Rompler.h>

namespace Morvex
{

namespace
{

// A 16-bit sample times 4096 is the same level in Q4.27 (full scale 1.0).
constexpr int32_t c_sampleScale = 4096;

} // namespace

Rompler::Rompler(const RomplerData &data) : m_data(data) {}

void Rompler::process(tSample *left, tSample *right, unsigned numFrames)
{
    if (m_data.hasFailed()) {
        // Nothing will ever play: the instance must not hold the music down or the sounds
        // behind it.
        m_finished.store(true, std::memory_order_release);
        return;
    }
    if (!m_data.isLoaded() || numFrames == 0) {
        return;
    }
    const std::vector<int16_t> &pcm = m_data.getPcmFrames();
    const uint64_t total = m_data.getNumFrames();
    const uint64_t step = m_data.getStep();
    if (m_position / 1024 >= total) {
        m_finished.store(true, std::memory_order_release);
        return;
    }
    // The position and the data in locals: the stores to the channels would otherwise make the
    // compiler load them again for every frame.
    const int16_t *const data = pcm.data();
    uint64_t position = m_position;
    for (unsigned i = 0; i < numFrames; ++i) {
        const size_t frame = static_cast<size_t>(position / 1024);
        // Mixed without saturation: the signal under the sounds is already lowered.
        left[i] = tSample::fromRaw(static_cast<int32_t>(static_cast<uint32_t>(left[i].getRaw()) +
                                                        static_cast<uint32_t>(data[2 * frame] * c_sampleScale)));
        right[i] = tSample::fromRaw(static_cast<int32_t>(static_cast<uint32_t>(right[i].getRaw()) +
                                                         static_cast<uint32_t>(data[2 * frame + 1] * c_sampleScale)));
        position += step;
        if (position / 1024 >= total) {
            m_position = position;
            m_finished.store(true, std::memory_order_release);
            return;
        }
    }
    m_position = position;
}

} // namespace Morvex
