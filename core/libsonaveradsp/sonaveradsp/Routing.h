#pragma once

#include <sonaveradsp/Module.h>
#include <sonaveradsp/ProcessorFeatures.h>

#include <sonaveracpp/HardwareEnums.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace Morvex
{

// Small modules that move, combine and guard samples without filtering them. Where two inputs
// hold different frame counts, the modules that combine them work over the shorter.

// Module "mixer": the sample-by-sample sum (wrapping) of its two inputs; an input without frames
// passes the other one.
class Mixer : public Module
{
public:
    explicit Mixer(const Tools::String &id);
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;
};

// Module "switch": copies one of its two inputs ("selected-port", 0 when missing; anything not
// below 2, negative numbers included, selects 1). The other input is not read.
class Switch : public Module
{
public:
    explicit Switch(const Tools::String &id);
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

    unsigned getSelectedPort() const;
    // IllegalArgumentException for a port other than 0 or 1; the selection then stays.
    void setSelectedPort(unsigned port);

private:
    // Written on the control side, read by the audio thread at each block.
    std::atomic<uint32_t> m_selectedPort{0};
};

// Module "patchbay": routes a stereo pair (0 left, 1 right) by "routing": "stereo-l-r",
// "stereo-r-l", "mono-l", "mono-r" or "mono" (the mean of both). Any other text keeps the mode
// in force.
class PatchBay : public Module
{
public:
    explicit PatchBay(const Tools::String &id);
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

    HW::ChannelConfiguration getRoutingMode() const;
    void setRoutingMode(HW::ChannelConfiguration mode);

private:
    std::atomic<uint8_t> m_mode{static_cast<uint8_t>(HW::ChannelConfiguration::StereoActiveLeft)};
};

// Module "phase-invert": negates each sample (raw -2^31 stays -2^31).
class PhaseInversion : public Module
{
public:
    explicit PhaseInversion(const Tools::String &id);
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;
};

// Module "delay": delays its input by "delay" microseconds, rounded down to whole samples. The
// line is a power of two long; a new delay reaches the audio thread as one parameter set holding
// a new, silent line, its mask and its length, so the audio thread never sees a line being
// resized. Passes nothing (silence) until its first parameters.
class Delay : public Module
{
public:
    class ParameterSet : public Module::ParameterSet
    {
    public:
        ParameterSet(uint32_t delayFrames, uint32_t sequence);
        // Tells sets apart even when a new one takes a freed one's address.
        uint32_t getSequence() const { return m_sequence; }
        uint32_t getDelayFrames() const { return m_delayFrames; }
        uint32_t getMask() const { return m_mask; }
        // Audio thread only, once the set is in force.
        std::vector<tSample> &getLine() { return m_line; }

    private:
        uint32_t m_delayFrames;
        uint32_t m_sequence;
        uint32_t m_mask;
        std::vector<tSample> m_line;
    };

    explicit Delay(const Tools::String &id);
    // ParsingException for a negative delay or one whose frame count does not fit 32 bits (about
    // 89 ms at 48 kHz); the delay in force then stays.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

private:
    // Audio thread: the indices of the set in force, restarted with every new set.
    uint32_t m_publishedSequence = 0; // control side
    uint32_t m_indexedSequence = 0;
    uint32_t m_readIndex = 0;
    uint32_t m_writeIndex = 0;
};

// Module "clipguard": clamps each sample to -1.0 .. 1.0 minus one step. Threads: construction on
// the control thread, process on the audio thread; it has no parameters.
class ClipGuard : public Module
{
public:
    explicit ClipGuard(const Tools::String &id);
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

    // The clamp of frames samples, in place or not, in the form for getFastestInstructionSet().
    static void clamp(const tSample *in, tSample *out, unsigned frames);
    // The same in the form for the given instruction set (portable, AVX2), which this processor
    // must be able to run.
    static void clamp(InstructionSet set, const tSample *in, tSample *out, unsigned frames);
};

} // namespace Morvex
