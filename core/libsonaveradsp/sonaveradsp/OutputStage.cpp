/*
 * Sends the chain's input ports to the host's playback channels in the order of the interleave
 * pattern, then applies a gain that fades between silence and unity. The control thread parses the
 * pattern and the fade factors in setParameters and hands them to the audio thread as one
 * parameter set. Process reads that set and the output pointer each block. Play requests, raised
 * and lowered from any thread, decide the target gain. renderGain moves the stored gain towards
 * that target across blocks, and the first and last request wake the main-loop notifier.
 */
#include <sonaveradsp/OutputStage.h>

#include <sonaveracpp/ParsingException.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Morvex
{

using Tools::String;

namespace
{
// The gain is offset by one, so silence is 1.0 and unity 2.0; the samples are scaled by gain minus
// 1.0. A geometric fade, which could never leave or reach zero by multiplying, can still run
// between these two values.
const tSample c_outputSilent = tSample::fromInt(1);
const tSample c_outputUnity = tSample::fromInt(2);
} // namespace

// Starts at unity gain; initialMute drops it to silence without a fade.
OutputStage::OutputStage(const String &id)
    : Module(id), m_gain(c_outputUnity.getRaw()),
      m_muteNotifier([this] { signalMuteStateChange(); }, Tools::MainLoopCallback::Idle)
{
    // Callbacks connected before the main loop first runs hear the state of that moment.
    m_muteNotifier.schedule();
}

OutputStage::~OutputStage() = default;

void OutputStage::setOutput(AlsaAudioBuffersWrapperBase *output)
{
    // Release pairs with the acquire load in process, so the audio thread sees the output object
    // as it was before this call.
    m_output.store(output, std::memory_order_release);
}

void OutputStage::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    // Everything is checked before anything changes, so a refused set leaves the stage, its port
    // count and the set the audio thread uses as they were.
    const String text = parameters.getString("interleave-pattern");
    // Each character is one port number: "10" sends port 1 to channel 0 and port 0 to channel 1.
    std::vector<unsigned> pattern;
    for (char c : text) {
        pattern.push_back(static_cast<unsigned>(std::stoi(std::string(1, c))));
    }
    if (pattern.empty()) {
        throw ParsingException("The interleave-pattern of module %0 is empty", getID());
    }
    for (unsigned port : pattern) {
        // Entries are bounded by the pattern's own length, which becomes the port count.
        if (port >= pattern.size()) {
            throw ParsingException(
                "The interleave-pattern %0 of module %1 names an input port the module does not have", text, getID());
        }
    }
    // Once preSetup has run, the port count is fixed, so only a pattern of the same length is
    // accepted.
    if (m_portsSetUp && pattern.size() != m_numInPorts) {
        throw ParsingException("The interleave-pattern %0 of module %1 does not fit its %2 input ports", text, getID(),
                               m_numInPorts);
    }
    // Below 10 Hz a fade would take less than one frame and its factors would not fit a sample.
    if (sampleRate < 10) {
        throw ParsingException("The sample rate %0 of module %1 is below 10 Hz", sampleRate, getID());
    }

    Module::setParameters(parameters, sampleRate);
    m_numInPorts = static_cast<unsigned>(pattern.size());

    // A full fade between silence and unity takes about a tenth of a second.
    auto *settings = new Settings;
    settings->pattern = std::move(pattern);
    // At 48000 Hz this gives 4800 frames. fadeUp is 2^(1/4800), about 1.000144, so 4800
    // multiplications take the gain from 1.0 to 2.0; fadeDown is its inverse.
    const unsigned frames = static_cast<unsigned>(static_cast<float>(sampleRate) / 10.0f);
    const float exponent = 1.0f / static_cast<float>(frames);
    settings->fadeDown = tSample::fromFloat(static_cast<float>(std::pow(0.5, static_cast<double>(exponent))));
    settings->fadeUp = tSample::fromFloat(static_cast<float>(std::pow(2.0, static_cast<double>(exponent))));
    setFutureParameterSet(settings);
}

void OutputStage::preSetup(Chain &chain, unsigned maxFramesPerProcessCall)
{
    Module::preSetup(chain, maxFramesPerProcessCall);
    // From here on, setParameters refuses a pattern of another length.
    m_portsSetUp = true;
}

unsigned OutputStage::getNumInPorts() const
{
    return m_numInPorts;
}

unsigned OutputStage::getNumOutPorts() const
{
    return 0;
}

