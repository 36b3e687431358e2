/*
 * Holds what the four compensator kinds share. create maps the hardware's compensator type to a
 * subclass. Each constructor rereads the marker file into the process-wide report switch and
 * period, so the last one built decides them. startPasses resets a run's state for the kinds that
 * write a device on a timer. reportFrameDelta logs at most one line per period, with the mean
 * gathered in m_frameDeltaAverage since the previous line.
 */
#include <sonaveradsp/DriftCompensator.h>

#include <sonaveradsp/AlsaDriftCompensator.h>
#include <sonaveradsp/HardwareDriftCompensator.h>
#include <sonaveradsp/TimeStretchingDriftCompensator.h>

#include <sonaveracpp/Tracer.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Morvex
{

using Tools::Tracer;

std::atomic<bool> DriftCompensator::s_enableFrameDiff{false};
std::atomic<uint64_t> DriftCompensator::s_diffReportDelta{500};

namespace
{
// Shorter report periods are taken as the default.
constexpr uint64_t c_defaultReportPeriod = 500;
constexpr uint64_t c_shortestReportPeriod = 50;
} // namespace

void DriftCompensator::AverageValue::addValue(int value)
{
    m_sum += value;
    ++m_count;
}

int DriftCompensator::AverageValue::readAndReset()
{
    // Avoids dividing by zero when no delta came since the last report.
    if (m_count == 0) {
        return 0;
    }
    const float mean = static_cast<float>(m_sum) / static_cast<float>(m_count);
    m_sum = 0;
    m_count = 0;
    // lroundf rounds halves away from zero: a sum of 7 over 2 values gives 4, a sum of -7 gives
    // -4.
    return static_cast<int>(std::lroundf(mean));
}

std::unique_ptr<DriftCompensator> DriftCompensator::create(Tools::Hardware::DriftCompensatorType type)
{
    switch (type) {
    case Tools::Hardware::HardwareClockDac:
        return std::make_unique<HardwareDriftCompensator>();
    case Tools::Hardware::AlsaControl:
        return std::make_unique<AlsaDriftCompensator>();
    case Tools::Hardware::TimeStretching:
        return std::make_unique<TimeStretchingDriftCompensator>();
    case Tools::Hardware::LineInTimeStretching:
        return std::make_unique<TimeStretchingLineInDriftCompensator>();
    default:
        return nullptr;
    }
}

DriftCompensator::DriftCompensator()
{
    struct stat st;
    s_enableFrameDiff.store(stat(s_enableFrameDiffFile, &st) == 0);
    // Compared as unsigned: a negative number stays the period.
    const auto period = static_cast<uint64_t>(readLogPeriod(s_enableFrameDiffFile));
    // A missing or unreadable file reads as 0, and a first line of 20 reads as 20; both are under
    // 50, so the period becomes 500 ms. A line of 200 keeps 200.
    s_diffReportDelta.store(period < c_shortestReportPeriod ? c_defaultReportPeriod : period);
    if (s_enableFrameDiff.load()) {
        Tools::trace(Tracer::Notice, "DriftCompensator::enabling logging with every", s_diffReportDelta.load(), "ms");
    }
}

DriftCompensator::~DriftCompensator() = default;

void DriftCompensator::initChain(Chain &) {}

void DriftCompensator::start()
{
    m_running.store(true);
}

void DriftCompensator::startPasses(Tools::Expiration &timer)
{
    m_running.store(true);
    timer.refresh(c_passPeriod);
    // Cleared so that a new run carries none of the previous run's written value, delta or filter
    // state.
    m_lastWrittenValue = 0;
    m_frameDelta.store(0);
    m_timestretchFilter = 0.0;
}

void DriftCompensator::stop()
{
    m_running.store(false);
    s_enableFrameDiff.store(false);
}

int DriftCompensator::setFrameDelta(int delta)
{
    m_frameDelta.store(delta);
    return 0;
}

void DriftCompensator::reportFrameDelta(int delta)
{
    if (!s_enableFrameDiff.load()) {
        return;
    }
    const auto now = std::chrono::system_clock::now();
    // m_lastReportTime starts at the clock's epoch, so the first call with reports on logs at
    // once.
    const int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lastReportTime).count();
    // The period in nanoseconds in 64 bits, wrapping as the unsigned product does.
    const auto period = static_cast<int64_t>(s_diffReportDelta.load() * UINT64_C(1000000));
    // With the default 500 ms, period is 500000000 ns; calls that come sooner return without
    // touching the mean.
    if (since > period) {
        const int average = m_frameDeltaAverage.readAndReset();
        Tools::trace(Tracer::Info, "frame delta:", delta, Tools::NoSpace, "\t", average);
        m_lastReportTime = now;
    }
}

long DriftCompensator::readLogPeriod(const char *path)
{
    std::FILE *file = std::fopen(path, "re");
    if (!file) {
        return 0;
    }
    char line[64] = {};
    const bool read = std::fgets(line, sizeof(line), file) != nullptr;
    std::fclose(file);
    // Text that is not a number reads as 0, which the constructor turns into the default period.
    return read ? std::strtol(line, nullptr, 10) : 0;
}

} // namespace Morvex
