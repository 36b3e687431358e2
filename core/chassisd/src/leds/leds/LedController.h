#pragma once

#include <glib.h>

#include <functional>
#include <map>

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/String.h>

#include "Led.h"

namespace Morvex::HW
{

// Shows the device's indication as a pattern on the three front LEDs and, where the board has
// one, the Ethernet port's LED. Patterns are played on a 100 ms main-loop tick that runs only
// while the current pattern changes over time. Main thread only.
class LedController
{
public:
    enum State {
        Keep = 0,
        Off = 1,
        Initializing = 2,
        ConnectingToNetwork = 3,
        WaitingForSetup = 4,
        SetupInProgress = 5,
        Standby = 6,
        AppsStarting = 7,
        AppsRunning = 8,
        ArmedReset = 9,
        ResetInProgress = 10,
        SuspendImminent = 11,
        FirmwareUpdate = 12,
    };

    static constexpr guint c_tickIntervalMs = 100;

    // Takes over the LEDs and switches them off. The LED files are looked up below root (see Led).
    explicit LedController(const Tools::String &root = Tools::String());
    ~LedController();

    LedController(const LedController &) = delete;
    LedController &operator=(const LedController &) = delete;

    void setIndication(Indication indication);
    // Nothing happens when the state is the current one, so a pattern keeps its phase.
    void setState(State state);
    State getState() const { return m_state; }
    bool stateIsStatic() const;
    State getStateForIndication(Indication indication) const;

    // One tick: the current pattern once, with the process-wide tick count. The timer calls it;
    // a test may call it to step a pattern without waiting.
    void onTimeout();

private:
    using Pattern = std::function<void(unsigned tick)>;

    static gboolean onTick(gpointer self);
    void handleTimeout();
    void registerStateHandlers();
    void stopTimer();

    State m_state = Keep;
    guint m_timer = 0;
    // A ticking state that has not been shown yet.
    bool m_patternPending = false;
    Led m_led1;
    Led m_led2;
    Led m_led3;
    Led m_ethernetLed;
    std::map<State, Pattern> m_handlers;
};

} // namespace Morvex::HW
