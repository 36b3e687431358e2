// The FLAC encoder's conversion with AVX2; compiled with -mavx2.

#include <sonaveradsp/FlacEncoderLoopsPrivate.h>

namespace Morvex
{
namespace FlacEncoderLoops
{

void convertPairsAvx2(const int32_t *left, const int32_t *right, Pair *out, unsigned frames)
{
    convertPairs(left, right, out, frames);
}

} // namespace FlacEncoderLoops
} // namespace Morvex
