/*
 * Connects a drift compensator to the chain's time-stretcher module, found by ID, and turns each
 * frame delta into a length change for the next block. initChain binds the left and right
 * stretcher once. Each setFrameDelta call then feeds the delta's sign into a one-pole filter, maps
 * the filter through a ±0.5 threshold to Skip, Stretch or NoTask, hands that task to every bound
 * stretcher and returns +1, -1 or 0. The line-in variant uses another module ID and forwards the
 * stretchers' sample counters.
 */
#include <sonaveradsp/TimeStretchingDriftCompensator.h>

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/StereoWrapper.h>

#include <sonaveracpp/ParsingException.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex
{

using Tools::String;
using Tools::Tracer;

namespace
{
// Each delta adds 0.05 of its sign while the old value keeps 0.95 of itself. From 0, n deltas of
// one sign give 1 - 0.95^n: 0.513 after 13 and 0.488 after 14. So the filter first passes 0.5, and
// a task is taken, on the 14th delta in a row.
constexpr double c_filterDecay = 0.95;
constexpr double c_filterGain = 1.0 - c_filterDecay;
constexpr double c_taskThreshold = 0.5;
// While frame-diff logging is on, at most one delta is logged per 250 ms, whatever the delta rate.
constexpr std::chrono::milliseconds c_logPeriod{250};
} // namespace

TimeStretchingDriftCompensator::TimeStretchingDriftCompensator() = default;

String TimeStretchingDriftCompensator::getTimeStretcherModuleID() const
{
    return "timestretcher";
}

void TimeStretchingDriftCompensator::initChain(Chain &chain)
{
    const String id = getTimeStretcherModuleID();
    // A stereo wrapper binds each side only if it is a TimeStretcher, and the mono lookup is then
    // skipped even if a side was not bound.
    if (auto wrapper = std::dynamic_pointer_cast<StereoWrapper>(chain.tryFindModule(id))) {
        if (auto left = std::dynamic_pointer_cast<TimeStretcher>(wrapper->getLeft())) {
            m_leftStretcher = left;
        }
        if (auto right = std::dynamic_pointer_cast<TimeStretcher>(wrapper->getRight())) {
            m_rightStretcher = right;
        }
        return;
    }
    // A missing module surfaces as the ParsingException caught below and becomes a fatal log entry
    // instead of an exception. A module of another type leaves the left stretcher unbound.
    try {
        if (auto stretcher = std::dynamic_pointer_cast<TimeStretcher>(chain.findModule(id))) {
            m_leftStretcher = stretcher;
        }
    } catch (const ParsingException &) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, "There is no timestretcher with id", id,
                           "in the dsp chain");
    }
}

void TimeStretchingDriftCompensator::adjustTimestretchFilter(int delta)
{
    // Only the sign counts, so a delta of 5 moves the filter as much as a delta of 1, and a zero
    // delta only lets it decay toward 0.
    const double sign = delta > 0 ? 1.0 : (delta < 0 ? -1.0 : 0.0);
    // A weighted mean of the sign and the old value, so a filter inside [-1, 1] stays inside it.
    m_timestretchFilter = sign * c_filterGain + m_timestretchFilter * c_filterDecay;
}

TimeStretcher::TaskForNextBuffer TimeStretchingDriftCompensator::getTaskForNextBuffer() const
{
    // The comparisons are strict: a filter of exactly ±0.5 gives NoTask.
    if (m_timestretchFilter > c_taskThreshold) {
        return TimeStretcher::Skip;
    }
    if (m_timestretchFilter < -c_taskThreshold) {
        return TimeStretcher::Stretch;
    }
    return TimeStretcher::NoTask;
}

int TimeStretchingDriftCompensator::setFrameDelta(int delta)
{
    adjustTimestretchFilter(delta);
    const TimeStretcher::TaskForNextBuffer task = getTaskForNextBuffer();
    // Every decision is handed over, NoTask included: it replaces one not yet carried out.
    if (m_leftStretcher) {
        m_leftStretcher->setTaskForNextBuffer(task);
    }
    if (m_rightStretcher) {
        m_rightStretcher->setTaskForNextBuffer(task);
    }
    // A default time point lies at the clock's epoch, so the first delta logged after start always
    // passes the 250 ms check.
    if (s_enableFrameDiff.load()) {
        const auto now = std::chrono::system_clock::now();
        if (now - m_lastLogTime > c_logPeriod) {
            Tools::trace(Tracer::Info, "TimeStretchingDriftCompensator: frame delta", delta);
            m_lastLogTime = now;
        }
    }
    // +1 when a sample is skipped and -1 when one is added, mirroring the task just handed over.
    switch (task) {
    case TimeStretcher::Skip:
        return 1;
    case TimeStretcher::Stretch:
        return -1;
    default:
        return 0;
    }
}

String TimeStretchingLineInDriftCompensator::getTimeStretcherModuleID() const
{
    return "line-in-timestretcher";
}

void TimeStretchingLineInDriftCompensator::resetNumSamplesProduced()
{
    // Both counters are reset, so they count from the same moment.
    if (m_leftStretcher) {
        m_leftStretcher->resetNumSamplesProduced();
    }
    if (m_rightStretcher) {
        m_rightStretcher->resetNumSamplesProduced();
    }
}

uint64_t TimeStretchingLineInDriftCompensator::getNumSamplesProduced() const
{
    // The left count wins when both exist. With no stretcher bound the result is 0.
    if (m_leftStretcher) {
        return m_leftStretcher->getNumSamplesProduced();
    }
    if (m_rightStretcher) {
        return m_rightStretcher->getNumSamplesProduced();
    }
    return 0;
}

} // namespace Morvex
