/*
 * A switch element shown as the text "0" or "1". Setting converts the text, does nothing when the
 * value is unchanged, and otherwise writes every channel, writes the element to the driver and
 * announces the change. setAlsaControlElementValues is the step subclasses replace to lay the flag
 * out differently.
 */
#include "alsa/BooleanAlsaControl.h"

namespace Morvex
{

using Tools::String;

BooleanAlsaControl::BooleanAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value)
    : AlsaControl(handle, info, value)
{
}

String BooleanAlsaControl::getStringValue() const
{
    // The state of channel 0 alone gives the text.
    return String::printString("%d", getBooleanAlsaValue() ? 1 : 0);
}

bool BooleanAlsaControl::setStringValue(const String &value)
{
    // Returns false without an element or when the value is unchanged; true means the setter below
    // wrote and announced it.
    if (!hasElement()) {
        return false;
    }
    const bool on = stringToBool(value);
    if (on == getBooleanAlsaValue()) {
        return false;
    }
    setBooleanAlsaValue(on);
    return true;
}

bool BooleanAlsaControl::stringToBool(const String &text) const
{
    return text == "1" || text.equals("true", false) || text.equals("yes", false);
}

bool BooleanAlsaControl::getBooleanAlsaValue() const
{
    // A missing value object reads as off.
    return getControl() && snd_ctl_elem_value_get_boolean(getControl(), 0) != 0;
}

void BooleanAlsaControl::setBooleanAlsaValue(bool on)
{
    // Checked again here so direct callers also skip writing and announcing an unchanged value.
    if (on == getBooleanAlsaValue() || !hasElement()) {
        return;
    }
    setAlsaControlElementValues(on);
    writeElement("BooleanAlsaControl");
    notifyChange();
}

void BooleanAlsaControl::setAlsaControlElementValues(bool on)
{
    // Every channel gets the same state.
    for (unsigned channel = 0; channel < getCount(); ++channel) {
        snd_ctl_elem_value_set_boolean(getControl(), channel, on ? 1 : 0);
    }
}

} // namespace Morvex
