#include <sonaveradsp/Limiter.h>
#include <sonaveradsp/LimiterLoopsPrivate.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace Morvex
{

using Tools::String;

Limiter::ParameterSet::ParameterSet(tSample attack, tSample release, tSample threshold)
    : m_attack(attack), m_release(release), m_threshold(threshold)
{
}

Limiter::ParameterSet::~ParameterSet() = default;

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
    const ParameterSet setting(coefficientOf(attack, sampleRate), coefficientOf(release, sampleRate),
                               tSample::fromFloat(threshold));
    auto published = std::make_unique<ParameterSet>(setting);
    Module::setParameters(parameters, sampleRate);
    m_setting = setting;
    setFutureParameterSet(published.release());
}

unsigned Limiter::getNumOutPorts() const
{
    return 1;
}

unsigned Limiter::getNumInPorts() const
{
    return 1;
}

// One channel's share of a block: its ports and a snapshot of its settings and envelope.
struct Limiter::Lane {
    const tSample *in;
    tSample *out;
    int32_t *scratch;
    int64_t attack;
    int64_t release;
    tSample threshold;
    int64_t envelope;
};

Limiter::Lane Limiter::lane(unsigned frames)
{
    AudioBuffer *const out = getOutBuffer(0);
    out->setSize(frames);
    g_assert(out->getNumSampleFrames() >= frames);
    // All zero before the first parameters: the output is then silent.
    const auto *set = static_cast<const ParameterSet *>(getCurrentParameterSet());
    return Lane{getInBuffer(0)->getRawData(),
                out->getRawData(),
                m_envelopes,
                set ? set->getAttackCoefficient().getRaw() : 0,
                set ? set->getReleaseCoefficient().getRaw() : 0,
                set ? set->getThreshold() : tSample(),
                m_envelope.load(std::memory_order_relaxed)};
}

namespace
{

// The magnitude of each sample; that of -2^31 does not fit and saturates one step below.
void magnitudes(const tSample *in, int32_t *out, unsigned frames)
{
    for (unsigned n = 0; n < frames; ++n) {
        const uint32_t raw = static_cast<uint32_t>(in[n].getRaw());
        const uint32_t sign = 0u - (raw >> 31);
        const int32_t magnitude = static_cast<int32_t>((raw ^ sign) - sign);
        out[n] = magnitude ^ (magnitude >> 31);
    }
}

} // namespace

// The envelope follower of N channels side by side; each scratch array holds the magnitudes of
// frames 0 .. frames - 1 and a spare entry, and receives the envelope after each frame.
//
// Envelope and magnitude both lie in 0 .. 2^31 - 1 and the coefficients in 0 .. 1.0, so every step
// is exact in 64 bits: the difference fits, the product shifted right is the 32-bit one, and the
// new envelope lies between the old one and the magnitude. What each step waits for is therefore
// kept short: the difference d to the next magnitude comes from the product and a difference of
// two inputs worked out beforehand, and both products are made before the sign of d picks one.
template <unsigned N> void Limiter::follow(Lane *lanes, unsigned frames)
{
    int64_t x[N];
    int64_t d[N];
    int32_t *scratch[N];
    int64_t attack[N];
    int64_t release[N];
    for (unsigned k = 0; k < N; ++k) {
        scratch[k] = lanes[k].scratch;
        scratch[k][frames] = 0;
        attack[k] = lanes[k].attack;
        release[k] = lanes[k].release;
        x[k] = scratch[k][0];
        d[k] = lanes[k].envelope - x[k];
    }
    for (unsigned n = 0; n < frames; ++n) {
        for (unsigned k = 0; k < N; ++k) {
            const int64_t fromAttack = (d[k] * attack[k]) >> tSample::c_fractionBits;
            const int64_t fromRelease = (d[k] * release[k]) >> tSample::c_fractionBits;
            // Music crosses the envelope at random: a select, not a branch the processor would
            // mispredict at every crossing (the compiler makes a branch of the plain expression).
#if defined(__x86_64__)
            int64_t step = fromRelease;
            asm("test %1, %1\n\tcmovs %2, %0" : "+r"(step) : "r"(d[k]), "r"(fromAttack) : "cc");
#else
            const int64_t step = d[k] < 0 ? fromAttack : fromRelease;
#endif
            const int64_t next = scratch[k][n + 1];
            scratch[k][n] = static_cast<int32_t>(x[k] + step);
            d[k] = step + (x[k] - next);
            x[k] = next;
        }
    }
    for (unsigned k = 0; k < N; ++k) {
        lanes[k].envelope = frames > 0 ? scratch[k][frames - 1] : lanes[k].envelope;
    }
}

