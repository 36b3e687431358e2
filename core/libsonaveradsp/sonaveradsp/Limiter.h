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
    // Both instances in one pass when other is a limiter with a block of the same length.
    bool processAlongside(Module &other) override;

    // The output of a stretch of frames given the envelope after each frame: the input scaled
    // by threshold / envelope where the envelope lies above the threshold (envelopes in
    // 0 .. 2^31 - 1, as the follower makes them). In place or not. portable picks the loop
    // every processor runs, which the faster ones must match bit for bit.
    static void applyEnvelopes(const tSample *in, const int32_t *envelopes, tSample threshold, tSample *out,
                               unsigned frames, bool portable = false);

    // The smoothing factor of a time in milliseconds at a rate: 0.01^(1 / (ms * rate / 1000)).
    static tSample coefficientOf(double milliseconds, unsigned sampleRate);
    tSample getAttackCoefficient() const { return tSample::fromRaw(m_attack.load(std::memory_order_relaxed)); }
    tSample getReleaseCoefficient() const { return tSample::fromRaw(m_release.load(std::memory_order_relaxed)); }
    tSample getThreshold() const { return tSample::fromRaw(m_threshold.load(std::memory_order_relaxed)); }
    tSample getEnvelope() const { return tSample::fromRaw(m_envelope.load(std::memory_order_relaxed)); }

private:
    // Envelopes are worked out a stretch ahead of the output they scale.
    static constexpr unsigned c_stretch = 256;

    struct Lane;
    // This instance's share of a block of the given length; sizes the output.
    Lane lane(unsigned frames);
    template <unsigned N> static void follow(Lane *lanes, unsigned frames);
    template <unsigned N> static void run(Lane *lanes, unsigned frames);

    std::atomic<int32_t> m_attack{0};
    std::atomic<int32_t> m_release{0};
    std::atomic<int32_t> m_threshold{0};
    // Audio thread writes; readable anywhere.
    std::atomic<int32_t> m_envelope{0};
    // Audio thread: the envelopes of the current stretch, then the magnitudes they follow.
    int32_t m_envelopes[c_stretch + 1];
};

} // namespace Morvex
