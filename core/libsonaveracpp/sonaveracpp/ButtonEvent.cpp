/*
 * Keeps the button and press kind given at construction, returned unchanged.
 */
#include <sonaveracpp/ButtonEvent.h>

namespace Morvex
{
namespace Tools
{

ButtonEvent::ButtonEvent(TransportButtons button, TransportButtonEvent event) : m_button(button), m_event(event) {}

ButtonEvent::~ButtonEvent() = default;

} // namespace Tools
} // namespace Morvex