void OutputStage::process()
{
    // Nothing is written until both a parameter set and an output exist.
    const auto *settings = static_cast<const Settings *>(getCurrentParameterSet());
    AlsaAudioBuffersWrapperBase *output = m_output.load(std::memory_order_acquire);
    if (!settings || !output) {
        return;
    }
    const AudioBuffer *const first = getInBuffer(0);
    if (!first) {
        return;
    }
    // Port 0's buffer sets the block length. A shorter buffer writes only its own frames, and a
    // channel whose port has no buffer is not written.
    const unsigned frames = first->getNumSampleFrames();
    const unsigned channels = static_cast<unsigned>(settings->pattern.size());
    for (unsigned i = 0; i < channels; ++i) {
        const AudioBuffer *const in = getInBuffer(settings->pattern[i]);
        if (in) {
            output->getChannel(i).writeSamples(in->getRawData(), std::min(frames, in->getNumSampleFrames()));
        }
    }
    renderGain(*output, *settings, channels, frames);
}

void OutputStage::renderGain(AlsaAudioBuffersWrapperBase &output, const Settings &settings, unsigned channels,
                             unsigned frames)
{
    const tSample target = getTargetGain();
    // The gain carries over between blocks, so a fade longer than one block continues where the
    // last block stopped.
    tSample gain = tSample::fromRaw(m_gain.load(std::memory_order_relaxed));
    // At the target, unity leaves the written samples as they are, and silence zeroes every
    // channel of the block.
    if (gain == target) {
        if (target == c_outputSilent) {
            for (unsigned c = 0; c < channels; ++c) {
                AlsaChannelBuffer &channel = output.getChannel(c);
                for (unsigned j = 0; j < frames; ++j) {
                    channel.setSample(j, tSample());
                }
            }
        }
        return;
    }

    // A geometric ramp: one multiplication per frame instead of a power per sample; between 1.0
    // and 2.0 it starts and ends exactly at silence and unity.
    const bool down = target < gain;
    const tSample factor = down ? settings.fadeDown : settings.fadeUp;
    for (unsigned j = 0; j < frames; ++j) {
        const tSample scale = gain - c_outputSilent;
        for (unsigned c = 0; c < channels; ++c) {
            AlsaChannelBuffer &channel = output.getChannel(c);
            channel.setSample(j, channel.getSample(j) * scale);
        }
        gain = gain * factor;
        // Fixed-point multiplication rounds, so the ramp may step over the target. Comparing as
        // floats and then clamping lands it exactly on 1.0 or 2.0.
        const bool reached = down ? gain.toFloat() <= target.toFloat() : gain.toFloat() >= target.toFloat();
        if (reached) {
            gain = target;
            // Reaching silence mid-block zeroes the remaining frames, including the one just
            // scaled, and ends the ramp. Reaching unity leaves the rest of the block unscaled.
            if (target == c_outputSilent) {
                for (unsigned c = 0; c < channels; ++c) {
                    AlsaChannelBuffer &channel = output.getChannel(c);
                    for (unsigned k = j; k < frames; ++k) {
                        channel.setSample(k, tSample());
                    }
                }
            }
            break;
        }
    }
    // Stored for the next block; isMuting and isFading read it from other threads.
    m_gain.store(gain.getRaw(), std::memory_order_relaxed);
}

void OutputStage::initialMute()
{
    // Called before audio starts, so the stage begins silent instead of fading down from the
    // constructor's unity.
    m_gain.store(c_outputSilent.getRaw(), std::memory_order_relaxed);
}

void OutputStage::setMute(bool muted)
{
    // exchange returns the old state, so only a call that actually changes it adjusts the count,
    // and muting twice removes one request only. The stage starts muted, so the first unmute adds
    // the host's request.
    if (m_muted.exchange(muted) == muted) {
        return;
    }
    if (muted) {
        decPlayRequests();
    } else {
        incPlayRequests();
    }
}

void OutputStage::incPlayRequests()
{
    // fetch_add returns the old count, so only the step from 0 to 1 schedules the notifier.
    if (m_playRequests.fetch_add(1) == 0) {
        m_muteNotifier.schedule();
    }
}

void OutputStage::decPlayRequests()
{
    // Only the step from 1 to 0 schedules the notifier.
    if (m_playRequests.fetch_sub(1) == 1) {
        m_muteNotifier.schedule();
    }
}

bool OutputStage::hasPlayRequests() const
{
    return m_playRequests.load() > 0;
}

tSample OutputStage::getTargetGain() const
{
    return hasPlayRequests() ? c_outputUnity : c_outputSilent;
}

bool OutputStage::isMuting() const
{
    return tSample::fromRaw(m_gain.load(std::memory_order_relaxed)) == c_outputSilent;
}

bool OutputStage::isFading() const
{
    // True while the stored gain still differs from where the requests point, for example 1.5
    // during a fade towards 2.0.
    return tSample::fromRaw(m_gain.load(std::memory_order_relaxed)).toFloat() != getTargetGain().toFloat();
}

Tools::Connection OutputStage::connectHandlerForMuteChanges(const std::function<void(bool)> &callback)
{
    return m_muteChanged.connect(callback);
}

void OutputStage::signalMuteStateChange()
{
    // Reads the count when the notifier runs, not when it was scheduled, so the callbacks get the
    // latest state.
    m_muteChanged.send(!hasPlayRequests());
}

} // namespace Morvex
