#pragma once

#include "alsa/IntegerAlsaControl.h"

#include <memory>

namespace Morvex
{

class BalanceControl;

// A volume element whose two channels are lowered by the balance: the louder channel gives the
// volume. Elements with another channel count ignore the balance.
class BalanceableVolumeAlsaControl : public IntegerAlsaControl
{
public:
    BalanceableVolumeAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);

    void setBalanceControl(const std::weak_ptr<BalanceControl> &balance) { m_balanceControl = balance; }

    static float getAdjustmentForLeftChannel(float balance) { return balance > 0 ? -balance : 0.0f; }
    static float getAdjustmentForRightChannel(float balance) { return balance < 0 ? balance : 0.0f; }

    float getIntegerAlsaValue() const override;
    void setIntegerAlsaValue(float db) override;
    // Writes the current volume again with the current balance.
    void updateBalance();
    void onBeingAdded(AlsaControls *owner) override;

private:
    std::weak_ptr<BalanceControl> m_balanceControl;
};

} // namespace Morvex
