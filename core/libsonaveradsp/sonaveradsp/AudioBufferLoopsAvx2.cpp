// The peak meter's loop with AVX2; compiled with -mavx2.

#include <sonaveradsp/AudioBufferLoopsPrivate.h>

namespace Morvex
{
namespace AudioBufferLoops
{

int64_t peakAvx2(const int32_t *samples, unsigned count)
{
    return peakOf(samples, count);
}

} // namespace AudioBufferLoops
} // namespace Morvex
