#pragma once

#include <sonaveradsp/AlsaAudioBuffersWrapperBase.h>
#include <sonaveradsp/Module.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/MainLoopCallback.h>
#include <sonaveracpp/Signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace Morvex
{

// Module "output": writes the chain's signals to the host's playback channels, channel i taking
// input port pattern[i] ("interleave-pattern", one digit per channel), fades the output in and
// out over 100 ms, and is audible only while it has play requests. The host's own unmuted state
// counts as one request; the system sounds raise further ones while they play.
class OutputStage : public Module
{
public:
    explicit OutputStage(const Tools::String &id);
    ~OutputStage() override;

    // Before the first block; not owned.
    void setOutput(AlsaAudioBuffersWrapperBase *output);

    // Reads "interleave-pattern" and prepares the fade for the sample rate. Refused, leaving the
    // stage as it was: a character that is no digit (std::invalid_argument "stoi"), and as
    // ParsingException an empty pattern, an entry naming no input port of the pattern, a pattern
    // whose length differs from the input ports set up already, a sample rate below 10 Hz.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    // Fixes the number of input ports to the pattern's length.
    void preSetup(Chain &chain, unsigned maxFramesPerProcessCall) override;
    unsigned getNumInPorts() const override;
    unsigned getNumOutPorts() const override;
    void process() override;

    // Starts silent, without the fade down from unity.
    void initialMute();
    // Any thread. A change counts once, also when two threads make it at the same time.
    void setMute(bool muted);
    // Any thread. The transitions 0 to 1 and 1 to 0 notify the mute-change callbacks.
    void incPlayRequests();
    void decPlayRequests();
    bool hasPlayRequests() const;
    tSample getTargetGain() const;
    // Completely silent.
    bool isMuting() const;
    bool isFading() const;

    // The callback hears, on the main loop, true when the output goes silent for lack of play
    // requests and false when it has play requests; several changes before it runs give one call.
    Tools::Connection connectHandlerForMuteChanges(const std::function<void(bool)> &callback);
    // Run by the notifier on the main loop.
    void signalMuteStateChange();

private:
    // What the audio thread needs of the parameters, handed over as one set.
    struct Settings : ParameterSet {
        std::vector<unsigned> pattern;
        tSample fadeDown;
        tSample fadeUp;
    };

    void renderGain(AlsaAudioBuffersWrapperBase &output, const Settings &settings, unsigned channels, unsigned frames);

    std::atomic<AlsaAudioBuffersWrapperBase *> m_output{nullptr};
    // The pattern's length on the control thread: the port count; fixed once the ports are set up.
    unsigned m_numInPorts = 0;
    bool m_portsSetUp = false;
    // Between 1.0 (silent) and 2.0 (unity); the samples are scaled by gain - 1.0. Raw Q4.27.
    std::atomic<int32_t> m_gain;
    std::atomic<bool> m_muted{true};
    std::atomic<int32_t> m_playRequests{0};
    Tools::Signal<void(bool)> m_muteChanged;
    Tools::MainLoopCallback m_muteNotifier;
};

} // namespace Morvex
