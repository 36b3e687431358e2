#include <sonaveradsp/ProcessorFeatures.h>

namespace Morvex
{

bool processorHasSse41()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

bool processorHasAvx2()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace Morvex
