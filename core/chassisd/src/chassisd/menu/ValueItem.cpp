/*
 * Keeps the last value of one named property from the adapter's changed-or-initial subscription
 * and redraws through the subclass's update only between enter and leave. It also turns JSON
 * values into clamped whole numbers for the concrete items and sends writes back to the adapter by
 * the property's name.
 */
#include "menu/ValueItem.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Morvex
{
namespace HW
{
namespace Menu
{

ValueItem::ValueItem(const Tools::String &name, Display::InterfaceAdapter &adapter)
    : m_adapter(adapter), m_name(name), m_connection(adapter.onChangedOrInitial(name, [this](const Json &value) {
          m_value = value;
          if (m_active)
              update();
      }))
{
}

void ValueItem::enter()
{
    m_active = true;
    Item::enter();
}

void ValueItem::leave()
{
    m_active = false;
}

int ValueItem::readValue(int min, int max, int absent) const
{
    const std::optional<long long> number = toNumber(m_value);
    if (!number)
        return absent;
    // The clamp runs on long long before narrowing, so 500 read with limits 0..359 gives 359, and
    // a huge number cannot overflow the int.
    return static_cast<int>(std::clamp<long long>(*number, min, max));
}

void ValueItem::write(const Json &value) const
{
    m_adapter.set(m_name, value);
}

std::optional<long long> ValueItem::toNumber(const Json &json)
{
    // A boolean counts as a number so switch-like properties can use readValue: true gives 1,
    // false gives 0.
    if (json.is_boolean())
        return json.get<bool>() ? 1 : 0;
    // An unsigned value above LLONG_MAX is pinned at LLONG_MAX instead of wrapping to a negative
    // number.
    if (json.is_number_unsigned())
        return static_cast<long long>(std::min<unsigned long long>(json.get<unsigned long long>(), LLONG_MAX));
    if (json.is_number_integer())
        return json.get<long long>();
    if (json.is_number_float()) {
        const double number = json.get<double>();
        if (std::isnan(number))
            return std::nullopt;
        // Limited before the cast, which is undefined outside the target's range.
        return static_cast<long long>(std::clamp(number, -9.0e18, 9.0e18));
    }
    return std::nullopt;
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
