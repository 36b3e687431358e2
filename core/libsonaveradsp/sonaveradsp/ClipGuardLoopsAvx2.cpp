// The clip guard's clamp with AVX2; compiled with -mavx2.

#include <sonaveradsp/ClipGuardLoopsPrivate.h>

namespace Morvex
{
namespace ClipGuardLoops
{

void clampAvx2(const int32_t *in, int32_t *out, unsigned frames)
{
    clampTo(in, out, frames);
}

} // namespace ClipGuardLoops
} // namespace Morvex
