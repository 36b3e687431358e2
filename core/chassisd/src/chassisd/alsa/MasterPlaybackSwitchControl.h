#pragma once

#include "alsa/BooleanAlsaControl.h"
#include "alsa/SharedMemoryType.h"

#include <sonaveracpp/Expiration.h>

namespace Morvex
{

// The master playback switch. It keeps the state the user asked for apart from the state written
// to the element, which is also held off while power saving is active or while the sound card is
// closed. The four states are shared as element name + ".userSetState", ".saving", ".muted" and
// ".closed"; the pipeline may write the last three.
class MasterPlaybackSwitchControl : public BooleanAlsaControl
{
public:
    MasterPlaybackSwitchControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);

    // The user's state, "0" or "1", whatever the element holds.
    Tools::String getStringValue() const override;
    bool setStringValue(const Tools::String &value) override;
    void setValueFromEvent(snd_ctl_elem_value_t *value, bool notify) override;
    void onBeingAdded(AlsaControls *owner) override;
    virtual void onStateChanged();

    // A switch changed from outside becomes the user's state.
    void onAlsaControlStateChanged();
    bool calculateDesiredAlsaState(bool userState) const;
    void calculateAndSetDesiredAlsaState();

    bool isPowerSaving() const { return m_powerSaving.get(); }
    bool isMutedWhileSoundcardIsClosed() const { return m_closed.get(); }
    void setMutedWhileSoundcardIsClosed(bool closed);

    // The output stage reports its mute state: power saving starts 5 s after "muted" (if still
    // muted then) and ends at the next idle cycle after "not muted".
    void onMuteStateChanged(bool muted);
    void updatePowerSaving();

    static constexpr unsigned c_powerSavingDelaySeconds = 5;

private:
    SharedMemoryType<bool> m_userSetState;
    SharedMemoryType<bool> m_powerSaving;
    SharedMemoryType<bool> m_muted;
    SharedMemoryType<bool> m_closed;
    Tools::Expiration m_powerSavingTimer;
};

} // namespace Morvex
