#include <sonaveradsp/Gain.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace Morvex
{

using Tools::String;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the audio thread takes a jump without a lock");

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
    m_gainChangeIncrement.store(calcGainChangeIncrement(sampleRate).getRaw(), std::memory_order_relaxed);
    m_targetGain.store(factor.getRaw(), std::memory_order_relaxed);
    publishJump(factor);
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
    m_targetGain.store(factor.getRaw(), std::memory_order_relaxed);
    if (m_gainChangeIncrement.load(std::memory_order_relaxed) == 0) {
        publishJump(factor);
    }
}

tSample Gain::getTargetGain() const
{
    return tSample::fromRaw(m_targetGain.load(std::memory_order_relaxed));
}

bool Gain::isFading() const
{
    // Parameters set the factor in force at once, also before the audio thread has taken them.
    return getCurrentOrPendingGain().toFloat() != getTargetGain().toFloat();
}

void Gain::publishJump(tSample factor)
{
    if (++m_jumpSequence == 0) {
        ++m_jumpSequence; // 0 stands for "nothing published"
    }
    m_jump.store((static_cast<uint64_t>(m_jumpSequence) << 32) | static_cast<uint32_t>(factor.getRaw()),
                 std::memory_order_release);
}

void Gain::applyJump()
{
    const uint64_t jump = m_jump.load(std::memory_order_acquire);
    const auto sequence = static_cast<uint32_t>(jump >> 32);
    if (sequence != m_appliedJumpSequence.load(std::memory_order_relaxed)) {
        m_currentGain.store(static_cast<int32_t>(static_cast<uint32_t>(jump)), std::memory_order_relaxed);
        m_appliedJumpSequence.store(sequence, std::memory_order_release);
    }
}

tSample Gain::getCurrentOrPendingGain() const
{
    const uint64_t jump = m_jump.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(jump >> 32) != m_appliedJumpSequence.load(std::memory_order_acquire)) {
        return tSample::fromRaw(static_cast<int32_t>(static_cast<uint32_t>(jump)));
    }
    return tSample::fromRaw(m_currentGain.load(std::memory_order_relaxed));
}

void Gain::process()
{
    applyJump();
    const AudioBuffer *const input = getInBuffer(0);
    AudioBuffer *const output = getOutBuffer(0);
    output->setSize(input->getNumSampleFrames());
    g_assert(output->getNumSampleFrames() >= input->getNumSampleFrames());
    // The audio thread's own view: parameters arriving meanwhile wait for the next block.
    const bool fading =
        tSample::fromRaw(m_currentGain.load(std::memory_order_relaxed)).toFloat() != getTargetGain().toFloat();
    if (!fading) {
        processWithoutFade(*output, *input);
    } else {
        output->copyFrom(input);
        processFading(*output);
    }
}

void Gain::processWithoutFade(AudioBuffer &output, const AudioBuffer &input)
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

void Gain::processFading(AudioBuffer &buffer)
{
    const tSample current = tSample::fromRaw(m_currentGain.load(std::memory_order_relaxed));
    const tSample target = getTargetGain();
    const int32_t increment = m_gainChangeIncrement.load(std::memory_order_relaxed);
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
