/*
 * Edits the lip-sync delay property in fixed millisecond steps, larger while the key repeats, and
 * draws it in milliseconds.
 */
#include "menu/LipSyncItem.h"

#include "display/LayerData.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/NumericProperty.h>

#include <algorithm>

namespace Morvex
{
namespace HW
{
namespace Menu
{

namespace
{

constexpr int c_lipSyncStep = 5;
constexpr int c_repeatStep = 10;

} // namespace

LipSyncItem::LipSyncItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
    : ValueItem(ChassisdProperty<LipSync>::c_name, adapter), m_controller(controller)
{
}

void LipSyncItem::update()
{
    m_controller.setLayer(Display::Layer::Menu, Display::LayerData(getDelay(), Display::Strings::Id::UnitMillisecond,
                                                                   Display::Strings::Id::NavHintPreviousNext));
}

bool LipSyncItem::changeValue(int8_t delta, bool repeat)
{
    // From 0 a first press gives 5 and each repeat then adds 10, giving 15, 25 and so on; the
    // repeat step does not realign the value to a multiple of 10.
    const int step = repeat ? c_repeatStep : c_lipSyncStep;
    // Clamped to the property's range, so minus at 0 writes 0 again and the key still counts as
    // handled.
    write(std::clamp<int>(getDelay() + step * delta, LipSync::c_min, LipSync::c_max));
    return true;
}

int LipSyncItem::getDelay() const
{
    return readValue(LipSync::c_min, LipSync::c_max, 0);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
