#pragma once

// One press of a transport button: which button and how it was pressed.

#include <sonavera/tools/tools_enum_types.h>

namespace Morvex
{
namespace Tools
{

class ButtonEvent
{
public:
    ButtonEvent(TransportButtons button, TransportButtonEvent event);
    virtual ~ButtonEvent();

    TransportButtons getButton() const { return m_button; }
    TransportButtonEvent getEvent() const { return m_event; }

    bool isShortPress() const { return m_event == TRANSPORT_BUTTON_EVENT_SHORTPRESS; }
    bool isLongPress() const { return m_event == TRANSPORT_BUTTON_EVENT_LONGPRESS; }
    bool isDoublePress() const { return m_event == TRANSPORT_BUTTON_EVENT_DOUBLEPRESS; }
    // Station buttons 1 to 4.
    bool isStationButton() const { return m_button > TRANSPORT_BUTTONS_NONE && m_button < TRANSPORT_BUTTONS_PLAY; }

private:
    TransportButtons m_button;
    TransportButtonEvent m_event;
};

} // namespace Tools
} // namespace Morvex
