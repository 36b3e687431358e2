#pragma once

#include <sonaveradsp/BiquadKernelBank.h>
#include <sonaveradsp/Module.h>
#include <sonaveradsp/ProcessorFeatures.h>

namespace Morvex
{

// Module "biquad": a second-order filter on one channel. Parameters "type" (passthru, lopass,
// hipass, bandpass, notch, peak, loshelf, hishelf), "frequency" (Hz), "q" and "gain" (dB). The
// filter is designed on the control side; the audio thread runs the recursion in Q4.27, through
// a ready-made kernel of the bank when the coefficients match one. Passes its input through
// until its first parameters. The filter memory is never cleared: a new design continues from
// what the last one left.
//
// Threads: setParameters on the control thread designs a ParameterSet and hands it over;
// process and processAlongside run on the audio thread, which alone touches the filter memory.
class BiQuad : public Module
{
public:
    // b0, b1, b2, a1, a2 of y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
    struct Coefficients {
        tSample b0, b1, b2, a1, a2;
    };

    // What the audio thread gets: the coefficients and the kernel chosen for them. The choice
    // travels with the set, so no block ever runs one set's coefficients through another's kernel.
    class ParameterSet : public Module::ParameterSet
    {
    public:
        // Designs the filter. The exceptions of Parameters::getDouble for a malformed number;
        // ParsingException for an unknown type, a frequency or gain that is no finite number, a q
        // that is not above 0 for the types that use it, and a design that gives no finite
        // coefficients. A frequency of half the rate or more passes the signal through.
        ParameterSet(const Parameters &parameters, unsigned sampleRate);
        explicit ParameterSet(const Coefficients &coefficients);
        ~ParameterSet() override;

        const Coefficients &getCoefficients() const { return m_coefficients; }
        // Null when no kernel matches: then the module's own loop runs.
        BiQuadKernel getKernel() const { return m_kernel; }
        // True when the kernel computes exactly what the own loop does on these coefficients, so
        // that a faster loop may stand in for it.
        bool isKernelExact() const { return m_kernelExact; }
        // One block of one channel, in place or not.
        void filter(const tSample *input, tSample *output, unsigned frames, tSample &s1, tSample &s2) const;

    private:
        Coefficients m_coefficients;
        BiQuadKernel m_kernel;
        bool m_kernelExact;
    };

    explicit BiQuad(const Tools::String &id);
    ~BiQuad() override;

    // A refused parameter set (see ParameterSet) leaves the module as it was, its stored
    // parameters included, so that getParameters reports the filter in force.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

    // The recursion with the coefficients as data, for a design the bank does not hold.
    static void runOwnLoop(const Coefficients &coefficients, const tSample *input, tSample *output, unsigned frames,
                           tSample &s1, tSample &s2);
    // runOwnLoop on two channels of one length at once, each with its own coefficients and
    // state, with the results of runOwnLoop on each. Both inputs of a frame are read before its
    // outputs are written, so an output may be either input. Runs the form for
    // getFastestInstructionSet().
    static void runOwnLoopPair(const Coefficients *const (&coefficients)[2], const tSample *const (&input)[2],
                               tSample *const (&output)[2], unsigned frames, tSample (&s1)[2], tSample (&s2)[2]);
    // The same in the form for the given instruction set (portable, SSE4.1, AVX2), which this
    // processor must be able to run.
    static void runOwnLoopPair(InstructionSet set, const Coefficients *const (&coefficients)[2],
                               const tSample *const (&input)[2], tSample *const (&output)[2], unsigned frames,
                               tSample (&s1)[2], tSample (&s2)[2]);

    // This module and other, a BiQuad of the same type (the right-hand twin in a stereo wrapper),
    // in one pass when both have parameters and their blocks are of one length.
    bool processAlongside(Module &other) override;

protected:
    // Audio thread: the set in force, null before the first parameters.
    const ParameterSet *getCurrentBiQuadParameterSet();

private:
    tSample m_s1;
    tSample m_s2;
};

} // namespace Morvex
