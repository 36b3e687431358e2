/*
 * Applies the shared balance to a two-channel integer volume by lowering one channel. Writing
 * takes the requested dB, adds each channel's adjustment from the linked BalanceControl, and
 * writes both channels. Reading returns the louder channel, so the balance does not change the
 * reported volume. The link to the balance is found or made in onBeingAdded, and BalanceControl
 * calls updateBalance after each change.
 */
#include "alsa/BalanceableVolumeAlsaControl.h"

#include "alsa/AlsaControls.h"
#include "alsa/BalanceControl.h"

#include <sonaveracpp/Tracer.h>

#include <algorithm>

namespace Morvex
{

using Tools::trace;
using Tools::Tracer;

BalanceableVolumeAlsaControl::BalanceableVolumeAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info,
                                                           snd_ctl_elem_value_t *value)
    : IntegerAlsaControl(handle, info, value)
{
}

float BalanceableVolumeAlsaControl::getIntegerAlsaValue() const
{
    // No value object, no integer element or zero channels reads as 0 dB.
    if (!getControl() || !hasIntegerElement() || getCount() == 0) {
        return 0;
    }
    // Taking the maximum undoes the balance. With -10 dB and balance +6, the channels hold -16 and
    // -10, and reading gives -10.
    float loudest = unmapValue(snd_ctl_elem_value_get_integer(getControl(), 0));
    for (unsigned channel = 1; channel < getCount(); ++channel) {
        loudest = std::max(loudest, unmapValue(snd_ctl_elem_value_get_integer(getControl(), channel)));
    }
    return loudest;
}

void BalanceableVolumeAlsaControl::setIntegerAlsaValue(float db)
{
    // Any channel count other than two, or a non-integer element, takes the plain integer path
    // without balance.
    if (getCount() != 2 || !hasIntegerElement()) {
        IntegerAlsaControl::setIntegerAlsaValue(db);
        return;
    }
    float balance = 0;
    // With no linked balance, or once it is gone, both channels get the same value.
    if (auto balanceControl = m_balanceControl.lock()) {
        balance = balanceControl->getBalance();
    }
    // For balance -3 the left adjustment is 0 and the right is -3, so at -10 dB left maps -10 and
    // right maps -13.
    const long left = mapValue(db + getAdjustmentForLeftChannel(balance));
    const long right = mapValue(db + getAdjustmentForRightChannel(balance));
    trace(Tracer::Info, "BalanceableVolumeAlsaControl: setting balanced volume to", left, ":", right);
    snd_ctl_elem_value_set_integer(getControl(), 0, left);
    snd_ctl_elem_value_set_integer(getControl(), 1, right);
    writeElement("BalanceableVolumeAlsaControl");
    notifyChange();
}

void BalanceableVolumeAlsaControl::updateBalance()
{
    // Rewrites the volume from getValue with the balance current at this moment.
    setIntegerAlsaValue(getValue());
}

void BalanceableVolumeAlsaControl::onBeingAdded(AlsaControls *owner)
{
    IntegerAlsaControl::onBeingAdded(owner);
    if (!owner) {
        return;
    }
    for (const auto &entry : owner->getControlMap()) {
        // Links to the first BalanceControl in the map, by element name order, and stops; other
        // balance controls are not linked to this volume.
        if (auto balance = std::dynamic_pointer_cast<BalanceControl>(entry.second)) {
            setBalanceControl(balance);
            balance->addBalanceableVolumeControl(
                std::static_pointer_cast<BalanceableVolumeAlsaControl>(shared_from_this()));
            return;
        }
    }
}

} // namespace Morvex
