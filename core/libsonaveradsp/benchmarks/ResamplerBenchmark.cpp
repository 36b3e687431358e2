// Cost of one block: the resampler taking 441-frame host blocks at 44.1 kHz into a 48 kHz chain,
// and a stereo time stretcher carrying out a task (skip and stretch by turns) in every 480-frame
// block, next to the same stereo stretcher without tasks. Build optimised and run by hand
// (under testing/with-private-bus: every chain follows the hardware daemon); nothing here runs
// under CTest.
#include "DspTestSupport.h"

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/Resampler.h>
#include <sonaveradsp/StereoWrapper.h>
#include <sonaveradsp/TimeStretcher.h>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Morvex;

namespace
{

void resampler(benchmark::State &state)
{
    auto module = std::make_shared<Resampler>("rs");
    module->preSetup(DspTestSupport::testChain(), Chain::c_maxNumFramesPerProcessCall);
    module->postSetup(Chain::c_maxNumFramesPerProcessCall);
    module->setParameters(Parameters{{"source-rate", "44100"}}, 48000);
    DspTestSupport::Host host(2, 441);
    host.channel(0).samples() = DspTestSupport::noise(441, 1);
    host.channel(1).samples() = DspTestSupport::noise(441, 2);
    module->setInput(&host);
    unsigned long long frames = 0;
    for (auto _ : state) {
        module->process();
        frames += module->getOutPort(0)->getNumSampleFrames();
    }
    state.counters["frames/block"] = benchmark::Counter(double(frames) / double(state.iterations()));
}
BENCHMARK(resampler);

void stereoTimeStretcher(benchmark::State &state)
{
    const bool tasks = state.range(0) != 0;
    DspTestSupport::TempFolder folder;
    Chain chain(48000, folder.write("stretch.xml", R"(<chain>
  <module type="input" id="in"/>
  <stereo-module type="timestretcher" id="ts"/>
  <module type="output" id="out"><parameter id="interleave-pattern">01</parameter></module>
  <cable out="in" in="ts"/>
  <cable out="ts" in="out"/>
</chain>)"));
    DspTestSupport::Hosted host(chain, 480);
    host.capture.channel(0).samples() = DspTestSupport::noise(480, 1);
    host.capture.channel(1).samples() = DspTestSupport::noise(480, 2);
    chain.process(); // fills the input stage's outputs
    auto wrapper = std::dynamic_pointer_cast<StereoWrapper>(chain.findModule("ts"));
    auto left = std::dynamic_pointer_cast<TimeStretcher>(wrapper->getLeft());
    unsigned block = 0;
    for (auto _ : state) {
        if (tasks) {
            left->setTaskForNextBuffer(++block % 2 ? TimeStretcher::Skip : TimeStretcher::Stretch);
        }
        wrapper->process();
    }
}
BENCHMARK(stereoTimeStretcher)->Arg(1)->Arg(0);

} // namespace

BENCHMARK_MAIN();
