#pragma once

// An empty tag whose type names T, so that overloads can be chosen by type alone
// (getEnumStrings(Reify<E>()) and the like) without a value of T.

namespace Morvex
{
namespace Tools
{

template <typename T> struct Reify {
    using type = T;
};

} // namespace Tools
} // namespace Morvex
