/*
 * Shifts every raw step by a hidden adjustment kept in shared memory, and takes the adjustment off
 * again when reporting the volume. applyHiddenVolumeChange turns a dB change into an absolute step
 * count and then re-applies the current volume.
 */
#include "alsa/MasterPlaybackVolumeControl.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Morvex
{

MasterPlaybackVolumeControl::MasterPlaybackVolumeControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info,
                                                         snd_ctl_elem_value_t *value)
    : BalanceableVolumeAlsaControl(handle, info, value),
      m_adjustment(getName() + ".adjustment", 0, SharedMemoryType<int>::c_daemonWritable)
{
}

long MasterPlaybackVolumeControl::mapValue(float db) const
{
    return IntegerAlsaControl::mapValue(db) + m_adjustment.get();
}

float MasterPlaybackVolumeControl::unmapValue(long raw) const
{
    return IntegerAlsaControl::unmapValue(raw - m_adjustment.get());
}

void MasterPlaybackVolumeControl::setIntegerAlsaValue(float db)
{
    const long raw = mapValue(db);
    // The overshoot is taken off the adjustment. For example, a base step of 250 with an
    // adjustment of 10 is 260 against a maximum of 255, which leaves an adjustment of 5.
    if (raw < getAlsaMin()) {
        m_adjustment.set(static_cast<int>(m_adjustment.get() + (getAlsaMin() - raw)));
    } else if (raw > getAlsaMax()) {
        m_adjustment.set(static_cast<int>(m_adjustment.get() - (raw - getAlsaMax())));
    }
    BalanceableVolumeAlsaControl::setIntegerAlsaValue(db);
}

void MasterPlaybackVolumeControl::applyHiddenVolumeChange(double delta)
{
    // Steps per dB times delta: 255 steps over 127.5 dB with a delta of 3.2 dB give 6.4, truncated
    // to 6. A zero dB range gives NaN or infinity, which the next line catches.
    double exact = static_cast<double>(getAlsaRange()) * delta / static_cast<double>(getDbRange());
    // Kept within int, where the truncation is defined.
    exact = std::isnan(exact) ? 0.0 : std::clamp(exact, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
    const int steps = static_cast<int>(exact);
    if (steps == m_adjustment.get()) {
        return;
    }
    // The volume is read before the adjustment changes, because unmapValue subtracts the
    // adjustment.
    const float volume = getIntegerAlsaValue();
    m_adjustment.set(steps);
    setIntegerAlsaValue(volume);
}

} // namespace Morvex
