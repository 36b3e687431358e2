/*
 * Holds a name and a text in memory, with null device handles; only the first text, or a changed
 * one, is stored and announced.
 */
#include "alsa/MockAlsaControl.h"

namespace Morvex
{

using Tools::String;

MockAlsaControl::MockAlsaControl(const String &name) : AlsaControl(nullptr, nullptr, nullptr), m_name(name) {}

String MockAlsaControl::getName() const
{
    return m_name;
}

String MockAlsaControl::getStringValue() const
{
    return m_value;
}

bool MockAlsaControl::setStringValue(const String &value)
{
    if (m_hasValue && value == m_value) {
        return false;
    }
    m_value = value;
    m_hasValue = true;
    notifyChange();
    return true;
}

} // namespace Morvex
