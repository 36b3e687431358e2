#pragma once

namespace Morvex
{
namespace HW
{

// A linear mapping of the input range onto the output range.
template <typename T> struct LinearMapping {
    T inputMinimum;
    T inputMaximum;
    T outputMinimum;
    T outputMaximum;
};

} // namespace HW
} // namespace Morvex
