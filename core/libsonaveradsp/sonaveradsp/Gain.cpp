#include <sonaveradsp/Gain.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Morvex
{

using Tools::String;

// What the audio thread gets. Every set carries the latest jump the control side asked for, so a
// jump whose own set was replaced before the audio thread saw it is still made; the audio thread
// makes each numbered jump once.
class Gain::ParameterSet : public Module::ParameterSet
{
public:
    ParameterSet(tSample target, tSample increment, uint32_t jump, tSample jumpFactor)
        : m_target(target), m_increment(increment), m_jump(jump), m_jumpFactor(jumpFactor)
    {
    }

    // The factor the module heads for.
    tSample getTarget() const { return m_target; }
    // The step per sample along the ramp; 0 before the first parameters.
    tSample getIncrement() const { return m_increment; }
    // The number of the latest jump of the factor in force (0: none yet), and its factor.
    uint32_t getJump() const { return m_jump; }
    tSample getJumpFactor() const { return m_jumpFactor; }

private:
    tSample m_target;
    tSample m_increment;
    uint32_t m_jump;
    tSample m_jumpFactor;
};

namespace
{

const tSample c_unity = tSample::fromInt(1);

// 2^(dB / 6) in single precision; false when the factor does not fit a sample (24 dB and up,
// or no number at all).
bool factorOf(double exponent, tSample &factor)
{
    const float linear = static_cast<float>(std::pow(2.0, exponent));
    if (!(linear < 16.0f)) {
        return false;
    }
    factor = tSample::fromFloat(linear);
    return true;
}

} // namespace

Gain::Gain(const String &id) : Module(id) {}

void Gain::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    // Everything is read and checked before anything is stored, so a refused value leaves the
    // module, its stored parameters included, as it was.
    const double db = parameters.getDouble("gain");
    // "-inf" dB would give a factor of 0 and silence the chain: only finite numbers are gains.
    if (!std::isfinite(db)) {
        throw ParsingException("The gain %0 of module %1 is no finite number", parameters.getString("gain"), getID());
    }
    tSample factor;
    if (!factorOf(db / 6.0, factor)) {
        throw ParsingException("The gain %0 of module %1 is not below 24 dB", parameters.getString("gain"), getID());
    }
    Module::setParameters(parameters, sampleRate);
    publish(factor, calcGainChangeIncrement(sampleRate), nextJump(), factor);
}

unsigned Gain::getNumOutPorts() const
{
    return 1;
}

unsigned Gain::getNumInPorts() const
{
    return 1;
}

tSample Gain::calcGainChangeIncrement(unsigned sampleRate) const
{
    // Just under one unit of factor per second, whatever the rate (a rate of 0 saturates).
    return tSample::fromFloat((1.0f - 1.0f / 8192.0f) / static_cast<float>(sampleRate));
}

void Gain::fadeTo(tSample gainDb)
{
    tSample factor;
    factorOf(static_cast<double>((gainDb / tSample::fromInt(6)).toFloat()), factor); // always fits
    if (m_gainChangeIncrement.getRaw() == 0) {
        // No slope yet: nothing to ramp along.
        publish(factor, m_gainChangeIncrement, nextJump(), factor);
    } else {
        publish(factor, m_gainChangeIncrement, m_jump, m_jumpFactor);
    }
}

uint32_t Gain::nextJump() const
{
    // 0 stands for "no jump yet".
    return m_jump + 1 != 0 ? m_jump + 1 : 1;
}

void Gain::publish(tSample target, tSample increment, uint32_t jump, tSample jumpFactor)
{
    auto set = std::make_unique<ParameterSet>(target, increment, jump, jumpFactor);
    m_targetGain = target;
    m_gainChangeIncrement = increment;
    m_jump = jump;
    m_jumpFactor = jumpFactor;
    setFutureParameterSet(set.release());
}

tSample Gain::getTargetGain() const
{
    return m_targetGain;
}

