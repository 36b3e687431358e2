#pragma once

#include <sonaveradsp/DriftCompensator.h>
#include <sonaveradsp/TimeStretcher.h>

#include <sonaveracpp/String.h>

#include <chrono>
#include <memory>

namespace Morvex
{

// Compensates through the chain's time stretchers: a smoothed sign of the deltas decides, for
// every delta, whether the next block loses a sample (filter above 0.5), gains one (below -0.5)
// or keeps its length. No timer; setFrameDelta acts at once, started or not.
class TimeStretchingDriftCompensator : public DriftCompensator
{
public:
    TimeStretchingDriftCompensator();

    // Binds the left and right instance of the stereo module getTimeStretcherModuleID(), or a
    // mono one as the left; a fatal log entry when the chain has no such module.
    void initChain(Chain &chain) override;
    int setFrameDelta(int delta) override;
    virtual Tools::String getTimeStretcherModuleID() const;

    double getFilter() const { return m_timestretchFilter; }

protected:
    void adjustTimestretchFilter(int delta);
    TimeStretcher::TaskForNextBuffer getTaskForNextBuffer() const;

    std::shared_ptr<TimeStretcher> m_leftStretcher;
    std::shared_ptr<TimeStretcher> m_rightStretcher;

private:
    std::chrono::system_clock::time_point m_lastLogTime;
};

// The same on the line-in chain's time stretchers, which also count the samples produced.
class TimeStretchingLineInDriftCompensator : public TimeStretchingDriftCompensator
{
public:
    Tools::String getTimeStretcherModuleID() const override;
    void resetNumSamplesProduced();
    // The left stretcher's count, else the right one's, else 0 (the stretchers keep the low 32
    // bits).
    uint64_t getNumSamplesProduced() const;
};

} // namespace Morvex
