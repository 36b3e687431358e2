#pragma once

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Hardware.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace Morvex
{

class Chain;

// Keeps the rendered audio in step with the clock of the stream: the host hands over the frame
// delta it measures (how many frames its output is ahead of the reference, or behind it when
// negative), again and again, and a compensator turns it into a correction by one of four means
// (see create).
//
// The host's calling order: create, initChain once the chain is built, start, setFrameDelta any
// number of times (from any thread), stop, destruction; start and stop may alternate. Everything
// but setFrameDelta runs on the host's main loop.
class DriftCompensator
{
public:
    // A running mean of frame deltas between two reports.
    class AverageValue
    {
    public:
        void addValue(int value);
        // The mean rounded half away from zero, 0 without values; starts afresh.
        int readAndReset();

    private:
        // 64 bits: deltas the host reports are not bounded.
        int64_t m_sum = 0;
        unsigned m_count = 0;
    };

    // The marker file whose presence turns frame-delta reports on; its first line may give the
    // report period in milliseconds.
    static constexpr const char *s_enableFrameDiffFile = "/etc/sonavera/drift_comp_info_enabled";

    // The clock DAC, the ALSA drift control, the chain's time stretchers or the line-in chain's;
    // an empty pointer for anything else (NoDriftCompensation among them).
    static std::unique_ptr<DriftCompensator> create(Tools::Hardware::DriftCompensatorType type);

    virtual ~DriftCompensator();
    DriftCompensator(const DriftCompensator &) = delete;
    DriftCompensator &operator=(const DriftCompensator &) = delete;

    // Binds the compensator to the host's chain; only the time-stretching kinds use it.
    virtual void initChain(Chain &chain);
    virtual void start();
    // Also turns the frame-delta reports of every compensator of the process off.
    virtual void stop();
    // Stores the delta; 0. The time-stretching kinds act at once: +1 when the next block loses a
    // sample, -1 when it gains one, 0 otherwise.
    virtual int setFrameDelta(int delta);

    bool isRunning() const { return m_running.load(); }
    // What the last constructed compensator read from the marker file.
    static bool isFrameDeltaReportEnabled() { return s_enableFrameDiff.load(); }
    static uint64_t getReportPeriod() { return s_diffReportDelta.load(); }

protected:
    // How often the DAC and ALSA kinds write their device.
    static constexpr std::chrono::milliseconds c_passPeriod{100};

    // Reads the marker file into the process-wide report settings.
    DriftCompensator();

    // The DAC and ALSA kinds' start: running, the first pass armed, the last written value, the
    // delta and the filter back to 0.
    void startPasses(Tools::Expiration &timer);

    // Logs the delta and the mean since the last report, at most once per report period.
    void reportFrameDelta(int delta);
    // The first line of the file as a number; 0 when there is none.
    static long readLogPeriod(const char *path);

    std::atomic<bool> m_running{false};
    std::atomic<int32_t> m_frameDelta{0};
    int32_t m_lastWrittenValue = 0;
    double m_timestretchFilter = 0.0;
    std::chrono::system_clock::time_point m_lastReportTime;
    AverageValue m_frameDeltaAverage;

    // Process-wide: written by constructors and stop, read wherever deltas are reported.
    static std::atomic<bool> s_enableFrameDiff;
    static std::atomic<uint64_t> s_diffReportDelta;
};

} // namespace Morvex
