#include "menu/ResetItem.h"

#include "display/LayerData.h"

namespace Morvex
{
namespace HW
{
namespace Menu
{

namespace
{

// The hardware handler's command for its reset key: 0 arms it, anything else disarms it.
constexpr const char *c_resetState = "reset-state";

} // namespace

ResetItem::ResetItem(Display::Controller &controller, Display::InterfaceAdapter &adapter)
    : m_controller(controller), m_adapter(adapter)
{
}

void ResetItem::update()
{
    Display::LayerData prompt = Display::LayerData::scroll(Display::Strings::Id::PressMinusToReset);
    prompt.duration = Display::LayerData::c_forever;
    m_controller.setLayer(Display::Layer::Menu, prompt);
}

bool ResetItem::changeValue(int8_t delta, bool)
{
    if (delta < 0)
        m_adapter.set(c_resetState, Json(0));
    return true;
}

void ResetItem::leave()
{
    m_adapter.set(c_resetState, Json(1));
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
