#pragma once

#include <sonaveradsp/Sample.h>

#include <alsa/asoundlib.h>

namespace Morvex
{

// Sample conversion between the chain's Q4.27 samples and the host's PCM formats S16_LE,
// S24_3LE and S32_LE (little-endian bytes on every processor). Towards the narrower formats the
// value is rounded half up and clipped to full scale. Another format is a programming error of
// the caller (a failed assertion). Offered to the host; the chain itself never calls it.
class FormatConversion
{
public:
    static void convertTo(snd_pcm_format_t format, const tSample *source, void *destination, unsigned count);
    static void convertFrom(snd_pcm_format_t format, const void *source, tSample *destination, unsigned count);
};

} // namespace Morvex
