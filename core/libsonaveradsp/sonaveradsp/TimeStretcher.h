#pragma once

#include <sonaveradsp/Module.h>

#include <atomic>
#include <cstdint>

namespace Morvex
{

// Module "timestretcher": passes its one input through, except that on request one block loses
// a sample (skip) or gains one (stretch), at the place where the signal changes least. The
// drift compensators drive it to keep the output in step with a reference clock.
//
// Declared as a stereo module, the right instance carries out the task its left partner took for
// the same block, so both channels always change length together whatever thread sets tasks.
//
// Threads: setTaskForNextBuffer from any thread; process on the audio thread; the sample count
// is read and reset outside the audio thread.
class TimeStretcher : public Module
{
public:
    enum TaskForNextBuffer : int32_t { NoTask = 0, Skip = 1, Stretch = 2 };

    explicit TimeStretcher(const Tools::String &id);

    bool canProcessInPlace() const override;
    unsigned getNumInPorts() const override;
    unsigned getNumOutPorts() const override;
    // Finds the left partner when this is the right instance of a stereo module.
    void preSetup(Chain &chain, unsigned maxFramesPerProcessCall) override;
    // The output gets room for one frame more than the largest block.
    void postSetup(unsigned maxFramesPerProcessCall) override;
    void process() override;

    // For the next block of at least two frames; replaces a task not yet carried out.
    void setTaskForNextBuffer(TaskForNextBuffer task);
    // The low 32 bits of the count of samples written since construction or the last reset.
    unsigned getNumSamplesProduced() const;
    void resetNumSamplesProduced();

    // The index k >= 1 of the input at which |x[k] - x[k-1]| is smallest (the first of equal
    // ones); 1 for fewer than three frames.
    unsigned findSmallestChangeInBuffer() const;
    void skip();
    void stretch();

private:
    // The task of this block: this instance's own, or the one its left partner took.
    TaskForNextBuffer takeTask(unsigned numFrames);

    std::atomic<int32_t> m_task{NoTask};
    // What this instance carried out in its last block; its right partner reads it in the same
    // block, on the same thread.
    TaskForNextBuffer m_latchedTask = NoTask;
    // The left instance of the same stereo module, when this is the right one.
    TimeStretcher *m_leader = nullptr;
    std::atomic<uint64_t> m_numSamplesProduced{0};
};

} // namespace Morvex
