// Cost of one 1024-frame stereo block through the biquad's own loop and through the bank's kernel
// on the same coefficients (hipass 60 Hz, Q 0.7 at 48 kHz), through the two-channel loop in each
// instruction set's form, and through the stereo equalizer (the module, and its bands in each
// form).
// Build optimised and run by hand (under testing/with-private-bus: every chain follows the
// hardware daemon); nothing here runs under CTest.
#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/BiquadKernelBank.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ThreeBandStereoEQ.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using namespace Morvex;

namespace
{

// Each block is 1024 frames per channel, and every buffer below is sized from this value.
constexpr unsigned c_frames = 1024;

std::vector<tSample> noise(unsigned seed)
{
    // A fixed seed makes the noise repeatable, so seeds 1 and 2 give the same left and right
    // channels in every benchmark and every run.
    std::mt19937 generator(seed);
    // Raw sample values are drawn evenly from -(1 << 26) to 1 << 26, bounds included.
    std::uniform_int_distribution<int32_t> distribution(-(1 << 26), 1 << 26);
    std::vector<tSample> samples(c_frames);
    for (auto &sample : samples) {
        sample = tSample::fromRaw(distribution(generator));
    }
    return samples;
}

// Every biquad benchmark designs from these parameters, so the own loop, the kernel and the
// two-channel loop filter identical coefficients.
const Parameters c_hipass{{"type", "hipass"}, {"frequency", "60"}, {"q", "0.7"}};

void ownLoop(benchmark::State &state)
{
    // The design is done once, outside the timed loop, so only the filtering is measured.
    const BiQuad::Coefficients c = BiQuad::ParameterSet(c_hipass, 48000).getCoefficients();
    std::vector<tSample> left = noise(1), right = noise(2), out0(c_frames), out1(c_frames);
    // s[0] and s[1] carry the left channel's state and s[2] and s[3] the right's, kept across
    // iterations so that each iteration continues the filter rather than restarting it.
    tSample s[4];
    for (auto _ : state) {
        BiQuad::runOwnLoop(c, left.data(), out0.data(), c_frames, s[0], s[1]);
        BiQuad::runOwnLoop(c, right.data(), out1.data(), c_frames, s[2], s[3]);
        // Marking the outputs as used and clobbering memory keeps the optimiser from dropping the
        // filtered writes.
        benchmark::DoNotOptimize(out0.data());
        benchmark::DoNotOptimize(out1.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ownLoop)->Name("stereo block, own loop, hipass 60 Hz");

void kernel(benchmark::State &state)
{
    const BiQuad::Coefficients c = BiQuad::ParameterSet(c_hipass, 48000).getCoefficients();
    // The bank may hold no kernel for these coefficients, and the empty result is tested before
    // any call.
    const BiQuadKernel run = findPrecalculatedBiQuad(c.b0, c.b1, c.b2, c.a1, c.a2);
    if (!run) {
        // Skipping with an error makes a missing kernel visible in the report instead of giving a
        // timing of nothing.
        state.SkipWithError("no kernel for hipass 60 Hz");
        return;
    }
    std::vector<tSample> left = noise(1), right = noise(2), out0(c_frames), out1(c_frames);
    tSample s[4];
    for (auto _ : state) {
        run(left.data(), out0.data(), c_frames, s[0], s[1]);
        run(right.data(), out1.data(), c_frames, s[2], s[3]);
        benchmark::DoNotOptimize(out0.data());
        benchmark::DoNotOptimize(out1.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(kernel)->Name("stereo block, kernel hipass_48000_f60_q700_g0");

// Both channels in one pass, in each form this processor can run.
void pair(benchmark::State &state, InstructionSet set)
{
    // Forms the processor cannot run are reported as skipped rather than executed.
    if (!processorCanRun(set)) {
        state.SkipWithError("the processor cannot run this form");
        return;
    }
    const BiQuad::Coefficients c = BiQuad::ParameterSet(c_hipass, 48000).getCoefficients();
    // Both channels point at the same coefficients, so this figure compares directly with the two
    // single-channel calls above.
    const BiQuad::Coefficients *const coefficients[2] = {&c, &c};
    std::vector<tSample> left = noise(1), right = noise(2), out0(c_frames), out1(c_frames);
    const tSample *const inputs[2] = {left.data(), right.data()};
    tSample *const outputs[2] = {out0.data(), out1.data()};
    // s1 and s2 each hold one entry per channel and persist across iterations.
    tSample s1[2], s2[2];
    for (auto _ : state) {
        BiQuad::runOwnLoopPair(set, coefficients, inputs, outputs, c_frames, s1, s2);
        benchmark::DoNotOptimize(out0.data());
        benchmark::DoNotOptimize(out1.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(pair, portable, InstructionSet::Portable)->Name("stereo block, two-channel loop, portable");
BENCHMARK_CAPTURE(pair, sse41, InstructionSet::Sse41)->Name("stereo block, two-channel loop, SSE4.1");
BENCHMARK_CAPTURE(pair, avx2, InstructionSet::Avx2)->Name("stereo block, two-channel loop, AVX2");

// Two outputs the benchmark fills once.
class Source : public Module
{
public:
    Source() : Module("source") {}
    unsigned getNumInPorts() const override { return 0; }
    unsigned getNumOutPorts() const override { return 2; }
    // Processing does nothing, so the noise written into the outputs once stays there for every
    // call of the equalizer.
    void process() override {}
};

void stereoEqualizer(benchmark::State &state)
{
    Chain chain(48000);
    auto source = std::make_shared<Source>();
    auto eq = std::make_shared<ThreeBandStereoEQ>("eq");
    source->preSetup(chain, 1280);
    source->postSetup(1280);
    eq->preSetup(chain, 1280);
    // The equalizer's two inputs are bound to the source's two outputs between its preSetup and
    // its postSetup.
    eq->setInPortBuffer(0, source, 0);
    eq->setInPortBuffer(1, source, 1);
    eq->postSetup(1280);
    for (unsigned channel = 0; channel < 2; ++channel) {
        const std::vector<tSample> samples = noise(channel + 1);
        auto buffer = source->getOutPort(channel);
        // The size is set to 1024 so each process() call works on one benchmark block, although
        // setup was given 1280.
        buffer->setSize(c_frames);
        std::copy(samples.begin(), samples.end(), buffer->getRawData());
    }
    // These gains are the ones equalizerBands uses, so the module's figure and the bare bands'
    // figures can be compared.
    eq->setParameters(Parameters{{"low-gain", "6"}, {"mid-gain", "3"}, {"high-gain", "-2"}, {"gain-correction", "on"}},
                      48000);
    for (auto _ : state) {
        // The output stays in the module's own buffers, so only a memory clobber is used here.
        eq->process();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(stereoEqualizer)->Name("stereo block, stereo equalizer");

// The equalizer's bands in each form this processor can run.
void equalizerBands(benchmark::State &state, InstructionSet set)
{
    if (!processorCanRun(set)) {
        state.SkipWithError("the processor cannot run this form");
        return;
    }
    const ThreeBandStereoEQ::ParameterSet bands(
        Parameters{{"low-gain", "6"}, {"mid-gain", "3"}, {"high-gain", "-2"}, {"gain-correction", "on"}}, 48000);
    std::vector<tSample> left = noise(1), right = noise(2), out0(c_frames), out1(c_frames);
    const tSample *const inputs[2] = {left.data(), right.data()};
    tSample *const outputs[2] = {out0.data(), out1.data()};
    // Each channel gets its own frame count, here both 1024.
    const unsigned frames[2] = {c_frames, c_frames};
    // The band states are sized by c_numStates and carried across iterations, as the filter state
    // is in the loops above.
    tSample states[ThreeBandStereoEQ::c_numStates];
    for (auto _ : state) {
        ThreeBandStereoEQ::runBands(set, bands, inputs, outputs, frames, states);
        benchmark::DoNotOptimize(out0.data());
        benchmark::DoNotOptimize(out1.data());
        benchmark::ClobberMemory();
    }
}
// Each form is registered on every machine, and processorCanRun decides at run time which of them
// are skipped.
BENCHMARK_CAPTURE(equalizerBands, portable, InstructionSet::Portable)->Name("stereo block, equalizer bands, portable");
BENCHMARK_CAPTURE(equalizerBands, sse41, InstructionSet::Sse41)->Name("stereo block, equalizer bands, SSE4.1");
BENCHMARK_CAPTURE(equalizerBands, avx2, InstructionSet::Avx2)->Name("stereo block, equalizer bands, AVX2");

} // namespace
