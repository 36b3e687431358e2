#pragma once

#include <sonaveradsp/Module.h>
#include <sonaveradsp/ProcessorFeatures.h>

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
// Threads: setParameters on the control thread hands the three words over as one ParameterSet,
// so a block runs wholly with the old setting or wholly with the new; process and
// processAlongside run on the audio thread, which alone moves the envelope.
class Limiter : public Module
{
public:
    // What the audio thread gets: one whole setting.
    class ParameterSet : public Module::ParameterSet
    {
    public:
        ParameterSet(tSample attack, tSample release, tSample threshold);
        ~ParameterSet() override;

        tSample getAttackCoefficient() const { return m_attack; }
        tSample getReleaseCoefficient() const { return m_release; }
        tSample getThreshold() const { return m_threshold; }

    private:
        tSample m_attack;
        tSample m_release;
        tSample m_threshold;
    };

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
    // 0 .. 2^31 - 1, as the follower makes them). In place or not. Runs the form for
    // getFastestInstructionSet().
    static void applyEnvelopes(const tSample *in, const int32_t *envelopes, tSample threshold, tSample *out,
                               unsigned frames);
    // The same in the form for the given instruction set (portable, AVX2), which this processor
    // must be able to run.
    static void applyEnvelopes(InstructionSet set, const tSample *in, const int32_t *envelopes, tSample threshold,
                               tSample *out, unsigned frames);

    // The smoothing factor of a time in milliseconds at a rate: 0.01^(1 / (ms * rate / 1000)).
    static tSample coefficientOf(double milliseconds, unsigned sampleRate);
    // Control thread: the setting last handed to the audio thread (all 0 before the first).
    tSample getAttackCoefficient() const { return m_setting.getAttackCoefficient(); }
    tSample getReleaseCoefficient() const { return m_setting.getReleaseCoefficient(); }
    tSample getThreshold() const { return m_setting.getThreshold(); }
    // Any thread: the envelope after the last block.
    tSample getEnvelope() const { return tSample::fromRaw(m_envelope.load(std::memory_order_relaxed)); }

private:
    // Envelopes are worked out a stretch ahead of the output they scale.
    static constexpr unsigned c_stretch = 256;

    struct Lane;
    // Audio thread: this instance's share of a block of the given length, with the setting in
    // force; sizes the output.
    Lane lane(unsigned frames);
    template <unsigned N> static void follow(Lane *lanes, unsigned frames);
    template <unsigned N> static void run(Lane *lanes, unsigned frames);

    // Control thread.
    ParameterSet m_setting{tSample(), tSample(), tSample()};
    // Audio thread writes; readable anywhere.
    std::atomic<int32_t> m_envelope{0};
    // Audio thread: the envelopes of the current stretch, then the magnitudes they follow.
    int32_t m_envelopes[c_stretch + 1];
};

} // namespace Morvex
