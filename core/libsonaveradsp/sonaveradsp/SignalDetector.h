#pragma once

#include <sonaveradsp/Module.h>
#include <sonaveradsp/OneWriterOneReaderRingBuffer.h>
#include <sonaveradsp/Sample.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace Morvex
{

// The level history of the static-noise analysis: a ring of dB values.
class ThetaBuffer
{
public:
    ThetaBuffer() { reset(100); }
    void reset(unsigned length);
    void addValue(float value);
    float calcMean() const;
    // The sample standard deviation of the used values (0 for fewer than three); mean receives
    // their mean.
    float calcDeviation(float &mean) const;

private:
    unsigned used() const { return m_full ? unsigned(m_values.size()) : m_writePosition; }

    unsigned m_writePosition = 0;
    bool m_full = false;
    std::vector<float> m_values;
};

// First-order high-pass of 50 Hz at 44100 / 8 values per second, in Q4.27.
class FilterChHp1
{
public:
    tSample step(tSample sample);

private:
    tSample m_previous;
    tSample m_current;
    static constexpr int32_t c_b = 0x07C73FE0;
    static constexpr int32_t c_a = 0x078E7FC0;
};

// Module "signal-detector": whether a signal is present on the line input. The audio thread
// classifies blocks and hands over one pending result and the 10 ms window levels (through a
// single-writer ring); the main loop alone keeps the level history, runs the slow analysis that
// tells steady noise from programme, measures the noise floor during the first two minutes and
// stores the threshold it derives.
//
// Threads: construction, setParameters, pollSignal (the main loop's timer) and the threshold file
// on the control thread, which hands the audio thread what a block is judged by (threshold, hold
// time, the analysis's verdict and mean level) as one ParameterSet; process and runDetector on
// the audio thread.
class SignalDetector : public Module
{
public:
    enum DetectionResult {
        NoProcessingSinceLastReport = 0,
        Silent = 1,
        Active = 2,
    };
    struct DetectionInfo {
        int8_t reason = 0;
        float value = 0.0f;
    };
    struct SignalState {
        float time = 0;
        float averageLevel = 0;
        float deviation = 0;
        float staticDuration = 0;
        float mean = 0;
        float lastWindowLevel = 0;
    };

    static constexpr int c_startupSkipFrames = 100000;
    static constexpr unsigned c_analysisRate = 44100;
    static constexpr unsigned c_historyLength = 3000;

    // thresholdFolder: where the threshold file named after the id lives ("/tmp/").
    explicit SignalDetector(const Tools::String &id, const Tools::String &thresholdFolder = "/tmp/");
    ~SignalDetector() override;

    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;

    Tools::Connection onThresholdTriggered(std::function<void(bool)> callback);
    DetectionResult consumeDetectionResult(DetectionInfo &info);
    void presetDetectionResult(DetectionResult result);
    static const char *detectionResultAsString(DetectionResult result);
    // Seconds of processed audio at the analysis rate.
    float getCurrentWallclockTime() const;
    Tools::String thresholdFilename() const;
    // Control thread: linear; 0 until set.
    float getThreshold() const { return m_threshold; }

    void loadThreshold();
    void saveThreshold(float threshold, float headroom);
    // Main loop: collects the pending result, announces changes, takes the window levels in and
    // runs the analysis when due.
    void pollSignal();
    DetectionResult runDetector(const tSample *samples, unsigned frames);

private:
    class ParameterSet;

    void recordReason(float level, bool staticActive, float mean, float threshold);
    void takeWindowLevels();
    void analyse();
    // Control thread: hands the audio thread the threshold, hold time and analysis in force.
    void publish();

    Tools::String m_thresholdFolder;
    // Control thread: what the last set handed over holds.
    unsigned m_sampleRate = 0;
    float m_threshold = 0.0f;
    bool m_staticActive = false;
    float m_meanLevel = 0.0f;

    bool m_thresholdMeasured = false;
    int32_t m_hold = 0;
    Tools::Signal<void(bool)> m_stateChanged;
    DetectionResult m_reportedState = Silent;
    Tools::Expiration m_pollTimer;
    int32_t m_skip = c_startupSkipFrames;
    FilterChHp1 m_filter;
    DetectionInfo m_info;
    std::atomic<DetectionResult> m_pendingResult{Silent};

    // Audio thread: the window being summed, and what it hands over.
    float m_windowSum = 0;
    unsigned m_windowCount = 0;
    const unsigned m_windowLength;
    OneWriterOneReaderRingBuffer<float> m_windowLevels;
    std::atomic<uint64_t> m_processed{0};
    // Sums of the blocks' short-term levels since construction; the main loop keeps what it saw.
    std::atomic<double> m_shortTermSum{0.0};
    std::atomic<uint64_t> m_shortTermCount{0};

    // Main loop: the history and the analysis.
    ThetaBuffer m_history;
    uint64_t m_valuesSinceAnalysis = 0;
    const unsigned m_analysisInterval;
    float m_staticDuration = 0;
    float m_lastWindowLevel = 0;
    double m_shortTermSeen = 0;
    uint64_t m_shortTermCountSeen = 0;
    SignalState m_lastAnalysis;
};

} // namespace Morvex
