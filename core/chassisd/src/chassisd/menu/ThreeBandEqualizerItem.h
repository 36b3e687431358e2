#pragma once

// One gain of the user equaliser (-10..10 dB), one step per plus or minus. The property is the
// whole equaliser record; the item shows its band's gain and writes the whole record back with
// only that gain changed. Leaving clears the audio-info layer, where the display shows
// equaliser changes as popups. Nothing is known yet: all gains 0.

#include "display/Controller.h"
#include "menu/ValueItem.h"

#include <sonaveracpp/ThreeBandEqualizerValues.h>

#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class ThreeBandEqualizerItem : public ValueItem
{
public:
    enum class Band : uint8_t { High = 0, Mid = 1, Low = 2 };

    ThreeBandEqualizerItem(Display::Controller &controller, Band band, Display::InterfaceAdapter &adapter);

    void update() override;
    bool changeValue(int8_t delta, bool repeat) override;
    void leave() override;

private:
    ThreeBandEqualizerValues getValues() const;
    // The band's gain in the record; a band outside the three ends the process.
    static signed char &getGain(ThreeBandEqualizerValues &values, Band band);

    Display::Controller &m_controller;
    Band m_band;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
