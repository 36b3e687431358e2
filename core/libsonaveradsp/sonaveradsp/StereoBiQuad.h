#pragma once

#include <sonaveradsp/BiQuad.h>

namespace Morvex
{

// Module "stereo-biquad": the biquad's filter, designed once, on two channels (input 0 to output
// 0, input 1 to output 1), each channel with its own filter memory. The chain makes one
// whenever its configuration asks for a stereo "biquad". Threads as the biquad's.
class StereoBiQuad : public BiQuad
{
public:
    explicit StereoBiQuad(const Tools::String &id);
    ~StereoBiQuad() override;

    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;
    // Already both channels in one pass.
    bool processAlongside(Module &other) override;

private:
    static constexpr unsigned c_channels = 2;

    tSample m_s1[c_channels];
    tSample m_s2[c_channels];
};

} // namespace Morvex
