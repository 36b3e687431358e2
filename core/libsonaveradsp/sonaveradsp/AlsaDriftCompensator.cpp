/*
 * Opens an ALSA control handle for the given device and resolves the mixer element named
 * s_controlName once, so that later passes only set a value and write it. Each pass runs from the
 * one-shot timer: it takes the latest frame delta, feeds it to the closed-loop controller, writes
 * the controller's integer output to the element only when it differs from the last written one,
 * and then re-arms the timer. Without a handle or an element the constructor logs a fatal entry
 * and every later pass ends the cycle. The destructor stops the passes, writes 0 to the element
 * and only then frees the value and the handle.
 */
#include <sonaveradsp/AlsaDriftCompensator.h>

#include <sonaveracpp/Tracer.h>

#include <chrono>

namespace Morvex
{

using Tools::Tracer;

AlsaDriftCompensator::AlsaDriftCompensator(const char *device)
    : m_timer([this] { writeClock(); }, Tools::Expiration::OneShot), m_control(10.0f, 3.0f, 1.5f)
{
    m_control.setMinMax(-1000.0f, 1000.0f);
    const int error = snd_ctl_open(&m_ctl, device, 0);
    if (error < 0) {
        // The handle is nulled because writeClock, resetDriftCompensator and the destructor all
        // test it for null.
        m_ctl = nullptr;
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "AlsaDriftCompensator: unable to open mixer device for clock control:", snd_strerror(error));
        return;
    }
    if (initAlsaControl()) {
        Tools::trace(Tracer::Notice, "AlsaDriftCompensator: 2nd generation HW clock control initialized");
        // Set only when the element was found.
        m_lastReportTime = std::chrono::system_clock::now();
    } else {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "AlsaDriftCompensator: unable to initialize drift alsa control:", s_controlName);
    }
}

AlsaDriftCompensator::~AlsaDriftCompensator()
{
    // Cleared before the timer is cancelled, so a pass that begins after this returns false
    // without writing or re-arming.
    m_running.store(false);
    m_timer.cancel();
    resetDriftCompensator();
    if (m_ctlValue) {
        snd_ctl_elem_value_free(m_ctlValue);
        m_ctlValue = nullptr;
    }
    if (m_ctl) {
        snd_ctl_close(m_ctl);
        m_ctl = nullptr;
    }
}

bool AlsaDriftCompensator::initAlsaControl()
{
    // The value is allocated once and reused by every write. It is freed and nulled on each
    // failure path, so the destructor frees only a live one.
    if (snd_ctl_elem_value_malloc(&m_ctlValue) < 0) {
        m_ctlValue = nullptr;
        return false;
    }
    snd_ctl_elem_id_t *id;
    // Stack allocations that vanish on return, which is why only the value is kept on the heap.
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, s_controlName);
    snd_ctl_elem_info_t *info;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_info_set_id(info, id);
    if (snd_ctl_elem_info(m_ctl, info) < 0) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "AlsaDriftCompensator: Cannot find mixer control", s_controlName);
        snd_ctl_elem_value_free(m_ctlValue);
        m_ctlValue = nullptr;
        return false;
    }
    // The complete id the driver returned (with its number), so that writes need no lookup.
    snd_ctl_elem_info_get_id(info, id);
    snd_ctl_elem_value_set_id(m_ctlValue, id);
    return true;
}

void AlsaDriftCompensator::start()
{
    Tools::trace(Tracer::Notice, "AlsaDriftCompensator::start");
    startPasses(m_timer);
    m_control.reset();
}

void AlsaDriftCompensator::stop()
{
    Tools::trace(Tracer::Notice, "AlsaDriftCompensator::stop");
    m_timer.cancel();
    m_running.store(false);
}

bool AlsaDriftCompensator::writeClock()
{
    if (!m_running.load()) {
        return false;
    }
    // Without a handle or element the cycle ends here: no refresh, so no further pass is
    // scheduled.
    if (!m_ctl || !m_ctlValue) {
        Tools::trace(Tracer::Warning, "STOP DRIFT COMP");
        return false;
    }
    const int delta = m_frameDelta.load();
    m_frameDeltaAverage.addValue(delta);
    m_control.process(delta);
    const auto value = static_cast<int32_t>(m_control.getOutput().toInt());
    // Equal outputs on consecutive passes cost no driver call.
    if (value != m_lastWrittenValue) {
        snd_ctl_elem_value_set_integer(m_ctlValue, 0, value);
        const int error = snd_ctl_elem_write(m_ctl, m_ctlValue);
        if (error < 0) {
            Tools::trace(Tracer::Warning, "AlsaDriftCompensator: Can't write to ALSA control", s_controlName,
                         snd_strerror(error));
        }
        // Recorded even when the write failed, so the same value is not written again until the
        // output changes.
        m_lastWrittenValue = value;
    }
    reportFrameDelta(delta);
    // Each pass that gets this far schedules the next one, which keeps the one-shot timer running.
    m_timer.refresh(c_passPeriod);
    return true;
}

void AlsaDriftCompensator::resetDriftCompensator()
{
    if (m_ctl && m_ctlValue) {
        snd_ctl_elem_value_set_integer(m_ctlValue, 0, 0);
        snd_ctl_elem_write(m_ctl, m_ctlValue);
    }
}

} // namespace Morvex
