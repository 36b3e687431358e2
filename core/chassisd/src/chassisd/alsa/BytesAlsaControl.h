#pragma once

#include "alsa/BooleanAlsaControl.h"

namespace Morvex
{

// A bytes element driven as an on/off flag: every byte 0 but the last, which holds the flag.
class BytesAlsaControl : public BooleanAlsaControl
{
public:
    BytesAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);

    void setAlsaControlElementValues(bool on) override;
};

} // namespace Morvex
