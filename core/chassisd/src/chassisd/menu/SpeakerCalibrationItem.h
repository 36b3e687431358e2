#pragma once

// Balancing the speaker levels, one speaker at a time: a composite item with one sub-item per
// speaker (the soundbar itself in the test-tone variant, then subwoofer, rear right and rear
// left as far as they are connected), each showing and changing that speaker's level. While the
// item is entered it moves on to the next speaker every c_cycleTime, and after the last starts
// over at the first; left and right move at once, plus and minus change the shown level and
// start the time over. In the test-tone variant (withSoundbar) the hardware handler plays a test
// tone on the shown speaker ("test-tone" with the speaker mask: 7 soundbar, 32 subwoofer, 16 rear
// right, 8 rear left) and leaving switches it off (0); the plain balance never writes
// "test-tone". Without any speaker to show, a single "Back" entry stands in.
//
// The sub-items are rebuilt at construction and at every change of the connected speakers; a
// change while the item is entered starts the cycle over at the first speaker.
//
// Main loop only; the cycle timer is a main-loop timer.

#include "display/Controller.h"
#include "display/InterfaceAdapter.h"
#include "menu/ExternalSpeakerDependentItem.h"

#include <sonaveracpp/Expiration.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class ItemTestSeam;

class SpeakerCalibrationItem : public ExternalSpeakerDependentItem
{
public:
    static constexpr std::chrono::milliseconds c_cycleTime{3500};

    // One speaker of the cycle.
    struct ItemConf {
        std::unique_ptr<Item> item;
        // The speaker mask of its test tone; 0 for none.
        uint16_t testTone = 0;
    };

    // Both references must outlive the item. Builds the sub-items for no external speakers.
    SpeakerCalibrationItem(Display::Controller &controller, Display::InterfaceAdapter &adapter, bool withSoundbar);

    // The current sub-item's drawing.
    void update() override;
    // Starts the time over and lets the current sub-item change its value; always consumed.
    bool changeValue(int8_t delta, bool repeat) override;
    // The previous and the next speaker, wrapping around; always consumed.
    bool left() override;
    bool right() override;
    // Starts the cycle at the first speaker.
    void enter() override;
    // Stops the cycle and, in the test-tone variant, the tone.
    void leave() override;
    void onExternalSpeakersChanged(ExternalSpeakers speakers) override;

    // Builds the sub-items for the stored speakers; the first becomes current.
    void initItems();
    // Plays the current sub-item's tone (test-tone variant), draws and enters it.
    void enterItem();
    // The current sub-item leaves.
    void leaveItem();
    // Before a move: the time starts over, the popup layer is cleared, the sub-item leaves.
    void prepare();
    // (Re)starts the cycle timer.
    void startNextTimeout();
    // The rebuild after the speakers changed.
    void onExternalSpeakerConfigurationChanged();

private:
    friend class ItemTestSeam;

    void move(bool forward);

    Display::Controller &m_controller;
    Display::InterfaceAdapter &m_adapter;
    Tools::Expiration m_cycleTimer;
    bool m_withSoundbar;
    bool m_active = false;
    ExternalSpeakers m_speakers;
    std::vector<ItemConf> m_items;
    size_t m_current = 0;

    // Test seam: the cycle time is divided by this.
    static unsigned s_timeDivisor;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
