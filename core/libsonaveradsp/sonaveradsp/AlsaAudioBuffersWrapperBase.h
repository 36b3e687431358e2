#pragma once

#include <sonaveradsp/AlsaChannelBuffer.h>

namespace Morvex
{

// The host's buffers of one block, handed to the input stage (capture side) and the output stage
// (playback side). Not owned by the chain.
class AlsaAudioBuffersWrapperBase
{
public:
    virtual ~AlsaAudioBuffersWrapperBase() = default;
    // 0 left, 1 right, further channels for multichannel output.
    virtual AlsaChannelBuffer &getChannel(unsigned channel) = 0;
};

} // namespace Morvex
