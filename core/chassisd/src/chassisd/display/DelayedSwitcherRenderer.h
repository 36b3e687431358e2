#pragma once

// What a delayed switcher of a setting of type T shows while the user steps through the values:
// the value (optionally led in by the setting's label), and clearing it again.

namespace Morvex
{
namespace HW
{
namespace Display
{

template <typename T> class DelayedSwitcherRenderer
{
public:
    virtual ~DelayedSwitcherRenderer() = default;
    virtual void render(T value, bool showLabel) = 0;
    // Removes the label; with all, the value too.
    virtual void clear(bool all) = 0;
};

} // namespace Display
} // namespace HW
} // namespace Morvex
