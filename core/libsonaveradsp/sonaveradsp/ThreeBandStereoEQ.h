#pragma once

#include <sonaveradsp/Module.h>
#include <sonaveradsp/ProcessorFeatures.h>

namespace Morvex
{

// Module "stereo-equalizer": the equalizer's three bands (low shelf 300 Hz, peak 1 kHz, high
// shelf 3 kHz, Q 0.707) on two channels in one pass over the frames, with its own coefficient
// design and correction. The chain makes one whenever its configuration asks for a stereo
// "equalizer". Keys as the equalizer's: "low-gain", "mid-gain", "high-gain" (dB) and
// "gain-correction"; every parameter change tells the chain's hidden volume manager the boost
// being compensated (0 without correction). Passes its inputs through until its first
// parameters.
//
// Threads: setParameters on the control thread builds a ParameterSet, tells the hidden volume
// manager and hands the set over; process runs on the audio thread, which alone touches the
// filter state.
class ThreeBandStereoEQ : public Module
{
public:
    // What the audio thread gets, built whole on the control side.
    class ParameterSet : public Module::ParameterSet
    {
    public:
        // The exceptions of Parameters::getDouble for a malformed gain; ParsingException for a
        // gain that is no finite number, a largest gain of 16 dB or more with correction on, and
        // a band whose coefficients the sample format cannot hold.
        ParameterSet(const Parameters &parameters, unsigned sampleRate);
        ~ParameterSet() override;

        static constexpr int c_numBands = 3;
        static constexpr int c_numCoefficients = 5;
        using BandCoefficients = tSample[c_numCoefficients];

        // b0, b1, b2, a1, a2 of band 0 (low), 1 (mid) or 2 (high).
        const BandCoefficients &getCoefficients(int band) const { return m_coefficients[band]; }
        // Both outputs are multiplied by it; 1.0 when there is nothing to correct.
        tSample getCorrectionFactor() const { return m_correctionFactor; }
        // The compensated boost in dB, 0 or more.
        tSample getCorrectionDb() const { return m_correctionDb; }

    private:
        BandCoefficients m_coefficients[c_numBands];
        tSample m_correctionFactor;
        tSample m_correctionDb;
    };

    explicit ThreeBandStereoEQ(const Tools::String &id);
    ~ThreeBandStereoEQ() override;

    bool canProcessInPlace() const override;
    // A refused set leaves the module, its stored parameters included, as it was.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;
    void onModuleAddedToChain(Chain &chain) override;

    // For each band: s1 of channel 0, s1 of channel 1, s2 of channel 0, s2 of channel 1.
    static constexpr int c_numStates = ParameterSet::c_numBands * 4;
    // One block of each channel through the bands and the correction, in the form for the given
    // instruction set (portable, SSE4.1, AVX2; this processor must be able to run it), starting
    // from and updating the states. An output may be its own channel's input.
    static void runBands(InstructionSet instructionSet, const ParameterSet &set, const tSample *const (&input)[2],
                         tSample *const (&output)[2], const unsigned (&frames)[2], tSample (&state)[c_numStates]);

private:
    // Touched by the audio thread only and never cleared.
    tSample m_state[c_numStates];
    Chain *m_chain = nullptr;
};

} // namespace Morvex
