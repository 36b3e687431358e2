/*
 * Shows the subwoofer phase in degrees on the menu layer and flips it between 0 and 180 on any
 * plus or minus. Only the value reported back by the adapter is drawn, never the one just written.
 */
#include "menu/SubwooferPhaseItem.h"

#include "display/LayerData.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/NumericProperty.h>

namespace Morvex
{
namespace HW
{
namespace Menu
{

namespace
{

constexpr int c_inverted = 180;

} // namespace

SubwooferPhaseItem::SubwooferPhaseItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
    : ValueItem(ChassisdProperty<SubwooferPhase>::c_name, adapter), m_controller(controller)
{
}

void SubwooferPhaseItem::update()
{
    m_controller.setLayer(Display::Layer::Menu, Display::LayerData(getPhase(), Display::Strings::Id::UnitDegree,
                                                                   Display::Strings::Id::NavHintPreviousNext));
}

bool SubwooferPhaseItem::changeValue(int8_t, bool)
{
    // A phase of 180, or any other above 0, writes 0; a phase of 0, or no value yet, writes 180.
    // The delta's sign and the repeat flag play no part.
    write(getPhase() > 0 ? 0 : c_inverted);
    return true;
}

int SubwooferPhaseItem::getPhase() const
{
    // Anything outside the property's limits is clamped into them; no number yet reads as 0.
    return readValue(SubwooferPhase::c_min, SubwooferPhase::c_max, 0);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
