/*
 * Copies one block of the host's capture channels 0 and 1 into the two output buffers. setInput
 * publishes the wrapper with release ordering and getInput reads it with acquire, so the audio
 * thread sees a fully set-up wrapper. postSetup records the chain's largest block, which then caps
 * how many frames process accepts.
 */
#include <sonaveradsp/InputStage.h>

#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>

namespace Morvex
{

InputStage::InputStage(const Tools::String &id) : Module(id) {}

void InputStage::setInput(AlsaAudioBuffersWrapperBase *input)
{
    // Pairs with the acquire load in getInput.
    m_input.store(input, std::memory_order_release);
}

unsigned InputStage::getNumInPorts() const
{
    return 0;
}

unsigned InputStage::getNumOutPorts() const
{
    return 2;
}

void InputStage::postSetup(unsigned maxFramesPerProcessCall)
{
    Module::postSetup(maxFramesPerProcessCall);
    m_maxFrames.store(maxFramesPerProcessCall, std::memory_order_relaxed);
}

unsigned InputStage::getMaxHostFrames() const
{
    const unsigned room =
        std::min(getOutPortBuffer(0)->getNumSampleFramesCapacity(), getOutPortBuffer(1)->getNumSampleFramesCapacity());
    const unsigned maxFrames = m_maxFrames.load(std::memory_order_relaxed);
    // Example: capacities 1024 and 512 with maxFrames 256 give 256; before postSetup (maxFrames 0)
    // they give 512.
    return maxFrames > 0 ? std::min(room, maxFrames) : room;
}

void InputStage::process()
{
    AlsaAudioBuffersWrapperBase *input = getInput();
    // Without a wrapper the outputs keep their previous contents and size.
    if (!input) {
        return;
    }
    AudioBuffer *const leftOut = getOutBuffer(0);
    AudioBuffer *const rightOut = getOutBuffer(1);
    g_return_if_fail(leftOut && rightOut);
    AlsaChannelBuffer &leftIn = input->getChannel(0);
    AlsaChannelBuffer &rightIn = input->getChannel(1);

    const unsigned room = getMaxHostFrames();
    // Checked before setSize, so the output buffers are never asked to grow past their room on the
    // audio thread.
    if (leftIn.getNumFrames() > room || rightIn.getNumFrames() > room) {
        throw ParsingException("A block of %0 frames is larger than the %1 frames module %2 can take",
                               std::max(leftIn.getNumFrames(), rightIn.getNumFrames()), room, getID());
    }
    leftOut->setSize(leftIn.getNumFrames());
    rightOut->setSize(rightIn.getNumFrames());
    g_assert(leftOut->getNumSampleFrames() == rightOut->getNumSampleFrames());
    g_assert(leftOut->getNumSampleFrames() == leftIn.getNumFrames());
    g_assert(rightIn.getNumFrames() == leftIn.getNumFrames());

    // Each readSamples fills exactly the frame count the output was just sized to.
    leftIn.readSamples(leftOut->getRawData());
    rightIn.readSamples(rightOut->getRawData());
}

} // namespace Morvex
