/*
 * Copies one channel through and, when a task is pending, makes the block one frame shorter or
 * longer at the spot where neighbouring samples differ least. skip drops that frame; stretch
 * inserts the average of it and the frame before it. setTaskForNextBuffer stores the task
 * atomically, and process takes it at most once per block of two or more frames. An instance that
 * is a StereoWrapper's right half ignores its own task and follows the task its left partner
 * latched for the same block, so both channels gain or lose a frame together. Output frames are
 * counted for getNumSamplesProduced.
 */
#include <sonaveradsp/TimeStretcher.h>

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/StereoWrapper.h>

#include <glib.h>

#include <cstdint>
#include <vector>

namespace Morvex
{

TimeStretcher::TimeStretcher(const Tools::String &id) : Module(id) {}

bool TimeStretcher::canProcessInPlace() const
{
    return false;
}

unsigned TimeStretcher::getNumInPorts() const
{
    return 1;
}

unsigned TimeStretcher::getNumOutPorts() const
{
    return 1;
}

void TimeStretcher::preSetup(Chain &chain, unsigned maxFramesPerProcessCall)
{
    Module::preSetup(chain, maxFramesPerProcessCall);
    // Reset on every setup, so an instance that is no longer some wrapper's right half decides for
    // itself.
    m_leader = nullptr;
    for (const auto &module : chain.getModules()) {
        auto wrapper = std::dynamic_pointer_cast<StereoWrapper>(module);
        // Only a wrapper whose right instance is this one matters; the left instance then leads.
        if (wrapper && wrapper->getRight().get() == this) {
            m_leader = dynamic_cast<TimeStretcher *>(wrapper->getLeft().get());
        }
    }
}

void TimeStretcher::postSetup(unsigned maxFramesPerProcessCall)
{
    // Setup is asked for one frame more than a block, while the port's size stays at the block
    // size. stretch adds at most one frame per block.
    Module::postSetup(maxFramesPerProcessCall + 1);
    getOutPort(0)->setSize(maxFramesPerProcessCall);
}

TimeStretcher::TaskForNextBuffer TimeStretcher::takeTask(unsigned numFrames)
{
    if (m_leader) {
        // The partner's decision counts; a task handed to this instance as well is spent with it.
        m_task.store(NoTask, std::memory_order_relaxed);
        // The leader's process ran first for this block and latched its task there; a block under
        // two frames ignores it, as the leader's own does.
        return numFrames >= 2 ? m_leader->m_latchedTask : NoTask;
    }
    // For the leader, a one-frame or empty block leaves m_task untouched.
    if (numFrames < 2) {
        return NoTask; // stays pending for a block that can carry it out
    }
    // One exchange: a task set while this block runs is carried out by the next one, never lost.
    return static_cast<TaskForNextBuffer>(m_task.exchange(NoTask, std::memory_order_acq_rel));
}

void TimeStretcher::process()
{
    const AudioBuffer *const in = getInBuffer(0);
    AudioBuffer *const out = getOutBuffer(0);
    const unsigned numFrames = in->getNumSampleFrames();
    out->setSize(numFrames);
    g_assert(out->getNumSampleFrames() >= in->getNumSampleFrames());
    const tSample *oldOutPtr = out->getRawData();
    out->copyFrom(in);

    // Kept in a member so that the follower can read this block's decision.
    m_latchedTask = takeTask(numFrames);
    if (numFrames >= 2) {
        if (m_latchedTask == Skip) {
            skip();
        } else if (m_latchedTask == Stretch) {
            stretch();
        }
        g_assert(oldOutPtr == getOutBuffer(0)->getRawData());
    }
    // Counted after the change: a 256-frame block adds 255 after Skip and 257 after Stretch.
    m_numSamplesProduced.fetch_add(out->getNumSampleFrames(), std::memory_order_relaxed);
}

void TimeStretcher::setTaskForNextBuffer(TaskForNextBuffer task)
{
    // The release pairs with the acq_rel exchange in takeTask.
    m_task.store(task, std::memory_order_release);
}

unsigned TimeStretcher::getNumSamplesProduced() const
{
    // The 64-bit-wide counter is truncated to unsigned here.
    return static_cast<unsigned>(m_numSamplesProduced.load(std::memory_order_relaxed));
}

void TimeStretcher::resetNumSamplesProduced()
{
    m_numSamplesProduced.store(0, std::memory_order_relaxed);
}

unsigned TimeStretcher::findSmallestChangeInBuffer() const
{
    const std::shared_ptr<const AudioBuffer> in = getInPort(0);
    const unsigned numFrames = in->getNumSampleFrames();
    // The same result the loop gives for two frames; process never calls here with fewer than two.
    if (numFrames < 3) {
        return 1;
    }
    const tSample *x = in->getRawData();
    unsigned best = 1;
    uint32_t bestChange = UINT32_MAX;
    // For samples [0, 10, 11, 20] the changes are 10, 1 and 9, so best is 2. The strict comparison
    // keeps the first of equal changes.
    for (unsigned k = 1; k < numFrames; ++k) {
        // The difference wraps in 32 bits; its magnitude is taken unsigned, so that the most
        // negative difference counts as the largest change and not as a negative one.
        const auto difference =
            static_cast<int32_t>(static_cast<uint32_t>(x[k].getRaw()) - static_cast<uint32_t>(x[k - 1].getRaw()));
        const uint32_t change =
            difference < 0 ? 0u - static_cast<uint32_t>(difference) : static_cast<uint32_t>(difference);
        if (change < bestChange) {
            bestChange = change;
            best = k;
        }
    }
    return best;
}

void TimeStretcher::skip()
{
    // The output at this point is still a copy of the input, so the indices found in the input
    // match the output's frames.
    const unsigned bestFrame = findSmallestChangeInBuffer();
    g_assert(bestFrame > 0);
    std::vector<tSample> &out = getOutPort(0)->getUnderlyingStorage();
    const size_t oldLen = out.size();
    // The result is always at least 1, so frame 0 is never removed; the later frames move down by
    // one.
    out.erase(out.begin() + bestFrame);
    g_assert((oldLen - 1) == out.size());
}

void TimeStretcher::stretch()
{
    const unsigned bestFrame = findSmallestChangeInBuffer();
    g_assert(bestFrame > 0);
    std::vector<tSample> &out = getOutPort(0)->getUnderlyingStorage();
    // The sum wraps in 32 bits and is divided with truncation toward zero. For [0, 10, 11, 20]
    // with best 2, the value 10 is inserted at index 2, giving [0, 10, 10, 11, 20].
    const auto sum = static_cast<int32_t>(static_cast<uint32_t>(out[bestFrame - 1].getRaw()) +
                                          static_cast<uint32_t>(out[bestFrame].getRaw()));
    out.insert(out.begin() + bestFrame, tSample::fromRaw(sum / 2));
}

} // namespace Morvex
