/*
 * Implements the routing modules of the audio chain. Each process() reads its input buffers, sizes
 * its outputs to the frames it writes and fills them through the shared copy and add helpers,
 * which also cope with an output that is its input's own buffer. Parameters arrive on the control
 * side through setParameters(). Switch and PatchBay keep theirs in relaxed atomics that are read
 * once per block, while Delay hands the audio thread a whole new ParameterSet with a line of its
 * own. ClipGuard picks its clamping loop by instruction set.
 */
#include <sonaveradsp/Routing.h>

#include <sonaveradsp/ClipGuardLoopsPrivate.h>
#include <sonaveradsp/IllegalArgumentException.h>

#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace Morvex
{

using Tools::String;

namespace
{

// out = the first frames of in; nothing to copy when the module works in place.
void copyFrames(AudioBuffer &out, const AudioBuffer &in, unsigned frames)
{
    out.setSize(frames);
    // Equal pointers mean the module works in place, where the samples already stand.
    if (out.getRawData() != in.getRawData()) {
        std::copy(in.getRawData(), in.getRawData() + frames, out.getRawData());
    }
}

// out[i] += in[i], wrapping in 32 bits.
void addFrames(AudioBuffer &out, const AudioBuffer &in, unsigned frames)
{
    tSample *o = out.getRawData();
    const tSample *i = in.getRawData();
    for (unsigned n = 0; n < frames; ++n) {
        o[n] = o[n] + i[n];
    }
}

} // namespace

Mixer::Mixer(const String &id) : Module(id) {}

unsigned Mixer::getNumOutPorts() const
{
    return 1;
}

unsigned Mixer::getNumInPorts() const
{
    return 2;
}

void Mixer::process()
{
    const AudioBuffer *const in0 = getInBuffer(0);
    const AudioBuffer *const in1 = getInBuffer(1);
    AudioBuffer *const out = getOutBuffer(0);
    const unsigned frames0 = in0->getNumSampleFrames();
    const unsigned frames1 = in1->getNumSampleFrames();
    // An input without frames passes the other one; with both empty, the output is sized to zero.
    if (frames0 == 0) {
        copyFrames(*out, *in1, frames1);
    } else if (frames1 == 0) {
        copyFrames(*out, *in0, frames0);
    } else {
        // Over the shorter input: inputs of 256 and 128 frames give 128.
        const unsigned frames = std::min(frames0, frames1);
        copyFrames(*out, *in0, frames);
        addFrames(*out, *in1, frames);
    }
}

Switch::Switch(const String &id) : Module(id) {}

void Switch::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    // Read before Module::setParameters. A negative value cast to unsigned becomes very large and,
    // like any value of 2 or more, clamps to port 1.
    const auto port = static_cast<unsigned>(parameters.getInt("selected-port"));
    Module::setParameters(parameters, sampleRate);
    m_selectedPort.store(port < getNumInPorts() ? port : getNumInPorts() - 1, std::memory_order_relaxed);
}

unsigned Switch::getNumOutPorts() const
{
    return 1;
}

unsigned Switch::getNumInPorts() const
{
    return 2;
}

unsigned Switch::getSelectedPort() const
{
    return m_selectedPort.load(std::memory_order_relaxed);
}

void Switch::setSelectedPort(unsigned port)
{
    if (port >= getNumInPorts()) {
        throw IllegalArgumentException("Module %0 has no input port %1 to select", getID(), port);
    }
    m_selectedPort.store(port, std::memory_order_relaxed);
}

void Switch::process()
{
    // Only the selected input is read; the output takes its frame count.
    const AudioBuffer *const in = getInBuffer(getSelectedPort());
    copyFrames(*getOutBuffer(0), *in, in->getNumSampleFrames());
}

PatchBay::PatchBay(const String &id) : Module(id) {}

void PatchBay::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    Module::setParameters(parameters, sampleRate);
    const HW::ChannelConfiguration mode =
        HW::ConversionTools::mapFromLegacyRoutingString(parameters.getString("routing"));
    // None marks text the mapping did not recognise, which leaves the mode in force.
    if (mode != HW::ChannelConfiguration::None) {
        setRoutingMode(mode);
    }
}

