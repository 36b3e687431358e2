/*
 * Asks the processor at run time which instruction sets it supports. The best one is cached in a
 * function-local static, which a namespace-scope constant fills while the library loads.
 */
#include <sonaveradsp/ProcessorFeatures.h>

namespace Morvex
{

bool processorCanRun(InstructionSet set)
{
    switch (set) {
    case InstructionSet::Portable:
        return true;
#if defined(__x86_64__)
    case InstructionSet::Sse41:
        return __builtin_cpu_supports("sse4.1");
    case InstructionSet::Avx2:
        // AVX2 counts only with SSE4.1 too, as each set includes the ones before it.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.1");
#endif
    // On other processors the vector cases are not compiled and land here.
    default:
        return false;
    }
}

InstructionSet getFastestInstructionSet()
{
    // Tried richest first; the static is initialised once, thread-safely, on the first call.
    static const InstructionSet s_fastest = processorCanRun(InstructionSet::Avx2)    ? InstructionSet::Avx2
                                            : processorCanRun(InstructionSet::Sse41) ? InstructionSet::Sse41
                                                                                     : InstructionSet::Portable;
    return s_fastest;
}

namespace
{
// Found while the library loads, so that the audio thread never waits on the guard.
[[maybe_unused]] const InstructionSet s_fastestReady = getFastestInstructionSet();
} // namespace

} // namespace Morvex
