#pragma once

#include <sonaveradsp/Module.h>

#include <atomic>
#include <cstdint>

namespace Morvex
{

// Module "gain": multiplies its one input by 2^(dB / 6) ("gain" in dB; 6 doubles, -6 halves),
// and offers the host a fade along a linear ramp of just under one unit of factor per second.
// Silent until its first parameters.
//
// Threads: setParameters and fadeTo on the control thread, process on the audio thread. The
// audio thread alone writes the factor in force; the control side publishes the target, and a
// jump of the factor in force, as single words, so that a new value is never lost to a ramp step
// taken at the same moment.
class Gain : public Module
{
public:
    explicit Gain(const Tools::String &id);

    // The factor is set at once, without a fade. A number that is no number throws the exceptions
    // of Parameters::getDouble, a gain of 24 dB or more (which the sample format cannot hold)
    // ParsingException; both leave the module as it was.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

    // The raw factor step per sample: (1 - 2^-13) / sampleRate.
    tSample calcGainChangeIncrement(unsigned sampleRate) const;
    // Ramps from the present factor to the factor of gainDb (-16 dB to just below +16 dB). Before
    // the first parameters there is no ramp slope yet, and the factor jumps there.
    void fadeTo(tSample gainDb);
    tSample getTargetGain() const;
    // The factor in force differs (in single precision) from the target.
    bool isFading() const;

    // Audio thread.
    void processFading(AudioBuffer &buffer);
    void processWithoutFade(AudioBuffer &output, const AudioBuffer &input);

private:
    // Hands a jump of the factor in force to the audio thread.
    void publishJump(tSample factor);
    // Audio thread: takes a published jump.
    void applyJump();
    // The factor in force, or the one a published jump is about to set.
    tSample getCurrentOrPendingGain() const;

    // Written by the audio thread only; read anywhere.
    std::atomic<int32_t> m_currentGain{0};
    std::atomic<int32_t> m_targetGain{0};
    std::atomic<int32_t> m_gainChangeIncrement{0};
    // A published jump: the factor in the low word, a sequence number in the high word.
    std::atomic<uint64_t> m_jump{0};
    uint32_t m_jumpSequence = 0; // control thread
    // Written by the audio thread after the factor it applied.
    std::atomic<uint32_t> m_appliedJumpSequence{0};
};

} // namespace Morvex
