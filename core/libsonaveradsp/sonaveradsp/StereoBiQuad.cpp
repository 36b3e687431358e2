#include <sonaveradsp/StereoBiQuad.h>

#include <memory>

namespace Morvex
{

StereoBiQuad::StereoBiQuad(const Tools::String &id) : BiQuad(id) {}

StereoBiQuad::~StereoBiQuad() = default;

unsigned StereoBiQuad::getNumOutPorts() const
{
    return c_channels;
}

unsigned StereoBiQuad::getNumInPorts() const
{
    return c_channels;
}

bool StereoBiQuad::processAlongside(Module &)
{
    return false;
}

void StereoBiQuad::process()
{
    const ParameterSet *set = getCurrentBiQuadParameterSet();
    // A kernel serves one channel at a time; where it computes what the own loop does, the
    // two-channel loop is faster.
    if (set && (!set->getKernel() || set->isKernelExact())) {
        const AudioBuffer *const left = getInBuffer(0);
        const AudioBuffer *const right = getInBuffer(1);
        const unsigned frames = left->getNumSampleFrames();
        if (right->getNumSampleFrames() == frames) {
            AudioBuffer *const leftOut = getOutBuffer(0);
            AudioBuffer *const rightOut = getOutBuffer(1);
            leftOut->setSize(frames);
            rightOut->setSize(frames);
            const tSample *const inputs[c_channels] = {left->getRawData(), right->getRawData()};
            tSample *const outputs[c_channels] = {leftOut->getRawData(), rightOut->getRawData()};
            const Coefficients *const coefficients[c_channels] = {&set->getCoefficients(), &set->getCoefficients()};
            runOwnLoopPair(coefficients, inputs, outputs, frames, m_s1, m_s2);
            return;
        }
    }
    for (unsigned channel = 0; channel < c_channels; ++channel) {
        const AudioBuffer *const input = getInBuffer(channel);
        AudioBuffer *const output = getOutBuffer(channel);
        // Each channel over its own block length: the chain feeds both alike, and a shorter
        // block on one side is then never read past its end.
        const unsigned frames = input->getNumSampleFrames();
        output->setSize(frames);
        if (!set) {
            output->copyFrom(input);
        } else {
            set->filter(input->getRawData(), output->getRawData(), frames, m_s1[channel], m_s2[channel]);
        }
    }
}

} // namespace Morvex
