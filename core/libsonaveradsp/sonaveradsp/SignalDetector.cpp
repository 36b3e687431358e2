/*
 * Detects whether the line input carries a signal, with the work split between the audio thread
 * and the main loop. On the audio thread, runDetector() filters every eighth frame, passes each 10
 * ms window's RMS through a ring and folds each block's RMS into a pending result that a
 * ten-second hold keeps Active. A repeating 250 ms timer runs pollSignal() on the main loop, which
 * takes that result and tells subscribers of a change. It also turns the window levels into a dB
 * history and, every analysis interval, judges whether the level varies like programme material
 * and may measure and save a new threshold. Values reach the audio thread only in published
 * ParameterSets.
 */
#include <sonaveradsp/SignalDetector.h>

#include <sonaveracpp/ConfigFile.h>

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace Morvex
{

namespace
{
// 10 ms windows handed over per poll: a few seconds' worth, so a late main loop loses nothing.
constexpr unsigned c_windowRingLength = 1024;
// The dB value for levels at or below -120 dB (and for no level at all).
const float c_floorDb = -48.518463f - std::pow(1300.0f, 0.53f);

float windowDb(float level)
{
    // Zero, negative, subnormal, infinite and NaN levels all map to the floor.
    if (!std::isnormal(level)) {
        return c_floorDb;
    }
    float d = 20.0f * std::log10(level);
    if (d < -60.0f) {
        // Below -60 dB the scale is compressed, so that a dead-quiet input does not dominate the
        // deviation.
        d = -48.518463f - std::pow((d + 55.0f) * -20.0f, 0.53f);
    }
    // At -120 dB, (-120 + 55) * -20 = 1300, exactly the floor's term; at -60 dB the term is 100,
    // and 100^0.53 is about 11.48, so the curve gives about -60 there and joins the plain scale.
    return d;
}
} // namespace

void ThetaBuffer::reset(unsigned length)
{
    m_writePosition = 0;
    m_full = false;
    m_values.assign(length, 0.0f);
}

void ThetaBuffer::addValue(float value)
{
    // Once the buffer is full, each value overwrites the oldest, and m_full stays true until
    // reset().
    m_values[m_writePosition] = value;
    if (++m_writePosition >= m_values.size()) {
        m_full = true;
        m_writePosition = 0;
    }
}

float ThetaBuffer::calcMean() const
{
    const unsigned count = used();
    if (count == 0) {
        return 0.0f;
    }
    double sum = 0;
    // Summed in double, so many float values lose less precision.
    for (unsigned i = 0; i < count; ++i) {
        sum += m_values[i];
    }
    return float(sum / count);
}

float ThetaBuffer::calcDeviation(float &mean) const
{
    mean = calcMean();
    const unsigned count = used();
    // Fewer than three values give 0, which analyse() treats as steady input.
    if (count < 3) {
        return 0.0f;
    }
    double sum = 0;
    for (unsigned i = 0; i < count; ++i) {
        sum += (m_values[i] - mean) * (m_values[i] - mean);
    }
    // The sample deviation, taken over count - 1: values -40, -44 and -42 give a mean of -42,
    // squares 4, 4 and 0, and sqrt(8 / 2) = 2.
    return float(std::sqrt(sum / (count - 1)));
}

// What a block is judged by, as the control thread last set it.
class SignalDetector::ParameterSet : public Module::ParameterSet
{
public:
    ParameterSet(float threshold, int32_t holdFrames, bool staticActive, float meanLevel)
        : m_threshold(threshold), m_holdFrames(holdFrames), m_staticActive(staticActive), m_meanLevel(meanLevel)
    {
    }

    // Linear.
    float getThreshold() const { return m_threshold; }
    // Ten seconds at the chain's rate.
    int32_t getHoldFrames() const { return m_holdFrames; }
    // The last analysis: the level varies like programme material, and its mean level (linear).
    bool isStaticActive() const { return m_staticActive; }
    float getMeanLevel() const { return m_meanLevel; }

private:
    float m_threshold;
    int32_t m_holdFrames;
    bool m_staticActive;
    float m_meanLevel;
};

tSample FilterChHp1::step(tSample sample)
{
    m_previous = m_current;
    // The 64-bit products cannot overflow before the shift by 27.
    const int64_t b = int64_t(c_b) * sample.getRaw();
    const int64_t a = int64_t(c_a) * m_previous.getRaw();
    m_current = tSample::fromRaw(int32_t((b >> 27) + (a >> 27)));
    // The new state minus the previous one, in unsigned arithmetic, so it wraps rather than
    // overflowing.
    return tSample::fromRaw(int32_t(uint32_t(m_current.getRaw()) - uint32_t(m_previous.getRaw())));
}

SignalDetector::SignalDetector(const Tools::String &id, const Tools::String &thresholdFolder)
    : Module(id), m_thresholdFolder(thresholdFolder),
      m_pollTimer([this] { pollSignal(); }, Tools::Expiration::Repeating),
      m_windowLength(unsigned(float(c_analysisRate) * 0.01f * 0.125f)),
      m_analysisInterval(unsigned(std::lround(c_analysisRate * 15 * 0.125)))
{
    m_windowLevels.resize(c_windowRingLength);
    m_history.reset(c_historyLength);
    m_pollTimer.refresh(std::chrono::milliseconds(250));
    loadThreshold();
    // The saved threshold is tried first, and a poll then runs at once rather than after the first
    // 250 ms.
    pollSignal();
}

SignalDetector::~SignalDetector()
{
    // Stops the timer, whose callback holds this.
    m_pollTimer.cancel();
}

unsigned SignalDetector::getNumOutPorts() const
{
    return 0;
}

unsigned SignalDetector::getNumInPorts() const
{
    return 1;
}

void SignalDetector::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    Module::setParameters(parameters, sampleRate);
    m_sampleRate = sampleRate;
    // Zero means neither the file nor a measurement gave a threshold; only then does the parameter
    // count, converted from dB, so -40 dB becomes 0.01.
    if (m_threshold == 0.0f) {
        m_threshold = float(std::pow(10.0, parameters.getDouble("signal-threshold") / 20.0));
    }
    publish();
}

