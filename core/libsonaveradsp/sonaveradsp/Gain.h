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
// Threads: setParameters and fadeTo on the control thread, each handing the audio thread one
// ParameterSet (target, slope and the latest jump of the factor in force); process on the audio
// thread. The factor in force is the fade's position, which the audio thread moves sample by
// sample and block by block: it is the audio thread's alone, an atomic only so that isFading can
// look at it from the control side.
class Gain : public Module
{
public:
    explicit Gain(const Tools::String &id);

    // The factor is set at once, without a fade. A number that is no number throws the exceptions
    // of Parameters::getDouble; a gain that is not finite ("inf", "-inf", "nan") or of 24 dB or
    // more (which the sample format cannot hold) ParsingException; all leave the module as it was.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

    // The raw factor step per sample: (1 - 2^-13) / sampleRate.
    tSample calcGainChangeIncrement(unsigned sampleRate) const;
    // Ramps from the present factor to the factor of gainDb (-16 dB to just below +16 dB). Before
    // the first parameters there is no ramp slope yet, and the factor jumps there.
    void fadeTo(tSample gainDb);
    // Control thread: the factor last asked for.
    tSample getTargetGain() const;
    // Control thread: the factor in force (or the one a jump handed over is about to set) differs,
    // in single precision, from the target.
    bool isFading() const;

    // Audio thread: one block in place along the ramp, and one block times the factor in force.
    void processFading(AudioBuffer &buffer);
    void processWithoutFade(AudioBuffer &output, const AudioBuffer &input);

private:
    class ParameterSet;

    // Audio thread: adopts a newly handed-over set, makes its jump if the audio thread has not
    // made it yet, and returns the set in force (null before the first).
    const ParameterSet *adoptParameterSet();
    void fade(AudioBuffer &buffer, const ParameterSet *set);
    void scale(AudioBuffer &output, const AudioBuffer &input);
    // Control thread: the number of a new jump, and the hand-over of a set (kept in the members
    // below as well).
    uint32_t nextJump() const;
    void publish(tSample target, tSample increment, uint32_t jump, tSample jumpFactor);

    // Control thread: the contents of the set last handed over.
    tSample m_targetGain;
    tSample m_gainChangeIncrement;
    uint32_t m_jump = 0;
    tSample m_jumpFactor;

    // Written by the audio thread only.
    std::atomic<int32_t> m_currentGain{0};
    std::atomic<uint32_t> m_appliedJump{0};
};

} // namespace Morvex
