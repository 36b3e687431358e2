#include "McuScript.h"

#include <glib.h>

namespace Morvex::HW::MCU
{

McuScript::McuScript()
    : m_scriptTimeout([this] { finish(Timeout); }, Tools::Expiration::OneShot),
      m_stepTimeout(Tools::Expiration::OneShot)
{
}

McuScript::~McuScript()
{
    m_stepTimeout.cancel();
    m_scriptTimeout.cancel();
}

McuScript &McuScript::next(std::function<void()> action, WaitFor waitFor, Mode mode, std::chrono::milliseconds timeout)
{
    m_actions.push_back(Action{std::move(action), std::move(waitFor), timeout, mode});
    return *this;
}

void McuScript::run(FinishCb finishCb, std::chrono::milliseconds scriptTimeout)
{
    g_return_if_fail(!m_scriptTimeout.isPending());
    m_finishCb = std::move(finishCb);
    m_scriptTimeout.refresh(scriptTimeout);
    m_finished = false;
    invokeCurrent();
}

bool McuScript::invokeCurrent()
{
    while (true) {
        if (m_actions.empty()) {
            finish(Ok);
            return false;
        }
        // Moved out first, so that the action can never run twice.
        std::function<void()> action = std::move(m_actions.front().action);
        m_actions.front().action = nullptr;
        m_frontStarted = true;
        if (action) {
            action();
            // The action may have ended its own script (cancel()): the finish callback has run,
            // and nothing of this step may follow it.
            if (m_finished) {
                return false;
            }
        }
        const Action &step = m_actions.front();
        if (step.waitFor) {
            const Result onTimeout = step.mode == FailOnTimeout ? Timeout : Ok;
            m_stepTimeout = [this, onTimeout] { advance(onTimeout); };
            m_stepTimeout.refresh(step.timeout);
            return true;
        }
        m_actions.pop_front();
        m_frontStarted = false;
    }
}

bool McuScript::update(CommandId id, unsigned value)
{
    if (m_finished) {
        return false;
    }
    if (m_actions.empty() || !m_frontStarted) {
        return true;
    }
    const Action &step = m_actions.front();
    if (step.waitFor && !step.waitFor(id, value)) {
        return true;
    }
    // The predicate may have ended the script.
    if (m_finished) {
        return false;
    }
    m_stepTimeout.cancel();
    m_actions.pop_front();
    m_frontStarted = false;
    return invokeCurrent();
}

bool McuScript::advance(Result result)
{
    if (result != Ok) {
        finish(result);
        return false;
    }
    m_stepTimeout.cancel();
    if (!m_actions.empty()) {
        m_actions.pop_front();
    }
    m_frontStarted = false;
    return invokeCurrent();
}

void McuScript::finish(Result result)
{
    m_stepTimeout.cancel();
    m_scriptTimeout.cancel();
    m_finished = true;
    if (m_finishCb) {
        // A copy: the callback may run the script's owner, which may replace m_finishCb.
        FinishCb callback = m_finishCb;
        callback(result);
    }
}

bool McuScript::cancel()
{
    if (m_finished) {
        return false;
    }
    finish(Canceled);
    return true;
}

} // namespace Morvex::HW::MCU
