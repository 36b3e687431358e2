/*
 * Turns the "biquad" parameters into Q4.27 coefficients on the control thread, rejecting every
 * input that could make them non-finite, and packs them with any matching bank kernel into a
 * ParameterSet. process filters one block of the current set through that kernel or through the
 * transposed own loop, keeping the two state words in the module between blocks. processAlongside
 * pairs the module with a twin of the same type and filters both channels in one pass through
 * runOwnLoopPair, which picks a portable, SSE4.1 or AVX2 form. Pairing happens only when each set
 * runs the own loop or a kernel exact to it.
 */
#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/BiQuadLoopsPrivate.h>

#include <sonaveracpp/ParsingException.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace Morvex
{

using Tools::String;

namespace
{

using Designer = AudioFilter::BiquadCoefficients<double, tSample>;

// Only these characteristics have their q checked; passthru, the shelves and every other
// characteristic accept any q.
bool usesQ(AudioFilter::Characteristic type)
{
    switch (type) {
    case AudioFilter::Lopass:
    case AudioFilter::Hipass:
    case AudioFilter::Bandpass:
    case AudioFilter::Notch:
    case AudioFilter::Peak:
        return true;
    default:
        return false;
    }
}

BiQuad::Coefficients design(const Parameters &parameters, unsigned sampleRate)
{
    // Taken as a copy so that a too-high frequency can replace it with passthru.
    String type = parameters.getString("type");
    const double frequency = parameters.getDouble("frequency");
    const double q = parameters.getDouble("q");
    const double gain = parameters.getDouble("gain");

    // Infinite or NaN inputs would design infinite or NaN coefficients, which the conversion
    // turns into arbitrary ones.
    if (!std::isfinite(frequency)) {
        throw ParsingException("The frequency %0 is no finite number for the BiQuad module",
                               parameters.getString("frequency"));
    }
    if (!std::isfinite(gain)) {
        throw ParsingException("The gain %0 is no finite number for the BiQuad module", parameters.getString("gain"));
    }
    // For example, at 48000 Hz any frequency from 24000 Hz up becomes passthru. This happens
    // before translation, so even an unknown type is then accepted.
    if (frequency >= 0.5 * sampleRate) {
        type = "passthru";
    }
    AudioFilter::Characteristic characteristic;
    if (!Designer::translateType(type, characteristic)) {
        throw ParsingException("The type %0 is unknown for the BiQuad module. Supported values are %1", type,
                               Designer::getListOfAvailableTypes(Designer::getTypes()));
    }
    // The designer divides by q for these types.
    if (usesQ(characteristic) && !(q > 0.0 && std::isfinite(q))) {
        throw ParsingException("The q %0 of a BiQuad of type %1 must be a finite number above 0", parameters.get("q"),
                               type);
    }

    double values[Designer::c_numCoefficients];
    // The five values are in the order b0, b1, b2, a1, a2, as the conversion below maps them.
    Designer::design(characteristic, sampleRate, frequency, q, gain, values);
    for (double value : values) {
        // Large finite values saturate in the conversion; only these would come out arbitrary.
        if (!std::isfinite(value)) {
            throw ParsingException("The parameters give the BiQuad of type %0 coefficients that are no finite numbers",
                                   type);
        }
    }
    return {Designer::toCoefficient(values[0]), Designer::toCoefficient(values[1]), Designer::toCoefficient(values[2]),
            Designer::toCoefficient(values[3]), Designer::toCoefficient(values[4])};
}

} // namespace

BiQuad::ParameterSet::ParameterSet(const Parameters &parameters, unsigned sampleRate)
    : ParameterSet(design(parameters, sampleRate))
{
}

// The kernel is looked up by coefficient values and is null when none matches; m_kernelExact
// starts false and is decided below.
BiQuad::ParameterSet::ParameterSet(const Coefficients &coefficients)
    : m_coefficients(coefficients), m_kernel(findPrecalculatedBiQuad(coefficients.b0, coefficients.b1, coefficients.b2,
                                                                     coefficients.a1, coefficients.a2)),
      m_kernelExact(false)
{
    // The lookup lets close coefficients through, and a kernel's one-product forms round
    // differently: only a kernel of these very coefficients in the two-product form is the own
    // loop in other clothes.
    const int32_t raw[5] = {coefficients.b0.getRaw(), coefficients.b1.getRaw(), coefficients.b2.getRaw(),
                            coefficients.a1.getRaw(), coefficients.a2.getRaw()};
    // The loop finds the table entry of the chosen kernel so that its raw words can be compared
    // with these.
    for (const PrecalculatedBiQuad &entry : c_precalculatedBiQuads) {
        if (m_kernel && entry.kernel == m_kernel) {
            // Equal b1 and a1, or equal b2 and a2, are treated as not exact even when every word
            // matches.
            m_kernelExact = std::equal(std::begin(raw), std::end(raw), std::begin(entry.coefficients)) &&
                            raw[1] != raw[3] && raw[2] != raw[4];
            break;
        }
    }
}

BiQuad::ParameterSet::~ParameterSet() = default;

void BiQuad::ParameterSet::filter(const tSample *input, tSample *output, unsigned frames, tSample &s1,
                                  tSample &s2) const
{
    // Both paths take and leave the same two state words, so switching sets between blocks
    // continues from the same memory.
    if (m_kernel) {
        m_kernel(input, output, frames, s1, s2);
    } else {
        runOwnLoop(m_coefficients, input, output, frames, s1, s2);
    }
}

BiQuad::BiQuad(const String &id) : Module(id) {}

BiQuad::~BiQuad() = default;

void BiQuad::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    // The design comes first: if it throws, Module::setParameters never runs and the stored
    // parameters stay those of the filter in force.
    auto set = std::make_unique<ParameterSet>(parameters, sampleRate);
    Module::setParameters(parameters, sampleRate);
    // The pointer is released only here, so the set is freed if the line above throws.
    setFutureParameterSet(set.release());
}

