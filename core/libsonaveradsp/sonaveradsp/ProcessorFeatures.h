#pragma once

namespace Morvex
{

// What this processor's vector units offer; the DSP loops pick their fastest form by it. Each
// call reads a word the runtime filled in before the program started: cheap enough for the audio
// thread, and safe in a static initialiser. False on processors other than x86-64.
bool processorHasSse41();
bool processorHasAvx2();

} // namespace Morvex
