#pragma once

#include <sonaveradsp/ProcessorFeatures.h>
#include <sonaveradsp/Sample.h>

#include <memory>
#include <utility>
#include <vector>

namespace Morvex
{

// One channel of one block: the samples every module output port owns or shares. Buffers are
// made at setup with room for the chain's largest block, so that sizing, copying, mixing and
// scaling on the audio thread never allocate.
//
// Threads: made and sized at setup on the control thread; while the chain runs, the audio thread
// alone uses it (the peak meter, getMaxLevel, included).
class AudioBuffer
{
public:
    // The most frames a buffer may hold.
    static constexpr unsigned c_maxFrames = 1073741823;

    // Room for the larger of the two counts, holding numFrames zero samples; std::length_error
    // beyond c_maxFrames.
    AudioBuffer(unsigned capacity, unsigned numFrames);
    explicit AudioBuffer(unsigned numFrames);
    AudioBuffer();
    virtual ~AudioBuffer();

    unsigned getNumSampleFrames() const { return static_cast<unsigned>(m_samples.size()); }
    unsigned getNumSampleFramesCapacity() const { return static_cast<unsigned>(m_samples.capacity()); }
    // Cuts (keeping the storage) or grows with zero samples; reallocates only beyond the capacity.
    void setSize(unsigned numFrames);

    tSample *getRawData() { return m_samples.data(); }
    const tSample *getRawData() const { return m_samples.data(); }
    // For modules that insert or remove samples.
    std::vector<tSample> &getUnderlyingStorage() { return m_samples; }

    void silence();
    void copyFrom(const AudioBuffer *other);
    void copyFrom(const std::shared_ptr<const AudioBuffer> &other);
    // Exchanges the storage, frame counts and capacities included, without copying samples.
    void swap(const std::shared_ptr<AudioBuffer> &other);
    // Sample by sample, wrapping in 32 bits. With different frame counts only the frames both
    // hold are added.
    void add(const std::shared_ptr<const AudioBuffer> &other);
    // Q4.27 multiplication of every sample (truncating toward minus infinity, wrapping).
    void amplify(const tSample &factor);
    // A test signal over the held frames, the phase starting at zero with every call. An
    // amplitude whose magnitude reaches 16 does not fit and leaves the buffer unchanged.
    void generateSine(float amplitude, float frequency, float sampleRate);
    // Every sample twice in a row: left and right of interleaved stereo frames.
    void renderToStereoInterleaved(tSample *out) const;

    // The largest magnitude, 1.0 being full scale; 0.0 when empty.
    float getMaxLevel() const;
    // The same of count samples, in the form for getFastestInstructionSet().
    static float getMaxLevel(const tSample *samples, unsigned count);
    // The same in the form for the given instruction set (portable, AVX2), which this processor
    // must be able to run.
    static float getMaxLevel(InstructionSet set, const tSample *samples, unsigned count);
    // The smallest and the largest of raw Q4.27 values; (0, 0) for no values.
    static std::pair<int, int> getMinMax(const int *samples, unsigned count);
    // The larger magnitude of that minimum and maximum, raw (saturated at the largest int).
    static int getMaxLevel(const int *samples, unsigned count);

private:
    std::vector<tSample> m_samples;
};

} // namespace Morvex