void SignalDetector::publish()
{
    // The hold is ten seconds of frames at the chain's rate; every value the audio thread needs
    // travels in one new set.
    setFutureParameterSet(new ParameterSet(m_threshold, int32_t(10 * m_sampleRate), m_staticActive, m_meanLevel));
}

void SignalDetector::process()
{
    const AudioBuffer *const in = getInBuffer(0);
    runDetector(in->getRawData(), in->getNumSampleFrames());
}

Tools::Connection SignalDetector::onThresholdTriggered(std::function<void(bool)> callback)
{
    if (callback) {
        // The caller learns the current state at once, before any change is sent.
        callback(m_reportedState == Active);
    }
    return m_stateChanged.connect(std::move(callback));
}

SignalDetector::DetectionResult SignalDetector::consumeDetectionResult(DetectionInfo &info)
{
    // Taking the result resets it, so each poll sees only what the audio thread found since the
    // previous poll; the reason is copied only for Active.
    const DetectionResult result = m_pendingResult.exchange(NoProcessingSinceLastReport);
    if (result == Active) {
        info = m_info;
    }
    return result;
}

void SignalDetector::presetDetectionResult(DetectionResult result)
{
    m_pendingResult.store(result);
}

const char *SignalDetector::detectionResultAsString(DetectionResult result)
{
    switch (result) {
    case NoProcessingSinceLastReport:
        return "No ProcessingSinceLastReport";
    case Silent:
        return "Silent";
    case Active:
        return "Active";
    }
    // Reached only for a value outside the three results.
    g_assert_not_reached();
}

float SignalDetector::getCurrentWallclockTime() const
{
    // m_processed counts looked-at frames, one in eight, so multiplying by 8 gives frames before
    // dividing by c_analysisRate.
    return float(double(m_processed.load()) * 8.0 / c_analysisRate);
}

Tools::String SignalDetector::thresholdFilename() const
{
    // Appended directly, so the folder has to end in a separator.
    return m_thresholdFolder + getID();
}

void SignalDetector::loadThreshold()
{
    const Tools::String path = thresholdFilename();
    // Anyone may create files in /tmp: never follow a link planted at the name.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string content;
    if (fd >= 0) {
        char buffer[256];
        ssize_t count;
        // Reading stops once 4096 bytes or more are held, which is at most one buffer beyond that.
        while ((count = read(fd, buffer, sizeof buffer)) > 0 && content.size() < 4096) {
            content.append(buffer, size_t(count));
        }
        close(fd);
    }
    const float current = m_threshold;
    if (fd < 0) {
        m_thresholdMeasured = false;
        g_info("%s: no measured signal threshold yet, using default value: %g", getID().c_str(),
               20.0 * std::log10(current));
        return;
    }
    char *end = nullptr;
    // Only the leading number counts; the headroom line that saveThreshold writes after it is
    // ignored.
    const double dB = std::strtod(content.c_str(), &end);
    if (end == content.c_str() || !std::isfinite(dB)) {
        // Whatever stands there is no threshold: the parameter stays, and a measurement may
        // still replace the file.
        m_thresholdMeasured = false;
        g_info("%s: no signal threshold in %s, using default value: %g", getID().c_str(), path.c_str(),
               20.0 * std::log10(current));
        return;
    }
    m_thresholdMeasured = true;
    m_threshold = float(std::pow(10.0, dB / 20.0));
    publish();
}

