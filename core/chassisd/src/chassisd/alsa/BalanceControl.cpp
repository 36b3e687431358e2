/*
 * A left-right balance stored as a float in shared memory rather than in a driver element. Setting
 * it stores the value, announces it, and asks every linked BalanceableVolumeAlsaControl to rewrite
 * its channels. Linking works both ways through onBeingAdded, so the pair connects whichever
 * control is added to AlsaControls first.
 */
#include "alsa/BalanceControl.h"

#include "alsa/AlsaControls.h"
#include "alsa/BalanceableVolumeAlsaControl.h"

#include <cmath>

namespace Morvex
{

using Tools::String;

BalanceControl::BalanceControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value)
    : IntegerAlsaControl(handle, info, value),
      m_balance(getName() + ".balance", 0.0f, SharedMemoryType<float>::c_daemonWritable)
{
}

bool BalanceControl::setStringValue(const String &value)
{
    // A non-numeric text becomes whatever toFloat returns; only non-finite results are reset to
    // centered here.
    float balance = value.toFloat();
    if (!std::isfinite(balance)) {
        // Like a text that is no number: a non-finite balance would silence a channel.
        balance = 0;
    }
    setIntegerAlsaValue(balance);
    // Copied first: a volume control's write may announce, and a listener may add controls.
    const auto volumeControls = m_volumeControls;
    for (const auto &weak : volumeControls) {
        // Volume controls that have been destroyed fail to lock and are skipped; their entries
        // stay in the set.
        if (auto volume = weak.lock()) {
            volume->updateBalance();
        }
    }
    return true;
}

void BalanceControl::onBeingAdded(AlsaControls *owner)
{
    IntegerAlsaControl::onBeingAdded(owner);
    if (!owner) {
        return;
    }
    // Requires the control to be owned by a shared_ptr, as AlsaControls stores it. Only volume
    // controls already in the map are linked here, and later ones link themselves.
    auto self = std::static_pointer_cast<BalanceControl>(shared_from_this());
    for (const auto &entry : owner->getControlMap()) {
        if (auto volume = std::dynamic_pointer_cast<BalanceableVolumeAlsaControl>(entry.second)) {
            volume->setBalanceControl(self);
            addBalanceableVolumeControl(volume);
        }
    }
}

void BalanceControl::setIntegerAlsaValue(float db)
{
    // Writes only shared memory; the linked volume controls apply the balance.
    m_balance.set(db);
    notifyChange();
}

float BalanceControl::getIntegerAlsaValue() const
{
    return m_balance.get();
}

void BalanceControl::addBalanceableVolumeControl(const std::weak_ptr<BalanceableVolumeAlsaControl> &control)
{
    m_volumeControls.insert(control);
}

} // namespace Morvex
