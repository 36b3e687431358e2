#pragma once

#include <chrono>
#include <deque>
#include <functional>

#include <microlink/ProtocolDefinitions.h>
#include <sonaveracpp/Expiration.h>

namespace Morvex::HW::MCU
{

// A short exchange with the microcontroller: steps that each run an action and may wait for a
// matching notification within a step time-out, the whole bounded by a script time-out, with one
// result at the end. The owner offers it every notification through update() and drops it once
// update() answers false. Main thread only.
class McuScript
{
public:
    enum Mode {
        FailOnTimeout = 0,     // a step time-out ends the script with Timeout
        ContinueOnTimeout = 1, // a step time-out counts as success: the next step runs
    };
    enum Result { Ok = 0, Timeout = 1, Canceled = 2 };

    // The step time-out of a single command and its notification.
    static constexpr std::chrono::milliseconds c_defaultCommandTimeout{1000};
    using FinishCb = std::function<void(Result)>;
    using WaitFor = std::function<bool(CommandId, unsigned value)>;

    struct Action {
        std::function<void()> action;
        WaitFor waitFor;
        std::chrono::milliseconds timeout;
        Mode mode;
    };

    McuScript();
    // A running script goes without calling its finish callback.
    ~McuScript();

    McuScript(const McuScript &) = delete;
    McuScript &operator=(const McuScript &) = delete;

    // Appends a step; an empty waitFor does not wait.
    McuScript &next(std::function<void()> action, WaitFor waitFor, Mode mode, std::chrono::milliseconds timeout);
    void run(FinishCb finishCb, std::chrono::milliseconds scriptTimeout);
    // Offers a notification to the current step; false once the script has finished.
    bool update(CommandId id, unsigned value);
    // Ends a running script with Canceled; false when it had finished already.
    bool cancel();

    bool isFinished() const { return m_finished; }

private:
    bool invokeCurrent();
    bool advance(Result result);
    void finish(Result result);

    std::deque<Action> m_actions;
    FinishCb m_finishCb;
    Tools::Expiration m_scriptTimeout;
    Tools::Expiration m_stepTimeout;
    bool m_finished = false;
    // Whether the front step's action has been run.
    bool m_frontStarted = false;
};

} // namespace Morvex::HW::MCU
