/*
 * Maps an enumerated element's item names to and from item indexes. Each lookup re-queries the
 * element's info with a chosen item to read that item's name. Setting finds the index for the
 * text, does nothing when channel 0 already holds it, and otherwise writes that index to every
 * channel and announces the change.
 */
#include "alsa/EnumAlsaControl.h"

#include <sonaveracpp/ParsingException.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

EnumAlsaControl::EnumAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value)
    : AlsaControl(handle, info, value)
{
}

String EnumAlsaControl::getStringValue() const
{
    if (!hasElementOfType(SND_CTL_ELEM_TYPE_ENUMERATED)) {
        return String();
    }
    // The shared info object is pointed at channel 0's item and queried, so its item field changes
    // with each read.
    snd_ctl_elem_info_set_item(getInfo(), snd_ctl_elem_value_get_enumerated(getControl(), 0));
    snd_ctl_elem_info(getHandle(), getInfo());
    return String(snd_ctl_elem_info_get_item_name(getInfo()));
}

bool EnumAlsaControl::setStringValue(const String &value)
{
    // Looked up before the type check, so unknown text throws a ParsingException, and so does an
    // element that is not enumerated, instead of returning false.
    const int index = getCorrespondingEnumIndex(value);
    if (!hasElementOfType(SND_CTL_ELEM_TYPE_ENUMERATED) ||
        index == static_cast<int>(snd_ctl_elem_value_get_enumerated(getControl(), 0))) {
        return false;
    }
    setEnumAlsaValue(index);
    return true;
}

int EnumAlsaControl::getCorrespondingEnumIndex(const String &text)
{
    if (hasElementOfType(SND_CTL_ELEM_TYPE_ENUMERATED)) {
        const unsigned items = snd_ctl_elem_info_get_items(getInfo());
        // A linear scan by exact, case-sensitive name; an item whose info query fails is logged
        // and skipped.
        for (unsigned item = 0; item < items; ++item) {
            snd_ctl_elem_info_set_item(getInfo(), item);
            const int err = snd_ctl_elem_info(getHandle(), getInfo());
            if (err < 0) {
                trace(Tracer::Error, "EnumAlsaControl", snd_strerror(err));
                continue;
            }
            if (text == snd_ctl_elem_info_get_item_name(getInfo())) {
                return static_cast<int>(item);
            }
        }
    }
    throw ParsingException("Enum value %0 invalid in alsa control", text);
}

void EnumAlsaControl::setEnumAlsaValue(int index)
{
    if (!hasElementOfType(SND_CTL_ELEM_TYPE_ENUMERATED)) {
        return;
    }
    for (unsigned channel = 0; channel < getCount(); ++channel) {
        // All channels get the same index.
        snd_ctl_elem_value_set_enumerated(getControl(), channel, static_cast<unsigned>(index));
    }
    writeElement("EnumAlsaControl");
    notifyChange();
}

} // namespace Morvex
