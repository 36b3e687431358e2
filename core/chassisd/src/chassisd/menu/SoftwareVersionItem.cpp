/*
 * Every update puts the firmware-version scroll on the menu layer with duration c_forever; the
 * item has no other behaviour.
 */
#include "menu/SoftwareVersionItem.h"

#include "display/LayerData.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

SoftwareVersionItem::SoftwareVersionItem(Display::Controller &controller) : m_controller(controller) {}

void SoftwareVersionItem::update()
{
    Display::LayerData version = Display::LayerData::scroll(Display::Strings::Id::FirmwareVersion);
    version.duration = Display::LayerData::c_forever;
    m_controller.setLayer(Display::Layer::Menu, version);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
