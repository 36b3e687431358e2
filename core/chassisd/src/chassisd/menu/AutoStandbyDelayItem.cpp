/*
 * Shows and edits the auto-standby delay through the property that ValueItem reads and writes,
 * drawing it in minutes on the display's menu layer and stepping it along a fixed table of
 * seconds.
 */
#include "menu/AutoStandbyDelayItem.h"

#include "display/LayerData.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/NumericProperty.h>

#include <algorithm>
#include <iterator>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::Strings;

namespace
{

// Seconds.
constexpr int c_steps[] = {0, 300, 900, 1800, 3600};
constexpr int c_secondsPerMinute = 60;

} // namespace

AutoStandbyDelayItem::AutoStandbyDelayItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
    : ValueItem(ChassisdProperty<AutoStandbyDelay>::c_name, adapter), m_controller(controller)
{
}

void AutoStandbyDelayItem::update()
{
    // A delay of 900 is drawn as 15 with the minute unit; integer division drops leftover seconds,
    // so 930 is also drawn as 15.
    const int delay = getDelay();
    if (delay > 0)
        m_controller.setLayer(
            Display::Layer::Menu,
            Display::LayerData(delay / c_secondsPerMinute, Strings::Id::UnitMinute, Strings::Id::NavHintPreviousNext));
    else
        m_controller.setLayer(Display::Layer::Menu, Display::LayerData(Strings::Id::Off, Strings::Id::Empty,
                                                                       Strings::Id::NavHintPreviousNext));
}

bool AutoStandbyDelayItem::changeValue(int8_t delta, bool)
{
    const int delay = getDelay();
    int next;
    if (delta < 0) {
        // The largest step below, or 0.
        const auto below = std::lower_bound(std::begin(c_steps), std::end(c_steps), delay);
        next = below == std::begin(c_steps) ? 0 : *std::prev(below);
    } else {
        // The smallest step above, or the last.
        const auto above = std::upper_bound(std::begin(c_steps), std::end(c_steps), delay);
        next = above == std::end(c_steps) ? c_steps[std::size(c_steps) - 1] : *above;
    }
    write(next);
    // The key counts as handled even at either end of the table, where the written value does not
    // change.
    return true;
}

int AutoStandbyDelayItem::getDelay() const
{
    return readValue(AutoStandbyDelay::c_min, AutoStandbyDelay::c_max, 0);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
