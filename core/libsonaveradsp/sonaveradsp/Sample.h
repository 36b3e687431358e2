#pragma once

#include <sonaveracpp/FixedPoint.h>

namespace Morvex
{

// The chain's sample: a signed Q4.27 number. Raw 2^27 is 1.0, full scale; the four integer bits
// leave headroom up to just below 16.0 for intermediate results.
using tSample = FixedPoint<4, 27, true>;

} // namespace Morvex
