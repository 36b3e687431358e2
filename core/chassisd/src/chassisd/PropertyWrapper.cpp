/*
 * Implements the request, commit and listener paths of PropertyWrapper. requestUpdate only reaches
 * the setter, and set alone changes the stored value.
 */
#include "PropertyWrapper.h"

namespace Morvex
{
namespace HW
{

PropertyStatus PropertyWrapper::requestUpdate(const Json &value) const
{
    // The read-only test comes before validation, so a read-only property answers ReadOnly even to
    // a bad value.
    if (!m_updateHandler)
        return PropertyStatus::ReadOnly;
    if (!m_validator(value))
        return PropertyStatus::InvalidValue;
    try {
        return m_updateHandler(value);
    } catch (const std::exception &) {
        // The typed setter's only way to refuse.
        return PropertyStatus::InvalidValue;
    }
}

PropertyStatus PropertyWrapper::set(const Json &value, bool notify)
{
    if (!m_validator(value))
        return PropertyStatus::InvalidValue;
    // The JSON is stored exactly as given, not converted to the typed value first.
    m_value = value;
    if (notify)
        m_changed.send(m_value);
    return PropertyStatus::Ok;
}

Tools::Connection PropertyWrapper::onPropertyChanged(Listener listener)
{
    // An empty listener gets an empty connection, and nothing is connected.
    if (!listener)
        return Tools::Connection();
    return m_changed.connect(std::move(listener));
}

} // namespace HW
} // namespace Morvex
