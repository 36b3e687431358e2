#pragma once

#include "alsa/AlsaControl.h"

namespace Morvex
{

// A boolean element (a switch): "0" or "1".
class BooleanAlsaControl : public AlsaControl
{
public:
    BooleanAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);

    Tools::String getStringValue() const override;
    bool setStringValue(const Tools::String &value) override;

    // "1", and "true" and "yes" in any letter case, are true; every other text is false.
    bool stringToBool(const Tools::String &text) const;
    bool getBooleanAlsaValue() const;
    // Writes the element when it differs, and announces it.
    void setBooleanAlsaValue(bool on);
    virtual void setAlsaControlElementValues(bool on);
};

} // namespace Morvex
