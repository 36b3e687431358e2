#pragma once

#include "alsa/IntegerAlsaControl.h"
#include "alsa/SharedMemoryType.h"

#include <memory>
#include <set>

namespace Morvex
{

class BalanceableVolumeAlsaControl;

// The left-right balance in dB, kept in shared memory only (element name + ".balance"): a
// positive value lowers the left channel, a negative one the right. It writes no element; the
// two-channel volume controls it is linked to apply it.
class BalanceControl : public IntegerAlsaControl
{
public:
    BalanceControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);

    float getBalance() const { return m_balance.get(); }

    // Stores the balance and has every linked volume written again; always true.
    bool setStringValue(const Tools::String &value) override;
    void onBeingAdded(AlsaControls *owner) override;
    void setIntegerAlsaValue(float db) override;
    float getIntegerAlsaValue() const override;

    void addBalanceableVolumeControl(const std::weak_ptr<BalanceableVolumeAlsaControl> &control);

private:
    SharedMemoryType<float> m_balance;
    std::set<std::weak_ptr<BalanceableVolumeAlsaControl>, std::owner_less<std::weak_ptr<BalanceableVolumeAlsaControl>>>
        m_volumeControls;
};

} // namespace Morvex
