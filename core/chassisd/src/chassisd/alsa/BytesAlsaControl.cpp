/*
 * Lays the on/off flag of BooleanAlsaControl into a bytes element, in place of a per-channel
 * boolean.
 */
#include "alsa/BytesAlsaControl.h"

namespace Morvex
{

BytesAlsaControl::BytesAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value)
    : BooleanAlsaControl(handle, info, value)
{
}

void BytesAlsaControl::setAlsaControlElementValues(bool on)
{
    const unsigned count = getCount();
    if (count == 0) {
        return;
    }
    // Clears every byte before the last; with four bytes the layout is 0, 0, 0, flag. Zero bytes
    // writes nothing.
    for (unsigned index = 0; index + 1 < count; ++index) {
        snd_ctl_elem_value_set_byte(getControl(), index, 0);
    }
    snd_ctl_elem_value_set_byte(getControl(), count - 1, on ? 1 : 0);
}

} // namespace Morvex
