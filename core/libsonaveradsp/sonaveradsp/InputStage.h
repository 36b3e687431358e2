#pragma once

#include <sonaveradsp/AlsaAudioBuffersWrapperBase.h>
#include <sonaveradsp/Module.h>

#include <atomic>

namespace Morvex
{

// Module "input": pulls one block of the host's capture channels 0 and 1 into outputs 0 (left)
// and 1 (right). The host's frame count becomes the block length of everything downstream.
class InputStage : public Module
{
public:
    explicit InputStage(const Tools::String &id);

    // Before the first block; not owned.
    void setInput(AlsaAudioBuffersWrapperBase *input);

    unsigned getNumInPorts() const override;
    unsigned getNumOutPorts() const override;
    // Keeps the chain's largest block.
    void postSetup(unsigned maxFramesPerProcessCall) override;
    // A block larger than the chain's largest block is refused with ParsingException instead of
    // growing buffers on the audio thread (the outputs' reserve belongs to time stretchers).
    void process() override;

protected:
    AlsaAudioBuffersWrapperBase *getInput() const { return m_input.load(std::memory_order_acquire); }

    // The largest block the host may deliver: the chain's largest block once set up, else the
    // outputs' room.
    unsigned getMaxHostFrames() const;

private:
    std::atomic<AlsaAudioBuffersWrapperBase *> m_input{nullptr};
    std::atomic<unsigned> m_maxFrames{0};
};

} // namespace Morvex
