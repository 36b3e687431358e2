#pragma once

namespace Morvex
{
namespace HW
{
namespace Detail
{

// Compares two property names so that a hyphenated name equals its camel-case form
// ("power-state" and "PowerState"): 0 when equal, negative when a sorts first, positive
// when b does. A null pointer counts as the empty name.
int comparePropertyName(const char *a, const char *b);

} // namespace Detail
} // namespace HW
} // namespace Morvex
