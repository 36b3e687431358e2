#pragma once

#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/RingBuffer.h>

#include <sonaveracpp/FixedPoint.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Morvex
{

// Module "resampler": an input stage for a host whose capture side runs at another rate
// ("source-rate", in Hz) than the chain. The host's two channels go into one ring per channel;
// each block then produces as many frames at the chain's rate as the input received so far
// allows, by linear interpolation between neighbouring input samples. With equal rates it is
// exactly the input stage.
//
// Threads: setParameters on the control thread, process on the audio thread. The rings, the rate
// and the step travel to the audio thread in a parameter set, so that a rate changed while audio
// runs never resizes a ring under the audio thread's feet; the read position belongs to the
// audio thread.
class Resampler : public InputStage
{
public:
    // Reads at an index taken from the full 64-bit stream position.
    class Ring : public RingBuffer<tSample, DETAIL::StandardModulo>
    {
    public:
        const tSample &at(uint64_t position) const
        {
            return m_storage[DETAIL::StandardModulo()(position, m_storage.size())];
        }
    };
    using Step = FixedPoint<5, 27, false>;

    explicit Resampler(const Tools::String &id);

    // "source-rate" must be a positive number of Hz below 32 times the chain's rate: anything
    // else (it may come over D-Bus) is refused with ParsingException, or the exceptions of
    // Parameters::getInt for text that is no number, and leaves the module as it was. The same
    // rate again keeps the rings and the read position; another rate starts both afresh.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    void process() override;

    // The checks and the step of setParameters: the step for "source-rate" into sampleRate, the
    // rate in sourceRate; the same exceptions.
    static Step parseSourceRate(const Parameters &parameters, unsigned sampleRate, const Tools::String &id,
                                unsigned &sourceRate);

    unsigned getSourceRate() const { return m_sourceRate.load(std::memory_order_relaxed); }
    // Chain rate over source rate; 0 before a source rate is set.
    double getRatio() const;
    // Input samples advanced per output frame, as published by the last setParameters.
    Step getStep() const { return m_publishedStep; }
    // Audio thread: the interpolated sample at the current read position.
    tSample getInSample(const Ring &buffer) const;

private:
    struct Settings : ParameterSet {
        unsigned sourceRate = 0;
        unsigned chainRate = 0;
        Step step;
        // Counts the pairs of rings made; a new pair restarts the read position.
        uint64_t generation = 0;
        std::shared_ptr<Ring> left;
        std::shared_ptr<Ring> right;
    };

    // Control side.
    std::atomic<unsigned> m_sourceRate{0};
    Step m_publishedStep;
    unsigned m_publishedChainRate = 0;
    uint64_t m_publishedGeneration = 0;
    std::shared_ptr<Ring> m_publishedLeft;
    std::shared_ptr<Ring> m_publishedRight;

    // Audio side.
    uint64_t m_generation = 0;
    uint32_t m_fraction = 0;
    uint64_t m_readPosition = 1;
};

} // namespace Morvex
