#pragma once

#include <sonaveradsp/Module.h>

#include <atomic>
#include <cstdint>

namespace Morvex
{

// Module "limiter": a peak limiter on one channel. An envelope follows the rectified input, rising
// with the "attack" time and falling with the "release" time (milliseconds for 99 % of a step, 0
// for at once); while it lies above "threshold" (dB re full scale, 0 when missing) each sample is
// scaled by threshold / envelope. Silent for any non-zero input until its first parameters. The
// envelope runs on across blocks and parameter changes.
//
// Threads: setParameters on the control side, process on the audio thread; the coefficients and
// the threshold are single words, so a block may see some new and some old.
class Limiter : public Module
{
public:
    explicit Limiter(const Tools::String &id);

    // The exceptions of Parameters::getDouble for a malformed number; ParsingException for a
    // threshold of 24 dB or more, a negative time or a number that is not finite. A refused set
    // leaves the module as it was.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

    // The smoothing factor of a time in milliseconds at a rate: 0.01^(1 / (ms * rate / 1000)).
    static tSample coefficientOf(double milliseconds, unsigned sampleRate);
    tSample getAttackCoefficient() const { return tSample::fromRaw(m_attack.load(std::memory_order_relaxed)); }
    tSample getReleaseCoefficient() const { return tSample::fromRaw(m_release.load(std::memory_order_relaxed)); }
    tSample getThreshold() const { return tSample::fromRaw(m_threshold.load(std::memory_order_relaxed)); }
    tSample getEnvelope() const { return tSample::fromRaw(m_envelope.load(std::memory_order_relaxed)); }

private:
    std::atomic<int32_t> m_attack{0};
    std::atomic<int32_t> m_release{0};
    std::atomic<int32_t> m_threshold{0};
    // Audio thread writes; readable anywhere.
    std::atomic<int32_t> m_envelope{0};
};

} // namespace Morvex