bool Gain::isFading() const
{
    // Parameters set the factor in force at once, also before the audio thread has taken them.
    const tSample current = m_appliedJump.load(std::memory_order_acquire) != m_jump
                                ? m_jumpFactor
                                : tSample::fromRaw(m_currentGain.load(std::memory_order_relaxed));
    return current.toFloat() != m_targetGain.toFloat();
}

const Gain::ParameterSet *Gain::adoptParameterSet()
{
    const auto *set = static_cast<const ParameterSet *>(getCurrentParameterSet());
    if (set && set->getJump() != m_appliedJump.load(std::memory_order_relaxed)) {
        m_currentGain.store(set->getJumpFactor().getRaw(), std::memory_order_relaxed);
        // After the factor: the control side that sees the number sees the factor.
        m_appliedJump.store(set->getJump(), std::memory_order_release);
    }
    return set;
}

void Gain::process()
{
    const ParameterSet *set = adoptParameterSet();
    const AudioBuffer *const input = getInBuffer(0);
    AudioBuffer *const output = getOutBuffer(0);
    output->setSize(input->getNumSampleFrames());
    g_assert(output->getNumSampleFrames() >= input->getNumSampleFrames());
    const tSample target = set ? set->getTarget() : tSample();
    const bool fading = tSample::fromRaw(m_currentGain.load(std::memory_order_relaxed)).toFloat() != target.toFloat();
    if (!fading) {
        scale(*output, *input);
    } else {
        output->copyFrom(input);
        fade(*output, set);
    }
}

void Gain::processWithoutFade(AudioBuffer &output, const AudioBuffer &input)
{
    adoptParameterSet();
    scale(output, input);
}

void Gain::processFading(AudioBuffer &buffer)
{
    fade(buffer, adoptParameterSet());
}

void Gain::scale(AudioBuffer &output, const AudioBuffer &input)
{
    output.setSize(input.getNumSampleFrames());
    const tSample gain = tSample::fromRaw(m_currentGain.load(std::memory_order_relaxed));
    if (gain.getRaw() == 0) {
        output.silence();
    } else if (gain == c_unity) {
        output.copyFrom(&input);
    } else {
        // One pass, also when the output is the input's own buffer.
        const tSample *in = input.getRawData();
        tSample *out = output.getRawData();
        const unsigned frames = input.getNumSampleFrames();
        for (unsigned i = 0; i < frames; ++i) {
            out[i] = in[i] * gain;
        }
    }
}

void Gain::fade(AudioBuffer &buffer, const ParameterSet *set)
{
    const tSample current = tSample::fromRaw(m_currentGain.load(std::memory_order_relaxed));
    const tSample target = set ? set->getTarget() : tSample();
    const int32_t increment = set ? set->getIncrement().getRaw() : 0;
    tSample *samples = buffer.getRawData();
    const unsigned frames = buffer.getNumSampleFrames();
    if (increment <= 0) {
        // No slope yet: nothing to ramp along.
        buffer.amplify(target);
        m_currentGain.store(target.getRaw(), std::memory_order_relaxed);
        return;
    }

    // Both factors lie between 0 and 16, so their difference fits a word.
    const tSample difference = target - current;
    const tSample step = tSample::fromRaw(difference.getRaw() >= 0 ? increment : -increment);
    const auto rampLength =
        static_cast<unsigned>(std::fabs(difference.toFloat()) / tSample::fromRaw(increment).toFloat());

    tSample gain = current;
    const unsigned ramped = std::min(rampLength, frames);
    for (unsigned i = 0; i < ramped; ++i) {
        samples[i] = samples[i] * gain;
        gain = gain + step;
    }
    if (frames < rampLength) {
        m_currentGain.store(gain.getRaw(), std::memory_order_relaxed);
        return;
    }
    for (unsigned i = rampLength; i < frames; ++i) {
        samples[i] = samples[i] * target;
    }
    m_currentGain.store(target.getRaw(), std::memory_order_relaxed);
}

} // namespace Morvex
