/*
 * Adds a startup input-source command after the base class has received all MCU data, and sends
 * the Bluetooth indication to the MCU as a numeric command.
 */
#include "DefaultMcuHardwareHandler.h"

namespace Morvex::HW::MCU
{

namespace
{

// "som" 1 in the high byte, amplifier 0 in the low byte.
constexpr unsigned c_startupInputSource = 0x0100;

} // namespace

DefaultMcuHardwareHandler::DefaultMcuHardwareHandler(const std::function<void()> &onReady)
    : McuHardwareHandler(onReady, {Button::Reset}, {})
{
}

void DefaultMcuHardwareHandler::onAllDataReceived()
{
    McuHardwareHandler::onAllDataReceived();
    // The base handling runs first, so the source command is sent only after the base has
    // processed all received data.
    sendSetCommandToMcu(CommandId::AudioInputSource, c_startupInputSource);
}

void DefaultMcuHardwareHandler::doSetProperty(BluetoothIndication indication)
{
    sendSetCommandToMcu(CommandId::BluetoothIndication, static_cast<unsigned>(indication));
}

} // namespace Morvex::HW::MCU
