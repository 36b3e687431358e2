/*
 * Runs one timed pairing session through the SpeakerPairing property. Entering starts it, leaving
 * or the timer stops it, and speaker changes restart or end it. m_active gates startPairing, so a
 * change that arrives while idle only records the speakers. Subclasses say through continuePairing
 * when their speakers are all there, and through onTimeout which failure to scroll.
 */
#include "menu/PairingItem.h"

#include "display/LayerData.h"

#include <sonaveracpp/ChassisdProperties.h>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::Strings;

// Stays 1 outside tests, so the timer runs the full c_pairingTimeout.
unsigned PairingItem::s_timeDivisor = 1;

PairingItem::PairingItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
    : m_controller(controller), m_adapter(adapter),
      m_pairingTimer([this] { onPairingTimeout(); }, Tools::Expiration::OneShot)
{
}

void PairingItem::update() {}

void PairingItem::enter()
{
    m_active = true;
    startPairing();
}

void PairingItem::leave()
{
    stopPairing();
    m_active = false;
}

void PairingItem::startPairing()
{
    if (!m_active)
        return;
    m_adapter.set(ChassisdProperty<SpeakerPairing>::c_name, Json(true));
    m_pairingTimer.refresh(c_pairingTimeout / s_timeDivisor);
}

void PairingItem::stopPairing()
{
    m_adapter.set(ChassisdProperty<SpeakerPairing>::c_name, Json(false));
    m_pairingTimer.cancel();
}

void PairingItem::onPairingTimeout()
{
    // The item becomes idle before pairing is switched off, so a listener that reacts to that
    // change finds it inactive.
    m_active = false;
    stopPairing();
    onTimeout();
}

void PairingItem::onExternalSpeakersChanged(ExternalSpeakers speakers)
{
    // Stored even while idle, so RearsPairingItem::onTimeout sees the latest set.
    const ExternalSpeakers old = m_speakers;
    m_speakers = speakers;
    if (!m_active)
        return;
    // Each change starts the time over, until the speakers the item pairs are all there.
    if (continuePairing(speakers))
        startPairing();
    else
        stopPairing();
    if (speakers == old)
        return;
    const auto arrived = [&](ExternalSpeakers::Speaker speaker) { return speakers.has(speaker) && !old.has(speaker); };
    // The subwoofer comes first, and a rears popup shows whenever both rears are present. For
    // example, old {RearLeft} and new {RearLeft, RearRight} gives RearsConnected.
    if (arrived(ExternalSpeakers::Subwoofer))
        showPopup(Strings::Id::SubwooferConnected);
    else if (speakers.has(ExternalSpeakers::RearLeft) && speakers.has(ExternalSpeakers::RearRight))
        showPopup(Strings::Id::RearsConnected);
    else if (arrived(ExternalSpeakers::RearLeft))
        showPopup(Strings::Id::RearLeftConnected);
    else if (arrived(ExternalSpeakers::RearRight))
        showPopup(Strings::Id::RearRightConnected);
}

void PairingItem::showPopup(Strings::Id text)
{
    m_controller.setLayer(Display::Layer::Popup, Display::LayerData::scroll(text));
}

void SubwooferPairingItem::onTimeout()
{
    showPopup(Strings::Id::SubwooferFailedToConnect);
}

bool SubwooferPairingItem::continuePairing(ExternalSpeakers speakers)
{
    return !speakers.has(ExternalSpeakers::Subwoofer);
}

void RearsPairingItem::onTimeout()
{
    const ExternalSpeakers speakers = getSpeakers();
    // If only RearRight is present, the left one failed, and the other way round.
    if (speakers.has(ExternalSpeakers::RearRight))
        showPopup(Strings::Id::RearLeftFailedToConnect);
    else if (speakers.has(ExternalSpeakers::RearLeft))
        showPopup(Strings::Id::RearRightFailedToConnect);
    else
        showPopup(Strings::Id::RearsFailedToConnect);
}

bool RearsPairingItem::continuePairing(ExternalSpeakers speakers)
{
    return !(speakers.has(ExternalSpeakers::RearLeft) && speakers.has(ExternalSpeakers::RearRight));
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
