/*
 * Keeps one channel's samples in a vector, with every sizing call checked against c_maxFrames so
 * that an oversized count throws std::length_error instead of reaching the allocator. Copying,
 * mixing, scaling and the test sine all work on the frames the buffer holds. The peak meter reads
 * the samples as raw 32-bit words and runs either the portable loop or the AVX2 loop, chosen by
 * instruction set. The int overloads of getMinMax and getMaxLevel work on raw Q4.27 values that
 * the caller supplies.
 */
#include <sonaveradsp/AudioBuffer.h>
#include <sonaveradsp/AudioBufferLoopsPrivate.h>

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace Morvex
{

namespace
{
void checkFrameCount(unsigned numFrames, const char *what)
{
    // The limit of a 32-bit platform's vector of 4-byte elements holds on every platform.
    if (numFrames > AudioBuffer::c_maxFrames) {
        // The message names the vector operation that the check stands in front of.
        throw std::length_error(what);
    }
}
} // namespace

AudioBuffer::AudioBuffer(unsigned capacity, unsigned numFrames)
{
    // For example, (4096, 256) reserves 4096 and holds 256 zero samples, while (0, 256) reserves
    // 256.
    const unsigned room = std::max(capacity, numFrames);
    checkFrameCount(room, "vector::reserve");
    m_samples.reserve(room);
    m_samples.resize(numFrames);
}

AudioBuffer::AudioBuffer(unsigned numFrames) : AudioBuffer(numFrames, numFrames) {}

AudioBuffer::AudioBuffer() = default;

AudioBuffer::~AudioBuffer() = default;

void AudioBuffer::setSize(unsigned numFrames)
{
    // Within the reserved capacity this resize does not reallocate, which keeps per-block resizing
    // allocation-free.
    checkFrameCount(numFrames, "vector::_M_default_append");
    m_samples.resize(numFrames);
}

void AudioBuffer::silence()
{
    std::fill(m_samples.begin(), m_samples.end(), tSample());
}

void AudioBuffer::copyFrom(const AudioBuffer *other)
{
    // A copy onto itself is skipped. Otherwise the frame count is taken over along with the
    // samples.
    if (other != this) {
        m_samples = other->m_samples;
    }
}

void AudioBuffer::copyFrom(const std::shared_ptr<const AudioBuffer> &other)
{
    copyFrom(other.get());
}

void AudioBuffer::swap(const std::shared_ptr<AudioBuffer> &other)
{
    // other must not be null.
    m_samples.swap(other->m_samples);
}

void AudioBuffer::add(const std::shared_ptr<const AudioBuffer> &other)
{
    // For example, 256 frames plus 128 frames adds only the first 128; frames 128 to 255 keep
    // their values.
    const size_t count = std::min(m_samples.size(), other->m_samples.size());
    const tSample *from = other->m_samples.data();
    for (size_t i = 0; i < count; ++i) {
        m_samples[i] = m_samples[i] + from[i];
    }
}

void AudioBuffer::amplify(const tSample &factor)
{
    for (tSample &sample : m_samples) {
        sample = sample * factor;
    }
}

void AudioBuffer::generateSine(float amplitude, float frequency, float sampleRate)
{
    // The negated comparison also rejects NaN, because NaN < 16 is false.
    if (!(std::fabs(amplitude) < 16.0f)) {
        g_warning("AudioBuffer: a sine of amplitude %g does not fit into the sample range", amplitude);
        return;
    }
    for (size_t i = 0; i < m_samples.size(); ++i) {
        // The phase is computed in double from the index. For example, 1000 Hz at 48000 Hz repeats
        // every 48 samples.
        const double value = amplitude * std::sin(static_cast<double>(i) * 2.0 * M_PI * frequency / sampleRate);
        m_samples[i] = tSample::fromFloat(static_cast<float>(value));
    }
}

void AudioBuffer::renderToStereoInterleaved(tSample *out) const
{
    for (const tSample &sample : m_samples) {
        *out++ = sample;
        *out++ = sample;
    }
}

static_assert(sizeof(tSample) == sizeof(int32_t) && std::is_standard_layout<tSample>::value,
              "samples handed to the processor-specific loops as their raw words");

float AudioBuffer::getMaxLevel(const tSample *samples, unsigned count)
{
    return getMaxLevel(getFastestInstructionSet(), samples, count);
}

float AudioBuffer::getMaxLevel(InstructionSet set, const tSample *samples, unsigned count)
{
    const auto *raw = reinterpret_cast<const int32_t *>(samples);
    int64_t peak = 0;
#if defined(__x86_64__)
    // Only x86_64 builds hold the AVX2 loop; every other set, and every other platform, runs the
    // portable one.
    if (set == InstructionSet::Avx2) {
        peak = AudioBufferLoops::peakAvx2(raw, count);
    } else
#else
    (void)set;
#endif
    {
        peak = AudioBufferLoops::peakOf(raw, count);
    }
    // A raw peak equal to c_one gives 1.0.
    return static_cast<float>(peak) / static_cast<float>(tSample::c_one);
}

float AudioBuffer::getMaxLevel() const
{
    return getMaxLevel(m_samples.data(), static_cast<unsigned>(m_samples.size()));
}

std::pair<int, int> AudioBuffer::getMinMax(const int *samples, unsigned count)
{
    if (count == 0) {
        return {0, 0};
    }
    // Safe here only because count is above 0.
    const auto extremes = std::minmax_element(samples, samples + count);
    return {*extremes.first, *extremes.second};
}

int AudioBuffer::getMaxLevel(const int *samples, unsigned count)
{
    const std::pair<int, int> extremes = getMinMax(samples, count);
    // The negation is done in 64 bits so that a minimum of INT_MIN gives 2^31, which the next line
    // saturates to INT_MAX.
    const int64_t magnitude = std::max(-static_cast<int64_t>(extremes.first), static_cast<int64_t>(extremes.second));
    return static_cast<int>(std::min<int64_t>(magnitude, INT_MAX));
}

} // namespace Morvex
