// Cost of one 1024-frame block through the limiter (a stereo limiter in one pass and its two
// instances one after the other, below and above the threshold), the gain and the signal
// detector, and through the per-sample loops of the FLAC conversion, the clip guard and the peak
// meter, each in its portable form and in the form this processor picks. Build optimised and run
// by hand (under testing/with-private-bus: every chain follows the hardware daemon); nothing here
// runs under CTest.
#include "DspTestSupport.h"

#include <sonaveradsp/AudioBuffer.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/FlacEncoder.h>
#include <sonaveradsp/Gain.h>
#include <sonaveradsp/Limiter.h>
#include <sonaveradsp/ProcessorFeatures.h>
#include <sonaveradsp/Routing.h>
#include <sonaveradsp/SignalDetector.h>
#include <sonaveradsp/StereoWrapper.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Morvex;

namespace
{

constexpr unsigned c_frames = 1024;

// The form a benchmark runs: the portable one or the one this processor picks.
InstructionSet formOf(bool portable)
{
    return portable ? InstructionSet::Portable : getFastestInstructionSet();
}

// A stereo limiter fed with noise; threshold in dB. Attack and release as in a player's chain.
struct StereoLimiter {
    explicit StereoLimiter(const char *threshold)
        : chain(48000), source(std::make_shared<DspTestSupport::TestModule>("source", 0, 2))
    {
        wrapper =
            std::make_shared<StereoWrapper>("limiter", "limiter", [](const Tools::String &, const Tools::String &id) {
                return std::unique_ptr<Module>(new Limiter(id));
            });
        source->preSetup(chain, 1280);
        source->postSetup(1280);
        wrapper->preSetup(chain, 1280);
        wrapper->setInPortBuffer(0, source, 0);
        wrapper->setInPortBuffer(1, source, 1);
        wrapper->activeInPlaceProcessingForPort(0);
        wrapper->activeInPlaceProcessingForPort(1);
        wrapper->postSetup(1280);
        wrapper->setParameters(Parameters{{"attack", "1"}, {"release", "50"}, {"threshold", threshold}}, 48000);
    }
    // The noise again, as the limiter works in place.
    void refill()
    {
        for (unsigned channel = 0; channel < 2; ++channel) {
            auto buffer = source->getOutPort(channel);
            buffer->setSize(c_frames);
            std::copy(input[channel].begin(), input[channel].end(), buffer->getRawData());
        }
    }

