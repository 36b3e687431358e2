#pragma once

#include <sonaveracpp/String.h>

namespace Morvex::HW
{

// One front LED, switched fully on or off through its sysfs file. A LED whose file cannot be
// opened is left out: every write is skipped, so boards with fewer LEDs need no special case.
class Led
{
public:
    enum State { On = 0, Off = 1 };
    enum LedType { SysfsLed = 0, EthernetLed = 1 };

    static constexpr const char *c_sysfsPathFormat = "/sys/class/leds/sonavera:%u/brightness";
    static constexpr const char *c_fallbackSysfsPathFormat = "/sys/class/leds/alix:%u/brightness";
    static constexpr const char *c_ethernetLedPath =
        "/sys/devices/platform/ocp/4a100000.ethernet/4a101000.mdio/4a101000.mdio:04/led_enable";

    // Opens the LED's file and switches the LED off. The paths above are looked up below root,
    // which is empty on the device; tests give a folder of their own. A type other than the two
    // above throws std::runtime_error.
    Led(unsigned number, LedType type, const Tools::String &root = Tools::String());
    // Closes the file; writes nothing.
    ~Led();

    Led(const Led &) = delete;
    Led &operator=(const Led &) = delete;

    // Written only when the state changes.
    void on() { setState(On); }
    void off() { setState(Off); }
    void setState(State state);
    // Always written.
    void toggle();

    State getState() const { return m_state; }
    unsigned getNumber() const { return m_number; }
    bool hasFile() const { return m_fd >= 0; }

private:
    void sendState();

    unsigned m_number;
    State m_state = On;
    int m_fd = -1;
};

} // namespace Morvex::HW
