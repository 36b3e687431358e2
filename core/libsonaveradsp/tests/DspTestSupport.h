#pragma once

// Helpers of the DSP library tests: a host whose channels hold Q4.27 samples, a configurable
// module and a chain the modules are set up for.

#include <sonaveradsp/AlsaAudioBuffersWrapperBase.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/Module.h>

#include <functional>
#include <memory>
#include <vector>

namespace DspTestSupport
{

using Morvex::tSample;

inline tSample sample(float value)
{
    return tSample::fromFloat(value);
}

inline tSample raw(int32_t value)
{
    return tSample::fromRaw(value);
}

// A chain to set modules up for. It owns a hidden volume manager that follows the hardware
// daemon, so the tests that use it run with a private system bus. Made once and kept to the end.
inline Morvex::Chain &testChain()
{
    static Morvex::Chain *const s_chain = new Morvex::Chain(48000);
    return *s_chain;
}

// One host channel in the chain's own format.
class Channel final : public Morvex::AlsaChannelBuffer
{
public:
    explicit Channel(unsigned frames = 0) : m_samples(frames) { m_numFrames = frames; }

    void resize(unsigned frames)
    {
        m_samples.assign(frames, tSample());
        m_numFrames = frames;
    }
    std::vector<tSample> &samples() { return m_samples; }

    void setSample(unsigned frame, const tSample &value) override { m_samples.at(frame) = value; }
    tSample getSample(unsigned frame) const override { return m_samples.at(frame); }
    void readSamples(tSample *destination) const override
    {
        std::copy(m_samples.begin(), m_samples.begin() + m_numFrames, destination);
    }
    void writeSamples(const tSample *source, unsigned count) override
    {
        m_samples.assign(source, source + count);
        m_numFrames = count;
    }

private:
    std::vector<tSample> m_samples;
};

class Host : public Morvex::AlsaAudioBuffersWrapperBase
{
public:
    explicit Host(unsigned channels, unsigned frames = 0) : m_channels(channels, Channel(frames)) {}

    Morvex::AlsaChannelBuffer &getChannel(unsigned channel) override { return m_channels.at(channel); }
    Channel &channel(unsigned index) { return m_channels.at(index); }

private:
    std::vector<Channel> m_channels;
};

// A module with the port counts it is given; process() copies input i to output i (when both
// exist) and counts the blocks.
class TestModule : public Morvex::Module
{
public:
    TestModule(const Morvex::Tools::String &id, unsigned inputs, unsigned outputs)
        : Module(id), m_inputs(inputs), m_outputs(outputs)
    {
    }

    unsigned getNumInPorts() const override { return m_inputs; }
    unsigned getNumOutPorts() const override { return m_outputs; }
    void process() override
    {
        ++blocks;
        for (unsigned i = 0; i < m_outputs && i < m_inputs; ++i) {
            auto in = getInPort(i);
            auto out = getOutPort(i);
            if (in.get() != out.get()) {
                out->copyFrom(in);
            }
        }
    }
    void setParameters(const Morvex::Parameters &parameters, unsigned sampleRate) override
    {
        Module::setParameters(parameters, sampleRate);
        applied.push_back(parameters);
        appliedRates.push_back(sampleRate);
    }

    unsigned blocks = 0;
    std::vector<Morvex::Parameters> applied;
    std::vector<unsigned> appliedRates;

private:
    unsigned m_inputs;
    unsigned m_outputs;
};

} // namespace DspTestSupport
