/*
 * Opens the first of two device paths that opens for writing and then, on each pass of a one-shot
 * timer, turns the latest frame delta into a DAC value, adds the delta to a running average,
 * writes the value as text when it changed, reports the delta and rearms the timer. The cycle ends
 * when a pass finds the compensator stopped or without a device, since only a completed pass calls
 * refresh.
 */
#include <sonaveradsp/HardwareDriftCompensator.h>

#include <sonaveracpp/Tracer.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace Morvex
{

using Tools::Tracer;

HardwareDriftCompensator::HardwareDriftCompensator(const char *legacyDevicePath, const char *devicePath)
    : m_timer([this] { writeClock(); }, Tools::Expiration::OneShot)
{
    // The legacy path is tried first, so when both exist the older driver's file is the one used.
    for (const char *path : {legacyDevicePath, devicePath}) {
        m_fd = open(path, O_WRONLY | O_SYNC | O_CLOEXEC);
        if (m_fd >= 0) {
            m_path = path;
            break;
        }
    }
    // m_fd stays -1 here, so every later writeClock returns false at once and the timer is never
    // rearmed.
    if (m_fd < 0) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "HardwareDriftCompensator: unable to open hardware clock device");
        return;
    }
    Tools::trace(Tracer::Notice, "HardwareDriftCompensator: HW clock control initialized");
    m_lastReportTime = std::chrono::system_clock::now();
}

HardwareDriftCompensator::~HardwareDriftCompensator()
{
    // Cleared before cancelling, so a pass that still gets to run returns early without rearming.
    m_running.store(false);
    m_timer.cancel();
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void HardwareDriftCompensator::start()
{
    Tools::trace(Tracer::Notice, "HardwareDriftCompensator::start");
    startPasses(m_timer);
}

void HardwareDriftCompensator::stop()
{
    m_timer.cancel();
    m_running.store(false);
}

int HardwareDriftCompensator::dacValueOf(int frameDelta)
{
    // 64 bits, so that a delta far out of range cannot overflow on its way to the limits.
    const int64_t value = (static_cast<int64_t>(frameDelta) + 2) * 1024;
    // Examples: delta 0 gives 2048, delta 1 gives 3072, delta -2 gives 0, delta 2 gives 4096 held
    // to 4095, delta -3 gives -1024 held to 0.
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(4095, value)));
}

bool HardwareDriftCompensator::writeClock()
{
    if (!m_running.load() || m_fd < 0) {
        return false;
    }
    const int delta = m_frameDelta.load();
    m_frameDeltaAverage.addValue(delta);
    const int value = dacValueOf(delta);
    // m_lastWrittenValue is updated even after a short write, so the same value is not written
    // again until the delta moves the value.
    if (value != m_lastWrittenValue) {
        char text[16] = {};
        const int length = std::snprintf(text, sizeof(text), "%d\n", value);
        // The driver takes the text with its terminating NUL.
        const ssize_t written = write(m_fd, text, static_cast<size_t>(length) + 1);
        // length counts the digits and newline but not the NUL, hence length + 1; a return of -1
        // also lands here.
        if (written < length + 1) {
            Tools::trace(Tracer::Warning, "HardwareDriftCompensator: Can't write to", m_path);
        }
        m_lastWrittenValue = value;
    }
    reportFrameDelta(delta);
    m_timer.refresh(c_passPeriod);
    return true;
}

} // namespace Morvex
