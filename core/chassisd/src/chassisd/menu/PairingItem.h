#pragma once

// Pairing of wireless speakers from the settings menu. Entering the item asks the hardware handler
// to pair ("speaker-pairing" on) for at most c_pairingTimeout; each change of the connected
// speakers while the item is entered starts that time over, or stops pairing once the speakers the
// item pairs are all there, and scrolls a popup naming the speaker that arrived. Leaving stops
// pairing. When the time runs out, pairing stops and the concrete item scrolls its failure text.
//
// The item draws nothing itself: the menu layer keeps its parent's "Pairing" entry, and the
// display event listener shows "Pairing" while "speaker-pairing" is on.
//
// States: idle (not active), pairing (active, timer running, "speaker-pairing" on) and finished
// (active, stopped after the speakers arrived). Only entering makes the item active again.
//
// Main loop only; the timer is a main-loop timer.

#include "display/Controller.h"
#include "display/InterfaceAdapter.h"
#include "menu/ExternalSpeakerDependentItem.h"

#include <sonaveracpp/Expiration.h>

#include <chrono>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class ItemTestSeam;

class PairingItem : public ExternalSpeakerDependentItem
{
public:
    static constexpr std::chrono::milliseconds c_pairingTimeout{60000};

    // Both references must outlive the item.
    PairingItem(Display::Controller &controller, Display::InterfaceAdapter &adapter);

    // Draws nothing (see above).
    void update() override;
    // Becomes active and starts pairing.
    void enter() override;
    // Stops pairing and becomes idle.
    void leave() override;
    void onExternalSpeakersChanged(ExternalSpeakers speakers) override;

    // While active: "speaker-pairing" on, and the time starts (over).
    void startPairing();
    // "speaker-pairing" off; the timer stops.
    void stopPairing();
    bool isActive() const { return m_active; }
    // The timer's callback: becomes idle, stops pairing, then onTimeout().
    void onPairingTimeout();

protected:
    // Shows the failure of a pairing that ran out of time.
    virtual void onTimeout() = 0;
    // Whether pairing goes on with these speakers connected.
    virtual bool continuePairing(ExternalSpeakers speakers) = 0;

    // The last speakers received; none at construction.
    ExternalSpeakers getSpeakers() const { return m_speakers; }
    // Scrolls the text once on the popup layer.
    void showPopup(Display::Strings::Id text);

private:
    friend class ItemTestSeam;

    Display::Controller &m_controller;
    Display::InterfaceAdapter &m_adapter;
    ExternalSpeakers m_speakers;
    Tools::Expiration m_pairingTimer;
    bool m_active = false;

    // Test seam: every pairing time is divided by this.
    static unsigned s_timeDivisor;
};

// Pairs the subwoofer: goes on while it is missing.
class SubwooferPairingItem : public PairingItem
{
public:
    using PairingItem::PairingItem;

protected:
    void onTimeout() override;
    bool continuePairing(ExternalSpeakers speakers) override;
};

// Pairs the two rears: goes on until both are there. The failure text names the rear that is
// still missing, or both.
class RearsPairingItem : public PairingItem
{
public:
    using PairingItem::PairingItem;

protected:
    void onTimeout() override;
    bool continuePairing(ExternalSpeakers speakers) override;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
