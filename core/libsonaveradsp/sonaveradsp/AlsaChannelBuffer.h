#pragma once

#include <sonaveradsp/Sample.h>

namespace Morvex
{

// One channel of the host's block, in the host's sample format; the host implements it. The
// chain reads and writes whole blocks through readSamples and writeSamples and single frames
// (fades) through getSample and setSample. The chain never deletes a channel.
class AlsaChannelBuffer
{
public:
    unsigned getNumFrames() const { return m_numFrames; }

    virtual void setSample(unsigned frame, const tSample &sample) = 0;
    virtual tSample getSample(unsigned frame) const = 0;
    // Converts all getNumFrames() frames into destination.
    virtual void readSamples(tSample *destination) const = 0;
    // Converts count samples from source into the channel.
    virtual void writeSamples(const tSample *source, unsigned count) = 0;

protected:
    explicit AlsaChannelBuffer(unsigned numFrames = 0) : m_numFrames(numFrames) {}
    AlsaChannelBuffer(const AlsaChannelBuffer &) = default;
    AlsaChannelBuffer &operator=(const AlsaChannelBuffer &) = default;
    ~AlsaChannelBuffer() = default;

    // The frames of the current block, set by the host.
    unsigned m_numFrames;
};

} // namespace Morvex