unsigned PatchBay::getNumOutPorts() const
{
    return 2;
}

unsigned PatchBay::getNumInPorts() const
{
    return 2;
}

HW::ChannelConfiguration PatchBay::getRoutingMode() const
{
    return static_cast<HW::ChannelConfiguration>(m_mode.load(std::memory_order_relaxed));
}

void PatchBay::setRoutingMode(HW::ChannelConfiguration mode)
{
    m_mode.store(static_cast<uint8_t>(mode), std::memory_order_relaxed);
}

void PatchBay::process()
{
    const AudioBuffer *const in0 = getInBuffer(0);
    const AudioBuffer *const in1 = getInBuffer(1);
    AudioBuffer *const out0 = getOutBuffer(0);
    AudioBuffer *const out1 = getOutBuffer(1);
    const unsigned frames = std::min(in0->getNumSampleFrames(), in1->getNumSampleFrames());
    // When working in place an output is its input's buffer: each case writes an output only after
    // the last read of the input that shares its buffer.
    switch (getRoutingMode()) {
    case HW::ChannelConfiguration::StereoActiveLeft:
        copyFrames(*out0, *in0, frames);
        copyFrames(*out1, *in1, frames);
        break;
    case HW::ChannelConfiguration::StereoActiveRight:
        // Copying crosswise in place would overwrite the left input before output 1 reads it, so
        // both are copied straight and output 0 is then swapped with port 1.
        copyFrames(*out0, *in0, frames);
        copyFrames(*out1, *in1, frames);
        out0->swap(getOutPort(1));
        break;
    case HW::ChannelConfiguration::BothLeft:
        copyFrames(*out0, *in0, frames);
        // Output 1 reads input 0 after output 0 is written; in place, output 0 is input 0's own
        // buffer, so that copy changed nothing.
        copyFrames(*out1, *in0, frames);
        break;
    case HW::ChannelConfiguration::BothRight:
        copyFrames(*out0, *in1, frames);
        copyFrames(*out1, *in1, frames);
        break;
    case HW::ChannelConfiguration::Mono:
        copyFrames(*out0, *in0, frames);
        addFrames(*out0, *in1, frames);
        // Raw 1 << 26 is 0.5 in Q4.27, so the sum becomes the mean: 0.6 and 0.2 give 0.8, then
        // 0.4; output 1 then copies the finished left output.
        out0->amplify(tSample::fromRaw(1 << 26));
        copyFrames(*out1, *out0, frames);
        break;
    default:
        // An unrecognised mode only sizes the outputs and writes no samples.
        out0->setSize(frames);
        out1->setSize(frames);
        break;
    }
}

PhaseInversion::PhaseInversion(const String &id) : Module(id) {}

unsigned PhaseInversion::getNumOutPorts() const
{
    return 1;
}

unsigned PhaseInversion::getNumInPorts() const
{
    return 1;
}

void PhaseInversion::process()
{
    const AudioBuffer *const in = getInBuffer(0);
    AudioBuffer *const out = getOutBuffer(0);
    const unsigned frames = in->getNumSampleFrames();
    out->setSize(frames);
    const tSample *i = in->getRawData();
    tSample *o = out->getRawData();
    // Works in place, since each sample is read before its slot is written.
    for (unsigned n = 0; n < frames; ++n) {
        // In unsigned arithmetic, so that -2^31 wraps onto itself.
        o[n] = tSample::fromRaw(static_cast<int32_t>(0u - static_cast<uint32_t>(i[n].getRaw())));
    }
}

Delay::ParameterSet::ParameterSet(uint32_t delayFrames, uint32_t sequence)
    : m_delayFrames(delayFrames), m_sequence(sequence)
{
    // The smallest power of two above the delay.
    uint32_t length = 1;
    // A delay of 0 gives length 1 and mask 0; a delay of 5 gives length 8 and mask 7, so index &
    // mask wraps within the line.
    while (length <= delayFrames) {
        length <<= 1;
    }
    m_mask = length - 1;
    // The new line starts silent, so the first delayFrames outputs after a change are zeros.
    m_line.assign(length, tSample());
}

