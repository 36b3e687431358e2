/*
 * update draws the "Back" entry with the parent hint on the menu layer and the rears-or-subwoofer
 * notice on the popup layer; leave clears only the popup layer.
 */
#include "menu/SpeakerMissingItem.h"

#include "display/LayerData.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::Strings;

SpeakerMissingItem::SpeakerMissingItem(Display::Controller &controller) : m_controller(controller) {}

void SpeakerMissingItem::update()
{
    Display::LayerData back(Strings::Id::Back, Strings::Id::Empty, Strings::Id::NavHintParent);
    back.alignment = MCU::DisplayAlignment{1};
    m_controller.setLayer(Display::Layer::Menu, back);
    m_controller.setLayer(Display::Layer::Popup, Display::LayerData::scroll(Strings::Id::OnlyWithRearsOrSubwoofer));
}

void SpeakerMissingItem::leave()
{
    m_controller.clearLayer(Display::Layer::Popup);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