unsigned BiQuad::getNumOutPorts() const
{
    return 1;
}

unsigned BiQuad::getNumInPorts() const
{
    return 1;
}

const BiQuad::ParameterSet *BiQuad::getCurrentBiQuadParameterSet()
{
    return static_cast<const ParameterSet *>(getCurrentParameterSet());
}

void BiQuad::process()
{
    const AudioBuffer *const input = getInBuffer(0);
    AudioBuffer *const output = getOutBuffer(0);
    const unsigned frames = input->getNumSampleFrames();
    // The output follows the input's length; within the buffer's capacity this does not allocate.
    output->setSize(frames);
    const ParameterSet *set = getCurrentBiQuadParameterSet();
    // Before the first parameters the input is copied through and the state is left untouched.
    if (!set) {
        output->copyFrom(input);
        return;
    }
    set->filter(input->getRawData(), output->getRawData(), frames, m_s1, m_s2);
}

// This is the transposed form: s1 and s2 carry the partial sums into the next frame. For example,
// with b0 = 1.0 and the rest 0, y equals x and both states stay 0.
void BiQuad::runOwnLoop(const Coefficients &c, const tSample *input, tSample *output, unsigned frames, tSample &s1,
                        tSample &s2)
{
    // Each input sample is read before the output sample of the same index is written, so the
    // output may be the input. The coefficients in locals: the output could alias them as far as
    // the compiler knows, and it would load all five again after every store.
    const tSample b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    tSample state1 = s1;
    tSample state2 = s2;
    // Expanding the three steps gives y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2
    // y[n-2].
    for (unsigned i = 0; i < frames; ++i) {
        const tSample x = input[i];
        const tSample y = state1 + x * b0;
        output[i] = y;
        state1 = state2 + x * b1 - y * a1;
        state2 = x * b2 - y * a2;
    }
    // The states are written back once per block, not per frame.
    s1 = state1;
    s2 = state2;
}

namespace
{

// The two channels' recursions in plain C++: each step waits for the last, and the other
// channel's independent step fills that wait.
void runPairPortable(const BiQuad::Coefficients *const (&c)[2], const tSample *in0, const tSample *in1, tSample *out0,
                     tSample *out1, unsigned frames, tSample (&s1)[2], tSample (&s2)[2])
{
    // Each coefficient is kept in a local for the same reason as in runOwnLoop: stores through the
    // outputs cannot force reloads.
    const tSample lb0 = c[0]->b0, lb1 = c[0]->b1, lb2 = c[0]->b2, la1 = c[0]->a1, la2 = c[0]->a2;
    const tSample rb0 = c[1]->b0, rb1 = c[1]->b1, rb2 = c[1]->b2, ra1 = c[1]->a1, ra2 = c[1]->a2;
    tSample l1 = s1[0], l2 = s2[0], r1 = s1[1], r2 = s2[1];
    // Per frame, each channel runs the own loop's three steps in the same order, so each channel
    // gives what runOwnLoop would.
    for (unsigned i = 0; i < frames; ++i) {
        const tSample xl = in0[i];
        const tSample xr = in1[i];
        const tSample yl = l1 + xl * lb0;
        const tSample yr = r1 + xr * rb0;
        out0[i] = yl;
        out1[i] = yr;
        l1 = l2 + xl * lb1 - yl * la1;
        r1 = r2 + xr * rb1 - yr * ra1;
        l2 = xl * lb2 - yl * la2;
        r2 = xr * rb2 - yr * ra2;
    }
    s1[0] = l1;
    s2[0] = l2;
    s1[1] = r1;
    s2[1] = r2;
}

} // namespace