Delay::Delay(const String &id) : Module(id) {}

void Delay::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    const int microseconds = parameters.getInt("delay");
    const uint64_t product = static_cast<uint64_t>(sampleRate) * static_cast<uint64_t>(std::max(microseconds, 0));
    // Checked before Module::setParameters, so a rejected delay changes nothing; at 48000 Hz, up
    // to 89478 microseconds fits in 32 bits.
    if (microseconds < 0 || product > std::numeric_limits<uint32_t>::max()) {
        throw ParsingException("The delay %0 of module %1 is out of range", parameters.getString("delay"), getID());
    }
    Module::setParameters(parameters, sampleRate);
    // 48000 Hz and 1500 microseconds give 72000000 / 1000000 = 72 frames; each set gets the next
    // sequence, so process() can notice it.
    setFutureParameterSet(new ParameterSet(static_cast<uint32_t>(product / 1000000u), ++m_publishedSequence));
}

unsigned Delay::getNumOutPorts() const
{
    return 1;
}

unsigned Delay::getNumInPorts() const
{
    return 1;
}

void Delay::process()
{
    auto *set = static_cast<ParameterSet *>(getCurrentParameterSet());
    const AudioBuffer *const in = getInBuffer(0);
    AudioBuffer *const out = getOutBuffer(0);
    const unsigned frames = in->getNumSampleFrames();
    out->setSize(frames);
    g_assert(out->getNumSampleFrames() >= frames);
    if (!set) {
        out->silence();
        return;
    }
    // A new set restarts both indices, with the writer leading the reader by exactly delayFrames,
    // which stays below the line's length.
    if (set->getSequence() != m_indexedSequence) {
        m_indexedSequence = set->getSequence();
        m_writeIndex = set->getDelayFrames();
        m_readIndex = 0;
    }
    tSample *line = set->getLine().data();
    const uint32_t mask = set->getMask();
    const tSample *i = in->getRawData();
    tSample *o = out->getRawData();
    for (unsigned n = 0; n < frames; ++n) {
        // The write comes before the read: with a delay of 0, both indices hit the same slot and
        // the input passes straight through. The input sample is also read before an in-place
        // output overwrites it.
        line[m_writeIndex++ & mask] = i[n];
        o[n] = line[m_readIndex++ & mask];
    }
}

ClipGuard::ClipGuard(const String &id) : Module(id) {}

unsigned ClipGuard::getNumOutPorts() const
{
    return 1;
}

unsigned ClipGuard::getNumInPorts() const
{
    return 1;
}

// The clamping loops take raw int32 words, which holds only while tSample is one standard-layout
// 32-bit word.
static_assert(sizeof(tSample) == sizeof(int32_t) && std::is_standard_layout<tSample>::value,
              "samples handed to the processor-specific loops as their raw words");

void ClipGuard::clamp(const tSample *in, tSample *out, unsigned frames)
{
    clamp(getFastestInstructionSet(), in, out, frames);
}

void ClipGuard::clamp(InstructionSet set, const tSample *in, tSample *out, unsigned frames)
{
    const auto *raw = reinterpret_cast<const int32_t *>(in);
    auto *clamped = reinterpret_cast<int32_t *>(out);
#if defined(__x86_64__)
    // Only x86-64 builds have the AVX2 loop; other builds ignore the set and run the portable
    // loop.
    if (set == InstructionSet::Avx2) {
        ClipGuardLoops::clampAvx2(raw, clamped, frames);
        return;
    }
#else
    (void)set;
#endif
    ClipGuardLoops::clampTo(raw, clamped, frames);
}

void ClipGuard::process()
{
    const AudioBuffer *const in = getInBuffer(0);
    AudioBuffer *const out = getOutBuffer(0);
    const unsigned frames = in->getNumSampleFrames();
    out->setSize(frames);
    g_assert(out->getNumSampleFrames() >= frames);
    // Input and output may be the same buffer, as the clamp allows either.
    clamp(in->getRawData(), out->getRawData(), frames);
}

} // namespace Morvex
