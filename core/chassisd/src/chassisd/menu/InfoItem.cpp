/*
 * Draws the status page on two layers of the display controller and removes the popup layer again
 * when the item is left.
 */
#include "menu/InfoItem.h"

#include "display/LayerData.h"
#include "display/StatusInfo.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::LayerData;
using Display::Strings;

InfoItem::InfoItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
    : m_controller(controller), m_adapter(adapter)
{
}

void InfoItem::update()
{
    LayerData back(Strings::Id::Back, Strings::Id::Empty, Strings::Id::NavHintParent);
    back.alignment = MCU::DisplayAlignment{1};
    m_controller.setLayer(Display::Layer::Menu, back);
    LayerData status = LayerData::scroll(Display::createStatusInfo(m_adapter));
    // With c_forever the status stays up until leave clears the popup layer.
    status.duration = LayerData::c_forever;
    m_controller.setLayer(Display::Layer::Popup, status);
}

void InfoItem::leave()
{
    m_controller.clearLayer(Display::Layer::Popup);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
