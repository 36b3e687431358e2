#include <sonaveradsp/Limiter.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <cmath>
#include <limits>

namespace Morvex
{

using Tools::String;

Limiter::Limiter(const String &id) : Module(id) {}

tSample Limiter::coefficientOf(double milliseconds, unsigned sampleRate)
{
    // A time of 0 gives an infinite exponent and a factor of 0: the envelope follows at once.
    const double exponent = 1.0 / (milliseconds * static_cast<double>(sampleRate) * 0.001);
    return tSample::fromFloat(static_cast<float>(std::pow(0.01, exponent)));
}

void Limiter::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    // Everything is read and checked before anything is stored.
    const double attack = parameters.getDouble("attack");
    const double release = parameters.getDouble("release");
    const double thresholdDb = parameters.getDouble("threshold");
    if (!std::isfinite(attack) || attack < 0.0 || !std::isfinite(release) || release < 0.0) {
        throw ParsingException("The attack %0 or release %1 of module %2 is not a time of 0 ms or more",
                               parameters.getString("attack"), parameters.getString("release"), getID());
    }
    const float threshold = static_cast<float>(std::pow(2.0, thresholdDb / 6.0));
    if (!std::isfinite(thresholdDb) || !(threshold < 16.0f)) {
        throw ParsingException("The threshold %0 of module %1 is not below 24 dB", parameters.getString("threshold"),
                               getID());
    }
    Module::setParameters(parameters, sampleRate);
    m_threshold.store(tSample::fromFloat(threshold).getRaw(), std::memory_order_relaxed);
    m_attack.store(coefficientOf(attack, sampleRate).getRaw(), std::memory_order_relaxed);
    m_release.store(coefficientOf(release, sampleRate).getRaw(), std::memory_order_relaxed);
}

unsigned Limiter::getNumOutPorts() const
{
    return 1;
}

unsigned Limiter::getNumInPorts() const
{
    return 1;
}

void Limiter::process()
{
    const auto in = getInPort(0);
    const auto out = getOutPort(0);
    const unsigned frames = in->getNumSampleFrames();
    out->setSize(frames);
    g_assert(out->getNumSampleFrames() >= frames);

    const tSample attack = getAttackCoefficient();
    const tSample release = getReleaseCoefficient();
    const tSample threshold = getThreshold();
    tSample envelope = getEnvelope();
    const tSample *i = in->getRawData();
    tSample *o = out->getRawData();
    for (unsigned n = 0; n < frames; ++n) {
        const int32_t raw = i[n].getRaw();
        // The magnitude of -2^31 does not fit: it saturates one step below.
        const tSample x =
            tSample::fromRaw(raw >= 0                                     ? raw
                             : raw == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max()
                                                                          : -raw);
        const tSample coefficient = envelope < x ? attack : release;
        envelope = x + coefficient * (envelope - x);
        // The envelope is above the threshold (at least 0) here, so the division has no zero.
        o[n] = threshold < envelope ? (i[n] * threshold) / envelope : i[n];
    }
    m_envelope.store(envelope.getRaw(), std::memory_order_relaxed);
}

} // namespace Morvex