static_assert(sizeof(tSample) == sizeof(int32_t) && std::is_standard_layout<tSample>::value,
              "samples handed to the processor-specific loops as their raw words");

void BiQuad::runOwnLoopPair(const Coefficients *const (&coefficients)[2], const tSample *const (&input)[2],
                            tSample *const (&output)[2], unsigned frames, tSample (&s1)[2], tSample (&s2)[2])
{
    runOwnLoopPair(getFastestInstructionSet(), coefficients, input, output, frames, s1, s2);
}

void BiQuad::runOwnLoopPair(InstructionSet set, const Coefficients *const (&coefficients)[2],
                            const tSample *const (&input)[2], tSample *const (&output)[2], unsigned frames,
                            tSample (&s1)[2], tSample (&s2)[2])
{
#if defined(__x86_64__)
    // The x86_64 forms work on raw words: coefficients as five raw values per channel, states
    // copied out and written back after the loop.
    if (set != InstructionSet::Portable) {
        const BiQuadLoops::Coefficients c[2] = {
            {coefficients[0]->b0.getRaw(), coefficients[0]->b1.getRaw(), coefficients[0]->b2.getRaw(),
             coefficients[0]->a1.getRaw(), coefficients[0]->a2.getRaw()},
            {coefficients[1]->b0.getRaw(), coefficients[1]->b1.getRaw(), coefficients[1]->b2.getRaw(),
             coefficients[1]->a1.getRaw(), coefficients[1]->a2.getRaw()}};
        const int32_t *const in[2] = {reinterpret_cast<const int32_t *>(input[0]),
                                      reinterpret_cast<const int32_t *>(input[1])};
        int32_t *const out[2] = {reinterpret_cast<int32_t *>(output[0]), reinterpret_cast<int32_t *>(output[1])};
        int32_t state1[2] = {s1[0].getRaw(), s1[1].getRaw()};
        int32_t state2[2] = {s2[0].getRaw(), s2[1].getRaw()};
        // The split loop needs two frames to form the states from.
        if (set == InstructionSet::Avx2 && frames >= 2) {
            BiQuadLoops::runPairAvx2(c, in, out, frames, state1, state2);
        } else {
            // SSE4.1 runs for its own set and also for AVX2 on blocks of 0 or 1 frames.
            BiQuadLoops::runPairSse41(c, in, out, frames, state1, state2);
        }
        for (int channel = 0; channel < 2; ++channel) {
            s1[channel] = tSample::fromRaw(state1[channel]);
            s2[channel] = tSample::fromRaw(state2[channel]);
        }
        return;
    }
#else
    (void)set;
#endif
    // Non-x86_64 builds always take this path, whatever set is asked for.
    runPairPortable(coefficients, input[0], input[1], output[0], output[1], frames, s1, s2);
}

bool BiQuad::processAlongside(Module &other)
{
    // The types must match exactly, so a class derived from BiQuad is never paired with a plain
    // one.
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    BiQuad &twin = static_cast<BiQuad &>(other);
    const ParameterSet *sets[2] = {getCurrentBiQuadParameterSet(), twin.getCurrentBiQuadParameterSet()};
    // Refusals happen before any output is touched, so a false return leaves both modules exactly
    // as they were.
    if (!sets[0] || !sets[1] || (sets[0]->getKernel() && !sets[0]->isKernelExact()) ||
        (sets[1]->getKernel() && !sets[1]->isKernelExact())) {
        return false;
    }
    const AudioBuffer *const left = getInBuffer(0);
    const AudioBuffer *const right = twin.getInBuffer(0);
    const unsigned frames = left->getNumSampleFrames();
    // Blocks of different lengths are refused rather than paired over the shorter one.
    if (right->getNumSampleFrames() != frames) {
        return false;
    }
    AudioBuffer *const leftOut = getOutBuffer(0);
    AudioBuffer *const rightOut = twin.getOutBuffer(0);
    leftOut->setSize(frames);
    rightOut->setSize(frames);
    const Coefficients *const coefficients[2] = {&sets[0]->getCoefficients(), &sets[1]->getCoefficients()};
    const tSample *const inputs[2] = {left->getRawData(), right->getRawData()};
    tSample *const outputs[2] = {leftOut->getRawData(), rightOut->getRawData()};
    // Both modules' states go into arrays for the pair loop and back into each module afterwards,
    // left channel first.
    tSample s1[2] = {m_s1, twin.m_s1};
    tSample s2[2] = {m_s2, twin.m_s2};
    runOwnLoopPair(coefficients, inputs, outputs, frames, s1, s2);
    m_s1 = s1[0];
    m_s2 = s2[0];
    twin.m_s1 = s1[1];
    twin.m_s2 = s2[1];
    return true;
}

} // namespace Morvex