    Chain chain;
    // Two outputs the benchmark fills.
    std::shared_ptr<DspTestSupport::TestModule> source;
    std::shared_ptr<StereoWrapper> wrapper;
    const std::vector<tSample> input[2] = {DspTestSupport::noise(c_frames, 1), DspTestSupport::noise(c_frames, 2)};
};

void limiterPair(benchmark::State &state, const char *threshold, bool together)
{
    StereoLimiter limiter(threshold);
    for (auto _ : state) {
        limiter.refill();
        if (together) {
            limiter.wrapper->process();
        } else {
            limiter.wrapper->getLeft()->process();
            limiter.wrapper->getRight()->process();
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(limiterPair, above, "-12", true)->Name("stereo limiter in one pass, mostly above the threshold");
BENCHMARK_CAPTURE(limiterPair, aboveApart, "-12", false)->Name("stereo limiter, instances apart, mostly above");
BENCHMARK_CAPTURE(limiterPair, below, "0", true)->Name("stereo limiter in one pass, below the threshold");
BENCHMARK_CAPTURE(limiterPair, belowApart, "0", false)->Name("stereo limiter, instances apart, below");

void refillOnly(benchmark::State &state)
{
    StereoLimiter limiter("0");
    for (auto _ : state) {
        limiter.refill();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(refillOnly)->Name("the limiter benchmarks' refill alone");

// A mono gain of -6 dB in place on noise (it halves the noise block after block).
void gain(benchmark::State &state)
{
    Chain chain(48000);
    auto source = std::make_shared<DspTestSupport::TestModule>("source", 0, 1);
    auto module = std::make_shared<Gain>("gain");
    source->preSetup(chain, 1280);
    source->postSetup(1280);
    module->preSetup(chain, 1280);
    module->setInPortBuffer(0, source, 0);
    module->activeInPlaceProcessingForPort(0);
    module->postSetup(1280);
    module->setParameters(Parameters{{"gain", "-6"}}, 48000);
    const std::vector<tSample> samples = DspTestSupport::noise(c_frames, 8);
    auto buffer = source->getOutPort(0);
    buffer->setSize(c_frames);
    std::copy(samples.begin(), samples.end(), buffer->getRawData());
    for (auto _ : state) {
        module->process();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(gain)->Name("gain, one channel, -6 dB, in place");

// The signal detector past its start-up skip, on quiet noise.
void signalDetector(benchmark::State &state)
{
    SignalDetector detector("benchmark-signal-detector", "/nonexistent/");
    detector.setParameters(Parameters{{"signal-threshold", "-40"}}, 48000);
    const std::vector<tSample> samples = DspTestSupport::noise(c_frames, 9, 1 << 17);
    for (unsigned done = 0; done <= SignalDetector::c_startupSkipFrames; done += c_frames) {
        detector.runDetector(samples.data(), c_frames);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.runDetector(samples.data(), c_frames));
    }
}
BENCHMARK(signalDetector)->Name("signal detector, one channel");

void limiterGain(benchmark::State &state, bool portable)
{
    // Envelopes all above the threshold: a division for every sample.
    const std::vector<tSample> in = DspTestSupport::noise(c_frames, 3);
    std::vector<int32_t> envelopes(c_frames);
    for (unsigned n = 0; n < c_frames; ++n) {
        envelopes[n] = (1 << 26) + static_cast<int32_t>(n * 997);
    }
    std::vector<tSample> out(c_frames);
    for (auto _ : state) {
        Limiter::applyEnvelopes(formOf(portable), in.data(), envelopes.data(), tSample::fromRaw(1 << 25), out.data(),
                                c_frames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(limiterGain, portable, true)->Name("limiter gain, one channel, all above, portable");
BENCHMARK_CAPTURE(limiterGain, picked, false)->Name("limiter gain, one channel, all above, picked");

void flacPairs(benchmark::State &state, bool portable)
{
    const std::vector<tSample> left = DspTestSupport::noise(c_frames, 4, 1 << 28),
                               right = DspTestSupport::noise(c_frames, 5, 1 << 28);
    std::vector<FlacEncoder::Pair> out(c_frames);
    for (auto _ : state) {
        FlacEncoder::toFlacPairs(formOf(portable), left.data(), right.data(), out.data(), c_frames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(flacPairs, portable, true)->Name("FLAC conversion, stereo, portable");
BENCHMARK_CAPTURE(flacPairs, picked, false)->Name("FLAC conversion, stereo, picked");

void clipGuard(benchmark::State &state, bool portable)
{
    std::vector<tSample> samples = DspTestSupport::noise(c_frames, 6, 1 << 28);
    for (auto _ : state) {
        ClipGuard::clamp(formOf(portable), samples.data(), samples.data(), c_frames);
        ClipGuard::clamp(formOf(portable), samples.data(), samples.data(), c_frames);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(clipGuard, portable, true)->Name("clip guard, stereo, in place, portable");
BENCHMARK_CAPTURE(clipGuard, picked, false)->Name("clip guard, stereo, in place, picked");

void peakMeter(benchmark::State &state, bool portable)
{
    const std::vector<tSample> samples = DspTestSupport::noise(c_frames, 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(AudioBuffer::getMaxLevel(formOf(portable), samples.data(), c_frames));
    }
}
BENCHMARK_CAPTURE(peakMeter, portable, true)->Name("peak meter, one channel, portable");
BENCHMARK_CAPTURE(peakMeter, picked, false)->Name("peak meter, one channel, picked");

} // namespace
