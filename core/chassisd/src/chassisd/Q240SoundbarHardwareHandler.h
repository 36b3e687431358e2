#pragma once

// The device handler of the soundbars and soundbases without display (hardware types 16, 17, 25
// and 26). On top of the soundbar base it follows the TV: "tv-source" names the input the TV is
// connected to, the TV's CEC activity wakes the soundbar or switches it to that input, and the
// TV's own speakers are made audible or silent. It remembers a volume and an audio mode per
// input source ("volumes" and "audio-modes" in the values file) and restores them at every
// switch, maps the remote's and the TV's keys onto the device's buttons, and shows indications
// on the host's own front LEDs rather than through the microcontroller.
//
// Main loop only, as its bases; no locks.

#include "SoundbarHardwareHandler.h"
#include "SourceEntry.h"

#include <leds/LedController.h>

#include <functional>
#include <set>
#include <string>

namespace Morvex::HW::MCU
{

class Q240SoundbarHardwareHandler : public SoundbarHardwareHandler
{
public:
    explicit Q240SoundbarHardwareHandler(const std::function<void()> &onReady);
    ~Q240SoundbarHardwareHandler() override;

    // The input the TV is connected to, after the committed "tv-source" ("aux" without one).
    AudioInputSource getAudioInputSourceForTvSource() const;
    // The remote's and the TV's keys as the device's buttons; the TV's volume and mute keys only
    // while the source follows the TV.
    Button getMappedButton(Button button) const;

    // Re-requested at start-up: "tv-source" before the soundbar's lists (the source switch
    // depends on it), "night-mode" after them.
    using AppliedBeforeBase = std::tuple<TvSource>;
    using AppliedAtStart = std::tuple<NightMode>;

protected:
    using SoundbarHardwareHandler::doSetProperty;

    // "tv-source" first, "night-mode" last.
    void applyProperties() override;
    bool handleButtonStateChanged(Button button, ButtonState state) override;
    // Shown on the front LEDs and committed; nothing goes to the microcontroller.
    void doSetProperty(Indication indication) override;
    // First asks whether the TV is active over CEC.
    void onAllDataReceived() override;
    bool handleDataValueArrived(CommandId id, unsigned value) override;
    void onPowerStateChanged(PowerState state) override;
    bool isCurrentSourceAffectedByCecEvents() const override;
    void handleCecActiveEvent(bool active) override;
    uint8_t getAmplifierInputSource(AudioInputSource source) const override;
    // The source's volume, the TV speakers, the source's audio mode; none of them fails the switch.
    void finishSetAudioInputSource(AudioInputSource source, McuScript &script) override;

    // Audible unless the source follows the TV and the device is active.
    void handleAudibilityOfTvSpeakers();
    void setInputSourceDependentVolume(AudioInputSource source);
    void setInputSourceDependentAudioMode(AudioInputSource source);
    // The stored entries, or stereo and 50 where there is none or it is broken.
    AudioMode getAudioMode(AudioInputSource source);
    int getVolume(AudioInputSource source);

private:
    void onValuesLoaded(const Json &values);
    void onAudioMode(unsigned value);
    void onVolume(unsigned value);
    // The committed source; "som" when there is none.
    AudioInputSource getCommittedAudioInputSource() const;
    // The entry of source in map (named mapKey in the values file), warning once per broken one.
    SourceEntry readEntry(const Json &map, const char *mapKey, AudioInputSource source, int max);
    // Stores value for the committed source; saves the map when that changed it.
    void storeEntry(Json &map, const char *mapKey, int value);

    LedController m_ledController;
    Json m_audioModes;
    Json m_volumes;
    bool m_pendingTvSourceSwitch = false;
    bool m_cecActive = false;
    // "<map>/<source>" of the broken entries already warned about.
    std::set<std::string> m_reportedBrokenEntries;
};

} // namespace Morvex::HW::MCU
