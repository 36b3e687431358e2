#pragma once

#include "alsa/AlsaControl.h"

namespace Morvex
{

// An enumerated element: the text is the name of the selected item.
class EnumAlsaControl : public AlsaControl
{
public:
    EnumAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);

    Tools::String getStringValue() const override;
    // Throws ParsingException for a text that names no item (exact, case-sensitive).
    bool setStringValue(const Tools::String &value) override;

    int getCorrespondingEnumIndex(const Tools::String &text);
    void setEnumAlsaValue(int index);
};

} // namespace Morvex
