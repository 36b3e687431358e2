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
    // A block larger than the outputs' room (the chain's largest block) is refused with
    // ParsingException instead of growing buffers on the audio thread.
    void process() override;

protected:
    AlsaAudioBuffersWrapperBase *getInput() const { return m_input.load(std::memory_order_acquire); }

private:
    std::atomic<AlsaAudioBuffersWrapperBase *> m_input{nullptr};
};

} // namespace Morvex
