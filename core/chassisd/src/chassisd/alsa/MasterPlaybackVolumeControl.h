#pragma once

#include "alsa/BalanceableVolumeAlsaControl.h"
#include "alsa/SharedMemoryType.h"

namespace Morvex
{

// The master volume: a balanceable volume with a hidden adjustment in raw steps (shared as
// element name + ".adjustment"), added to every step written and taken off every step read, so
// the volume reported in dB stays the one the user set.
class MasterPlaybackVolumeControl : public BalanceableVolumeAlsaControl
{
public:
    MasterPlaybackVolumeControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);

    long mapValue(float db) const override;
    float unmapValue(long raw) const override;
    // A volume that would leave the element's range cuts the adjustment back instead.
    void setIntegerAlsaValue(float db) override;

    // Moves the level heard by delta dB while the reported volume stays.
    void applyHiddenVolumeChange(double delta);

    int getAdjustment() const { return m_adjustment.get(); }

private:
    SharedMemoryType<int> m_adjustment;
};

} // namespace Morvex
