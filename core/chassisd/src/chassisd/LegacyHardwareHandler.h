#pragma once

// The device handler of the platforms without microcontroller: the common properties on the
// mixer elements of the ALSA control store, the routing and user equaliser on the DSP chain, and
// the indication on the front LEDs. A value is committed only when it comes back from the sound
// card (the store's change notification, or the written text itself when the element already held
// it), so the data model always shows what the card holds.
//
// Main thread only.

#include "HardwareHandler.h"

#include <leds/LedController.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include <functional>

namespace Morvex
{
namespace HW
{

class LegacyHardwareHandler : public HardwareHandler
{
public:
    // Reports ready on the next idle cycle of the main loop.
    explicit LegacyHardwareHandler(const std::function<void()> &ready);
    ~LegacyHardwareHandler() override;

    // Passes the adjustment shared with the audio pipeline to the master volume; always 0.
    PropertyStatus setHiddenVolumeDelta(double dB) override;

    void setVolumeInDb(float dB);
    void onParameterChanged(const Tools::String &device, const Tools::String &element, const Tools::String &value);
    void onVolumeChanged(const Tools::String &value);
    void onMuteChanged(const Tools::String &value);
    void onBalanceChanged(const Tools::String &value);
    void onStereoWideningChanged(const Tools::String &value);

    LedController &getLedController() { return m_ledController; }

protected:
    bool migrateValuesFromOldStorage() override;
    void doSetProperty(Balance balance) override;
    void doSetProperty(ChannelConfiguration configuration) override;
    void doSetProperty(Indication indication) override;
    void doSetProperty(LedBrightness brightness) override;
    void doSetProperty(Mute mute) override;
    void doSetProperty(PowerState state) override;
    void doSetProperty(SampleRate rate) override;
    void doSetProperty(StereoWidening widening) override;
    void doSetProperty(ThreeBandEqualizerValues values) override;
    void doSetProperty(Volume volume) override;

    virtual void handleChangedVolume(const Volume &volume);
    virtual void handleChangedMute(Mute mute);

private:
    enum class WriteResult { Changed, Unchanged, Failed };

    // Writes the text to an element of the configured device. Failed, after an error log, when
    // the card has no such element or the store no such device.
    WriteResult write(const Tools::String &element, const Tools::String &text);

    Tools::Connection m_alsaStoreConnection;
    LedController m_ledController;
    Tools::Expiration m_readyNotifier;
    Tools::String m_stereoWideningControl;
};

} // namespace HW
} // namespace Morvex