void SignalDetector::saveThreshold(float threshold, float headroom)
{
    std::ostringstream out;
    // A threshold of 0.01 gives round(200 * -2) / 10 = -40 dB, to one decimal place; with a
    // headroom of 8.4, the file reads "-40", then "#headroom: 8.4".
    out << std::round(200.0 * std::log10(threshold)) / 10.0 << "\n#headroom: " << std::round(headroom * 10.0) / 10.0
        << "\n";
    try {
        Tools::ConfigFile::write(thresholdFilename(), out.str(), 0644);
    } catch (const std::exception &) {
        // The new threshold still applies in memory.
    }
}

void SignalDetector::pollSignal()
{
    DetectionInfo info;
    const DetectionResult result = consumeDetectionResult(info);
    // Only changes are sent; a repeated result or NoProcessingSinceLastReport leaves the reported
    // state as it is.
    if (result == Silent && m_reportedState == Active) {
        m_reportedState = Silent;
        m_stateChanged.send(false);
        g_message("No signal in line-in: %g", getCurrentWallclockTime());
    } else if (result == Active && m_reportedState == Silent) {
        m_reportedState = Active;
        m_stateChanged.send(true);
        static const char *const c_reasons[] = {"Unknown", "State is Active", "Rms value is over threshold",
                                                "Meanvalue is over threshold"};
        std::ostringstream text;
        // The index follows recordReason's codes 1 to 3; anything else prints as unknown.
        text << c_reasons[info.reason >= 0 && info.reason <= 3 ? info.reason : 0];
        if (info.value > 0) {
            text << " v: " << 20.0 * std::log10(info.value);
        }
        g_message("Signal trigger: %g Reason: %s", getCurrentWallclockTime(), text.str().c_str());
    }
    takeWindowLevels();
    // Counted in looked-at frames, so analyse() runs about once for every 15 seconds of audio that
    // reaches the history.
    if (m_valuesSinceAnalysis >= m_analysisInterval) {
        analyse();
    }
}

void SignalDetector::takeWindowLevels()
{
    float levels[64];
    unsigned count;
    // Reads in chunks of 64 until the ring is empty.
    while ((count = m_windowLevels.read(levels, 64)) > 0) {
        for (unsigned i = 0; i < count; ++i) {
            // A level with no usable value is kept as 0.000001 rather than zero.
            m_lastWindowLevel = std::isnormal(levels[i]) ? levels[i] : 0.000001f;
            m_history.addValue(windowDb(levels[i]));
            m_valuesSinceAnalysis += m_windowLength;
        }
    }
}

void SignalDetector::analyse()
{
    float mean = 0;
    const float deviation = m_history.calcDeviation(mean);
    m_meanLevel = float(std::pow(10.0, mean / 20.0));
    // A spread of 3 dB or more across the history counts as programme material; steadier input
    // adds the interval, in seconds, to m_staticDuration.
    if (deviation >= 3.0f) {
        m_staticActive = true;
        m_staticDuration = 0;
    } else {
        m_staticActive = false;
        m_staticDuration += float(m_analysisInterval) * 8.0f / c_analysisRate;
    }
    publish();
    m_valuesSinceAnalysis = 0;
    const double sum = m_shortTermSum.load();
    const uint64_t count = m_shortTermCount.load();
    SignalState &state = m_lastAnalysis;
    state.time = getCurrentWallclockTime();
    // The mean of the block levels added since the last analysis, taken from the growth of the
    // running sum and count; 0 when no block arrived.
    state.averageLevel =
        count > m_shortTermCountSeen ? float((sum - m_shortTermSeen) / double(count - m_shortTermCountSeen)) : 0;
    state.deviation = deviation;
    state.staticDuration = m_staticDuration;
    state.mean = mean;
    state.lastWindowLevel = m_lastWindowLevel;
    m_shortTermSeen = sum;
    m_shortTermCountSeen = count;

    // Calibrates only after 30 steady seconds, within the first 120 seconds of processed audio,
    // and only for a mean below -55 dB.
    if (state.staticDuration < 30.0f || state.time > 120.0f || state.mean >= -55.0f) {
        return;
    }
    float level = state.mean;
    // The headroom rises from 3 dB at -55 dB to 12 dB at -80 dB: a mean of -70 gives (-15) * 9 /
    // -25 + 3 = 8.4, so the threshold becomes -61.6 dB. Below -80 dB, the level is clamped and the
    // headroom fixed at 12.
    float headroom = (level + 55.0f) * 9.0f / -25.0f + 3.0f;
    if (level < -80.0f) {
        level = -80.0f;
        headroom = 12.0f;
    }
    // A measured threshold already within 0.5 dB of level plus headroom is kept, which spares
    // rewriting the file.
    if (m_thresholdMeasured && std::fabs(level - (20.0f * std::log10(m_threshold) - headroom)) <= 0.5f) {
        return;
    }
    const float newThreshold = level + headroom;
    m_threshold = float(std::pow(10.0, newThreshold / 20.0));
    publish();
    g_message("%s: new signal threshold: %g", getID().c_str(), newThreshold);
    saveThreshold(m_threshold, headroom);
    m_thresholdMeasured = true;
}

