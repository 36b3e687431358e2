#include "LedController.h"

#include <cstdint>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex::HW
{

using Tools::Tracer;

LedController::LedController(const Tools::String &root)
    : m_led1(1, Led::SysfsLed, root), m_led2(2, Led::SysfsLed, root), m_led3(3, Led::SysfsLed, root),
      m_ethernetLed(1, Led::EthernetLed, root)
{
    registerStateHandlers();
}

LedController::~LedController()
{
    // The LEDs keep what was last written after the owner has gone. An owner that set its last
    // indication just before going (the flasher switching off as it ends) would otherwise leave
    // the previous pattern lit, as its first tick never comes.
    if (m_patternPending) {
        onTimeout();
    }
    stopTimer();
}

void LedController::setIndication(Indication indication)
{
    setState(getStateForIndication(indication));
}

void LedController::setState(State state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    handleTimeout();
}

bool LedController::stateIsStatic() const
{
    return m_state == Keep || m_state == AppsRunning;
}

LedController::State LedController::getStateForIndication(Indication indication) const
{
    switch (indication) {
    case Indication::Off:
    case Indication::Suspend:
        return Off;
    case Indication::Initializing:
        return Initializing;
    case Indication::ConnectingToNetwork:
        return ConnectingToNetwork;
    case Indication::WaitingForSetup:
        return WaitingForSetup;
    case Indication::SetupInProgress:
        return SetupInProgress;
    case Indication::Standby:
        return Standby;
    case Indication::AppsStarting:
        return AppsStarting;
    case Indication::AppsRunning:
        return AppsRunning;
    case Indication::ArmedReset:
        return ArmedReset;
    case Indication::ResetInProgress:
        return ResetInProgress;
    case Indication::SuspendImminent:
        return SuspendImminent;
    case Indication::FirmwareUpdate:
        return FirmwareUpdate;
    default:
        break;
    }
    // A value from outside may have no name at all: it is logged by number then.
    const auto &names = getEnumStrings(Tools::Reify<Indication>());
    const auto name = names.find(indication);
    if (name != names.end()) {
        Tools::trace(Tracer::Warning, "LedController: unsupported led indication state:", name->second);
    } else {
        Tools::trace(Tracer::Warning, "LedController: unsupported led indication state:", static_cast<int>(indication));
    }
    return Keep;
}

void LedController::handleTimeout()
{
    if (!stateIsStatic()) {
        m_patternPending = true;
        if (m_timer == 0) {
            Tools::trace(Tracer::Info, "Starting LED controller timeout");
            m_timer = g_timeout_add(c_tickIntervalMs, &LedController::onTick, this);
        }
        return;
    }
    if (m_timer != 0) {
        Tools::trace(Tracer::Info, "Stopping LED controller timeout");
        stopTimer();
    }
    onTimeout();
}

void LedController::onTimeout()
{
    // Shared by every controller of the process and never reset: a pattern's phase is not tied
    // to the moment its indication was set.
    static uint32_t counter = 0;
    m_patternPending = false;
    const auto handler = m_handlers.find(m_state);
    if (handler != m_handlers.end()) {
        handler->second(counter);
    }
    ++counter;
}

gboolean LedController::onTick(gpointer self)
{
    Tools::invokeCatching("LedController", [self] { static_cast<LedController *>(self)->onTimeout(); });
    return G_SOURCE_CONTINUE;
}

void LedController::stopTimer()
{
    if (m_timer != 0) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
}

void LedController::registerStateHandlers()
{
    // The patterns name the LEDs as the front panel shows them: L1 to L3, and E for Ethernet.
    const auto all = [this](Led::State state) {
        m_led1.setState(state);
        m_led2.setState(state);
        m_led3.setState(state);
        m_ethernetLed.setState(state);
    };

    m_handlers[Keep] = [](unsigned) {};
    m_handlers[Off] = [this](unsigned) {
        m_led1.off();
        m_led2.off();
        m_led3.off();
        m_ethernetLed.setState(m_led1.getState());
    };
    m_handlers[Initializing] = [this](unsigned) {
        m_led1.on();
        m_led2.off();
        m_led3.off();
        m_ethernetLed.setState(m_led1.getState());
    };
    // L2 blinks, 200 ms on and 200 ms off.
    m_handlers[ConnectingToNetwork] = [this](unsigned tick) {
        m_led1.on();
        m_led3.off();
        if (tick % 2 == 0) {
            m_led2.toggle();
        }
        m_ethernetLed.setState(m_led1.getState());
    };
    // A 100 ms flash of L2 every 3 s.
    m_handlers[WaitingForSetup] = [this](unsigned tick) {
        m_led1.on();
        m_led2.off();
        m_led3.off();
        if (tick % 30 == 0) {
            m_led2.on();
        }
        m_ethernetLed.setState(m_led1.getState());
    };
    // L1 and L2 blink together, 400 ms on and 400 ms off.
    m_handlers[SetupInProgress] = [this](unsigned tick) {
        m_led3.off();
        if (tick % 4 == 0) {
            m_led1.toggle();
        }
        m_led2.setState(m_led1.getState());
        m_ethernetLed.on();
    };
    m_handlers[Standby] = [all](unsigned) { all(Led::Off); };
    // A double flash of L2 every 800 ms.
    m_handlers[AppsStarting] = [this](unsigned tick) {
        m_led1.on();
        m_led3.off();
        switch (tick % 8) {
        case 0:
            m_led2.on();
            break;
        case 1:
        case 2:
        case 3:
            m_led2.toggle();
            break;
        default:
            m_led2.off();
            break;
        }
        m_ethernetLed.setState(m_led1.getState());
    };
    m_handlers[AppsRunning] = [all](unsigned) { all(Led::On); };
    // All four blink together, 100 ms on and 100 ms off.
    m_handlers[ArmedReset] = [this](unsigned) {
        m_led1.toggle();
        m_led2.setState(m_led1.getState());
        m_led3.setState(m_led1.getState());
        m_ethernetLed.setState(m_led1.getState());
    };
    m_handlers[ResetInProgress] = [all](unsigned) { all(Led::Off); };
    // L1 blinks, 500 ms on and 500 ms off; E keeps what it shows.
    m_handlers[SuspendImminent] = [this](unsigned tick) {
        m_led2.off();
        m_led3.off();
        if (tick % 5 == 0) {
            m_led1.toggle();
        }
    };
    // L1 and L2 take turns, one second each; E keeps what it shows.
    m_handlers[FirmwareUpdate] = [this](unsigned tick) {
        m_led3.off();
        if (tick % 20 == 0) {
            m_led1.on();
            m_led2.off();
        } else if (tick % 20 == 10) {
            m_led1.off();
            m_led2.on();
        }
    };
}

} // namespace Morvex::HW
