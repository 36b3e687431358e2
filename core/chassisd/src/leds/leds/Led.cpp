/*
 * Drives one LED through a sysfs file: the constructor opens it, trying a second name for numbered
 * LEDs, and each change writes "1\n" or "0\n". A descriptor of -1 turns every write into a no-op.
 */
#include "Led.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex::HW
{

namespace
{

int openForWriting(const Tools::String &path)
{
    // O_SYNC makes each write reach the file before write returns; O_CLOEXEC keeps the descriptor
    // out of child processes.
    return ::open(path.c_str(), O_WRONLY | O_SYNC | O_CLOEXEC);
}

} // namespace

Led::Led(unsigned number, LedType type, const Tools::String &root) : m_number(number)
{
    switch (type) {
    case SysfsLed:
        m_fd = openForWriting(root + Tools::String::printString(c_sysfsPathFormat, number));
        if (m_fd < 0) {
            // Tried only when the first name failed; m_fd stays -1 when neither opens.
            m_fd = openForWriting(root + Tools::String::printString(c_fallbackSysfsPathFormat, number));
        }
        break;
    case EthernetLed:
        // A board without the LED opens nothing and warns about nothing.
        if (Tools::Hardware::hasEthernetLed()) {
            m_fd = openForWriting(root + c_ethernetLedPath);
            if (m_fd < 0) {
                Tools::trace(Tools::Tracer::Warning, "Led: cannot open interface to ethernet led");
            }
        }
        break;
    default:
        throw std::runtime_error("Interface to desired led type not implemented");
    }
    // Written directly, since setState would skip a state equal to m_state.
    m_state = Off;
    sendState();
}

Led::~Led()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void Led::setState(State state)
{
    if (state != m_state) {
        m_state = state;
        sendState();
    }
}

void Led::toggle()
{
    m_state = m_state == On ? Off : On;
    sendState();
}

void Led::sendState()
{
    if (m_fd < 0) {
        return;
    }
    const char *text = m_state == On ? "1\n" : "0\n";
    // A short or failed write is only traced; m_state keeps the new value.
    if (::write(m_fd, text, 2) != 2) {
        Tools::trace(Tools::Tracer::Warning, "Cannot write to file for LED", m_number);
    }
}

} // namespace Morvex::HW