void SignalDetector::recordReason(float level, bool staticActive, float mean, float threshold)
{
    if (staticActive) {
        // Codes 1 to 3 in order of priority: static activity, then the block level, then the mean;
        // with none of them true, as during a hold, the last reason stays.
        m_info = {1, level};
    } else if (level > threshold) {
        m_info = {2, level};
    } else if (mean > threshold) {
        m_info = {3, mean};
    }
}

SignalDetector::DetectionResult SignalDetector::runDetector(const tSample *samples, unsigned frames)
{
    // Adopted during the start-up skip too, so that replaced sets are freed meanwhile.
    const auto *set = static_cast<const ParameterSet *>(getCurrentParameterSet());
    // Start-up frames are counted off and reported Silent without touching the pending result.
    if (m_skip > 0) {
        m_skip -= int32_t(frames);
        return Silent;
    }
    float sum = 0;
    unsigned looked = 0;
    for (unsigned i = 0; i < frames; i += 8, ++looked) {
        // The raw value is divided by 2^27, so full scale reads 1.0.
        const float v = float(m_filter.step(samples[i]).getRaw()) * (1.0f / 134217728.0f);
        const float square = v * v;
        sum += square;
        m_windowSum += square;
        if (++m_windowCount >= m_windowLength) {
            const float level = std::sqrt(m_windowSum / float(m_windowCount));
            // One RMS level per window of m_windowLength looked-at frames; a window may span
            // blocks.
            m_windowLevels.write(&level, 1);
            m_windowSum = 0;
            m_windowCount = 0;
        }
    }
    m_processed.fetch_add(looked, std::memory_order_relaxed);

    bool holdActive = false;
    if (m_hold != 0) {
        m_hold -= int32_t(frames);
        // The hold counts down by block frames; it stays active until it goes below zero, and is
        // then cleared.
        if (m_hold >= 0) {
            holdActive = true;
        } else {
            m_hold = 0;
        }
    }
    const float threshold = set ? set->getThreshold() : 0.0f;
    const bool staticActive = set && set->isStaticActive();
    const float mean = set ? set->getMeanLevel() : 0.0f;
    float level = 0;
    bool triggered = false;
    // Digital silence, with a sum of zero, never triggers, not even with static activity.
    if (sum != 0) {
        // A block under eight frames is measured over the one frame looked at.
        const unsigned divisor = frames >= 8 ? frames / 8 : looked;
        level = std::sqrt(sum / float(divisor));
        // The load and the store are not one atomic step; runDetector is the only writer of the
        // sum.
        m_shortTermSum.store(m_shortTermSum.load(std::memory_order_relaxed) + level);
        m_shortTermCount.fetch_add(1);
        triggered = staticActive || level > threshold || mean > threshold;
    }

    DetectionResult pending = m_pendingResult.load();
    if (triggered) {
        // Each trigger restarts the hold at ten seconds' worth of frames.
        m_hold = set ? set->getHoldFrames() : 0;
        if (pending == NoProcessingSinceLastReport) {
            // A pending Silent can become Active but never the reverse, so a poll sees Active if
            // any block since the last poll was active. Compare-exchange leaves alone a result the
            // main loop took in between. The reason is recorded only when an earlier block of the
            // period was Silent.
            m_pendingResult.compare_exchange_strong(pending, Active);
        } else if (pending == Silent) {
            recordReason(level, staticActive, mean, threshold);
            m_pendingResult.compare_exchange_strong(pending, Active);
        }
    } else if (pending == NoProcessingSinceLastReport) {
        // With no trigger, the first block after a poll reports Active while the hold runs, else
        // Silent.
        m_pendingResult.compare_exchange_strong(pending, holdActive ? Active : Silent);
    } else if (pending == Silent && holdActive) {
        recordReason(level, staticActive, mean, threshold);
        m_pendingResult.compare_exchange_strong(pending, Active);
    }
    return m_pendingResult.load();
}

} // namespace Morvex
