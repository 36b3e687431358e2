#pragma once

// Helpers of the DSP library tests: a host whose channels hold Q4.27 samples, a configurable
// module and a chain the modules are set up for.

#include <sonaveradsp/AlsaAudioBuffersWrapperBase.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/Module.h>
#include <sonaveradsp/OutputStage.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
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

// Uniform noise of the given amplitude in raw units (0.5 by default), the same every run.
inline std::vector<tSample> noise(unsigned frames, unsigned seed, int32_t amplitude = 1 << 26)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int32_t> distribution(-amplitude, amplitude);
    std::vector<tSample> samples(frames);
    for (auto &s : samples) {
        s = raw(distribution(generator));
    }
    return samples;
}

// The sum of |g[n]| over the impulse response g of 1 / (1 + a1 z^-1 + a2 z^-2): how far a
// disturbance of one unit per step in a biquad's states can move its output at most.
inline double feedbackGainSum(double a1, double a2)
{
    double previous = 0.0;
    double current = 1.0;
    double sum = 0.0;
    for (int n = 0; n < 20000000; ++n) {
        sum += std::fabs(current);
        const double next = -a1 * current - a2 * previous;
        previous = current;
        current = next;
        if (n > 1000 && std::fabs(current) + std::fabs(previous) < 1e-12 * sum) {
            break;
        }
    }
    return sum;
}

// A chain to set modules up for. It owns a hidden volume manager that follows the hardware
// daemon, so the tests that use it run with a private system bus. Made once and kept to the end.
inline Morvex::Chain &testChain()
{
    static Morvex::Chain *const s_chain = new Morvex::Chain(48000);
    return *s_chain;
}

// Wires given as (input port, output port), in order.
inline void pullWires(Morvex::Chain &chain, std::initializer_list<std::pair<const char *, const char *>> wires)
{
    for (const auto &wire : wires) {
        chain.pullWire(wire.first, wire.second);
    }
}

// The worked example of a chain configuration, a file of the source tree.
inline std::string exampleChainFile()
{
    const char *source = std::getenv("SONAVERA_SOURCE_DIR");
    return std::string(source ? source : ".") + "/core/libsonaveradsp/tests/example-chain.xml";
}

// A fresh folder under the temporary folder, removed with the files in it.
class TempFolder
{
public:
    TempFolder()
    {
        gchar *path = g_dir_make_tmp("dsp-test-XXXXXX", nullptr);
        m_path = path ? path : "";
        g_free(path);
    }
    ~TempFolder()
    {
        if (GDir *dir = g_dir_open(m_path.c_str(), 0, nullptr)) {
            while (const gchar *name = g_dir_read_name(dir)) {
                g_unlink((m_path + "/" + name).c_str());
            }
            g_dir_close(dir);
        }
        g_rmdir(m_path.c_str());
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return m_path; }
    // The file's path.
    std::string write(const std::string &name, const std::string &content, int mode = 0644) const
    {
        const std::string path = m_path + "/" + name;
        g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()), nullptr);
        g_chmod(path.c_str(), mode);
        return path;
    }

private:
    std::string m_path;
};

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

// Two-channel host buffers on every input stage and every output stage of a chain, the outputs
// unmuted.
struct Hosted {
    Hosted(Morvex::Chain &chain, unsigned frames) : capture(2, frames), playback(2, frames)
    {
        Morvex::Chain::forModule<Morvex::InputStage>(
            chain.getModules(), [&](std::shared_ptr<Morvex::InputStage> stage) { stage->setInput(&capture); });
        Morvex::Chain::forModule<Morvex::OutputStage>(chain.getModules(),
                                                      [&](std::shared_ptr<Morvex::OutputStage> stage) {
                                                          stage->setOutput(&playback);
                                                          stage->setMute(false);
                                                      });
    }
    Host capture;
    Host playback;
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

// A module fed by a source whose outputs the test fills before each block: input i reads
// source output i, in place (the module shares the source's buffers) or not.
struct ModuleRig {
    ModuleRig(std::shared_ptr<Morvex::Module> tested, bool inPlace)
        : source(std::make_shared<TestModule>("src", 0, tested->getNumInPorts())), module(std::move(tested))
    {
        source->preSetup(testChain(), 1280);
        source->postSetup(1280);
        module->preSetup(testChain(), 1280);
        for (unsigned i = 0; i < module->getNumInPorts(); ++i) {
            module->setInPortBuffer(i, source, i);
            if (inPlace) {
                module->activeInPlaceProcessingForPort(i);
            }
        }
        module->postSetup(1280);
    }

    // One block of the given channels; what the module's outputs hold after it.
    std::vector<std::vector<tSample>> run(const std::vector<std::vector<tSample>> &inputs)
    {
        for (unsigned i = 0; i < inputs.size(); ++i) {
            auto buffer = source->getOutPort(i);
            buffer->setSize(static_cast<unsigned>(inputs[i].size()));
            std::copy(inputs[i].begin(), inputs[i].end(), buffer->getRawData());
        }
        module->process();
        std::vector<std::vector<tSample>> outputs;
        for (unsigned i = 0; i < module->getNumOutPorts(); ++i) {
            auto buffer = module->getOutPort(i);
            outputs.emplace_back(buffer->getRawData(), buffer->getRawData() + buffer->getNumSampleFrames());
        }
        return outputs;
    }

    std::shared_ptr<TestModule> source;
    std::shared_ptr<Morvex::Module> module;
};

} // namespace DspTestSupport
