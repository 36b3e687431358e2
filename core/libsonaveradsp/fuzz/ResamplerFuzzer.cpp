// Arbitrary bytes as the resampler's "source-rate", the text that can arrive over D-Bus: the
// first byte picks the chain's rate, the next two the host's block length, and the rest holds one
// or two values separated by a NUL byte. Every value goes through the checks; when the first is at
// most twice the chain's rate, the module takes it, runs a block, takes the second (a parameter
// change while audio runs) and runs two more. Refusals are expected; a crash, a sanitizer report, an exception other
// than a refusal, a refusal that changed the module, or a block longer than the outputs hold is a finding.

#include "DspTestSupport.h"

#include <sonaveradsp/Resampler.h>

#include <sonaveracpp/ParsingException.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

using Morvex::Parameters;
using Morvex::Resampler;

namespace
{

const unsigned c_chainRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
constexpr size_t c_numRates = sizeof(c_chainRates) / sizeof(c_chainRates[0]);

// One resampler per chain rate, kept from run to run (making one costs far more than a run); each
// run starts with the rate the previous one left, which a refused value must not disturb.
Resampler &resamplerFor(size_t rateIndex, DspTestSupport::Host &host)
{
    static std::shared_ptr<Resampler> s_resamplers[c_numRates];
    std::shared_ptr<Resampler> &resampler = s_resamplers[rateIndex];
    if (!resampler) {
        resampler = std::make_shared<Resampler>("rs");
        resampler->preSetup(DspTestSupport::testChain(), 1280);
        resampler->postSetup(1280);
    }
    resampler->setInput(&host);
    return *resampler;
}

// True when the value was taken; refusals are the documented exceptions.
bool apply(Resampler &resampler, const std::string &text, unsigned chainRate)
{
    try {
        resampler.setParameters(Parameters{{"source-rate", text}}, chainRate);
        return true;
    } catch (const Morvex::ParsingException &) {
    } catch (const std::invalid_argument &) {
    } catch (const std::out_of_range &) {
    }
    return false;
}

void runBlock(Resampler &resampler, DspTestSupport::Host &host, unsigned frames, unsigned seed)
{
    const auto samples = DspTestSupport::noise(frames, seed);
    host.channel(0).writeSamples(samples.data(), frames);
    host.channel(1).writeSamples(samples.data(), frames);
    try {
        resampler.process();
    } catch (const Morvex::ParsingException &) {
        // equal rates: the input stage refuses blocks above the chain's largest
        return;
    }
    for (unsigned port = 0; port < 2; ++port) {
        const auto out = resampler.getOutPort(port);
        if (out->getNumSampleFrames() > out->getNumSampleFramesCapacity()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::cerr.setstate(std::ios_base::badbit);
    g_setenv("SONAVERA_LOG_LEVEL", "warning", TRUE);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const size_t rateIndex = data[0] % c_numRates;
    const unsigned chainRate = c_chainRates[rateIndex];
    const unsigned frames = (data[1] | (unsigned(data[2]) << 8)) % 1282;
    const char *text = reinterpret_cast<const char *>(data + 3);
    const size_t length = size - 3;
    const char *nul = static_cast<const char *>(std::memchr(text, '\0', length));
    const std::string first(text, nul ? size_t(nul - text) : length);
    const std::string second = nul ? std::string(nul + 1, length - size_t(nul - text) - 1) : std::string();

    // Every value through the checks; a taken one must fit the step's five integer bits.
    for (const std::string *text : {&first, &second}) {
        unsigned sourceRate = 0;
        try {
            const Resampler::Step step =
                Resampler::parseSourceRate(Parameters{{"source-rate", *text}}, chainRate, "rs", sourceRate);
            if (sourceRate == 0 || step.getRaw() == 0 || double(sourceRate) / chainRate >= 32.0) {
                std::abort();
            }
        } catch (const Morvex::ParsingException &) {
        } catch (const std::invalid_argument &) {
        } catch (const std::out_of_range &) {
        }
    }
    // The module itself for rates whose rings are small enough to make in every run (making
    // large ones is all a run would do).
    const int firstRate = std::atoi(first.c_str());
    if (firstRate > int(chainRate) * 2) {
        return 0;
    }

    DspTestSupport::Host host(2);
    Resampler &resampler = resamplerFor(rateIndex, host);
    const unsigned before = resampler.getSourceRate();
    if (!apply(resampler, first, chainRate)) {
        if (resampler.getSourceRate() != before) {
            std::abort(); // a refusal changed the module
        }
        resampler.setInput(nullptr);
        return 0;
    }
    runBlock(resampler, host, frames, 1);
    if (nul) {
        apply(resampler, second, chainRate);
    }
    runBlock(resampler, host, frames, 2);
    runBlock(resampler, host, frames, 3);
    resampler.setInput(nullptr);
    // No main loop here: the sets the blocks replaced are let go by hand.
    resampler.deleteOldParameterSet();
    return 0;
}