template <unsigned N> void Limiter::run(Lane *lanes, unsigned frames)
{
    for (unsigned done = 0; done < frames;) {
        const unsigned count = std::min(frames - done, c_stretch);
        for (unsigned k = 0; k < N; ++k) {
            magnitudes(lanes[k].in + done, lanes[k].scratch, count);
        }
        follow<N>(lanes, count);
        for (unsigned k = 0; k < N; ++k) {
            applyEnvelopes(lanes[k].in + done, lanes[k].scratch, lanes[k].threshold, lanes[k].out + done, count);
        }
        done += count;
    }
}

void Limiter::process()
{
    const unsigned frames = getInBuffer(0)->getNumSampleFrames();
    Lane lanes[1] = {lane(frames)};
    run<1>(lanes, frames);
    m_envelope.store(static_cast<int32_t>(lanes[0].envelope), std::memory_order_relaxed);
}

bool Limiter::processAlongside(Module &other)
{
    // The twins of a stereo wrapper are of one type; a check of the type costs less than a cast
    // through the class hierarchy.
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    auto *const right = static_cast<Limiter *>(&other);
    const unsigned frames = getInBuffer(0)->getNumSampleFrames();
    // One after the other, the right channel would read what the left one wrote into a buffer
    // they share; in one pass it would not.
    const AudioBuffer *const rightIn = right->getInBuffer(0);
    if (rightIn->getNumSampleFrames() != frames || rightIn->getRawData() == getOutBuffer(0)->getRawData()) {
        return false;
    }
    Lane lanes[2] = {lane(frames), right->lane(frames)};
    run<2>(lanes, frames);
    m_envelope.store(static_cast<int32_t>(lanes[0].envelope), std::memory_order_relaxed);
    right->m_envelope.store(static_cast<int32_t>(lanes[1].envelope), std::memory_order_relaxed);
    return true;
}

namespace
{

void applyEnvelopesPortably(const tSample *in, const int32_t *envelopes, tSample threshold, tSample *out,
                            unsigned frames)
{
    for (unsigned n = 0; n < frames; ++n) {
        const tSample envelope = tSample::fromRaw(envelopes[n]);
        // The envelope is above the threshold (at least 0) here, so the division has no zero.
        out[n] = threshold < envelope ? (in[n] * threshold) / envelope : in[n];
    }
}

} // namespace

static_assert(sizeof(tSample) == sizeof(int32_t) && std::is_standard_layout<tSample>::value,
              "samples handed to the processor-specific loops as their raw words");

void Limiter::applyEnvelopes(const tSample *in, const int32_t *envelopes, tSample threshold, tSample *out,
                             unsigned frames)
{
    applyEnvelopes(getFastestInstructionSet(), in, envelopes, threshold, out, frames);
}

void Limiter::applyEnvelopes(InstructionSet set, const tSample *in, const int32_t *envelopes, tSample threshold,
                             tSample *out, unsigned frames)
{
    unsigned done = 0;
#if defined(__x86_64__)
    if (set == InstructionSet::Avx2) {
        done = LimiterLoops::applyEnvelopesAvx2(reinterpret_cast<const int32_t *>(in), envelopes, threshold.getRaw(),
                                                reinterpret_cast<int32_t *>(out), frames);
    }
#else
    (void)set;
#endif
    applyEnvelopesPortably(in + done, envelopes + done, threshold, out + done, frames - done);
}

} // namespace Morvex
