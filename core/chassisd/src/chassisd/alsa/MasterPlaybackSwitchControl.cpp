/*
 * Drives the master switch from three inputs: the user's wish, power saving and a closed sound
 * card. The element is on only when the user wants it and neither of the other two holds. The four
 * states live in shared segments; the user state starts from the element's current value only when
 * its segment does not exist yet. A change to saving or closed goes through onStateChanged, which
 * rewrites the element, while element events flow back into the user state. Power saving follows
 * the output stage's mute reports through a one-shot timer that calls updatePowerSaving.
 */
#include "alsa/MasterPlaybackSwitchControl.h"

#include <sonaveracpp/Tracer.h>

#include <glib.h>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

MasterPlaybackSwitchControl::MasterPlaybackSwitchControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info,
                                                         snd_ctl_elem_value_t *value)
    : BooleanAlsaControl(handle, info, value),
      m_userSetState(getName() + ".userSetState", getBooleanAlsaValue(), SharedMemoryType<bool>::c_daemonWritable),
      m_powerSaving(getName() + ".saving", false, SharedMemoryType<bool>::c_sharedWritable),
      m_muted(getName() + ".muted", false, SharedMemoryType<bool>::c_sharedWritable),
      m_closed(getName() + ".closed", false, SharedMemoryType<bool>::c_sharedWritable),
      m_powerSavingTimer([this] { updatePowerSaving(); }, Tools::Expiration::OneShot)
{
}

String MasterPlaybackSwitchControl::getStringValue() const
{
    return String::printString("%d", m_userSetState.get() ? 1 : 0);
}

bool MasterPlaybackSwitchControl::setStringValue(const String &value)
{
    const bool wanted = stringToBool(value);
    // Example: with the user state off, asking for on while power saving is active and the element
    // is off stores only the user's wish. notifyChange is then called here, because no element
    // write follows.
    const bool desired = wanted && !m_powerSaving.get() && !m_closed.get();
    const bool alsaDiffers = desired != getBooleanAlsaValue();
    const bool userDiffers = wanted != m_userSetState.get();
    if (!alsaDiffers && !userDiffers) {
        return false;
    }
    if (userDiffers) {
        m_userSetState.set(wanted);
        if (!alsaDiffers) {
            notifyChange();
        }
    }
    if (alsaDiffers) {
        setBooleanAlsaValue(desired);
    }
    return true;
}

void MasterPlaybackSwitchControl::setValueFromEvent(snd_ctl_elem_value_t *value, bool)
{
    // The caller's notify flag is dropped; any announcement comes from onAlsaControlStateChanged.
    BooleanAlsaControl::setValueFromEvent(value, false);
    onAlsaControlStateChanged();
}

void MasterPlaybackSwitchControl::onBeingAdded(AlsaControls *owner)
{
    BooleanAlsaControl::onBeingAdded(owner);
}

void MasterPlaybackSwitchControl::onStateChanged()
{
    calculateAndSetDesiredAlsaState();
}

void MasterPlaybackSwitchControl::onAlsaControlStateChanged()
{
    const bool element = getBooleanAlsaValue();
    // An element state that the user state would produce anyway is left alone. For example, the
    // element being off while the card is closed keeps a user state of on.
    if (element != calculateDesiredAlsaState(m_userSetState.get())) {
        m_userSetState.set(element);
        notifyChange();
    }
}

bool MasterPlaybackSwitchControl::calculateDesiredAlsaState(bool userState) const
{
    return userState && !m_powerSaving.get() && !m_closed.get();
}

void MasterPlaybackSwitchControl::calculateAndSetDesiredAlsaState()
{
    setBooleanAlsaValue(calculateDesiredAlsaState(m_userSetState.get()));
}

void MasterPlaybackSwitchControl::setMutedWhileSoundcardIsClosed(bool closed)
{
    if (m_closed.get() == closed) {
        return;
    }
    m_closed.set(closed);
    onStateChanged();
}

void MasterPlaybackSwitchControl::onMuteStateChanged(bool muted)
{
    if (muted) {
        trace(Tracer::Notice, "MasterPlaybackSwitchControl: output stage is", "muted");
        m_muted.set(true);
        // A timer that is already pending is not re-armed, so repeated mute reports do not push
        // power saving further out.
        if (!m_powerSaving.get() && !m_powerSavingTimer.isPending()) {
            trace(Tracer::Info, "MasterPlaybackSwitchControl: plan to mute audio in 5 seconds");
            m_powerSavingTimer.refresh(c_powerSavingDelaySeconds, 0, G_PRIORITY_DEFAULT);
        }
    } else {
        trace(Tracer::Notice, "MasterPlaybackSwitchControl: output stage is", "not muted");
        m_muted.set(false);
        if (m_powerSaving.get()) {
            m_powerSavingTimer.refresh();
        }
    }
}

void MasterPlaybackSwitchControl::updatePowerSaving()
{
    const bool muted = m_muted.get();
    // The mute state is read when the timer fires. If the stage was unmuted within the 5 seconds,
    // saving stays off and nothing changes.
    if (m_powerSaving.get() == muted) {
        return;
    }
    m_powerSaving.set(muted);
    trace(Tracer::Notice, "MasterPlaybackSwitchControl: audio is now", muted ? "muted" : "unmuted");
    onStateChanged();
}

} // namespace Morvex
