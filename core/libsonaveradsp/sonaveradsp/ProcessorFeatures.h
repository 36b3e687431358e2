#pragma once

namespace Morvex
{

// The instruction sets the DSP loops are written for, each including the ones before it: plain
// C++ that every processor runs, then the x86-64 vector extensions. A loop's faster forms live in
// files of their own (<Class>LoopsSse41.cpp, <Class>LoopsAvx2.cpp) compiled for their set alone,
// so the rest of the library runs anywhere; each computes what the portable form computes, bit
// for bit.
enum class InstructionSet { Portable, Sse41, Avx2 };

// Whether this processor runs code compiled for the set (only Portable on processors other than
// x86-64). Reads a word the runtime filled in before the program started: safe in a static
// initialiser.
bool processorCanRun(InstructionSet set);

// The richest set this processor runs, found once while the library loads: the DSP loops run
// their form for it. Any thread; the audio thread never waits on the first call.
InstructionSet getFastestInstructionSet();

} // namespace Morvex
