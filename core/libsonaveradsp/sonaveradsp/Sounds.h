#pragma once

#include <sonaveradsp/Module.h>
#include <sonaveradsp/OutputStage.h>
#include <sonaveradsp/Rompler.h>
#include <sonaveradsp/RomplerData.h>

#include <sonaveracpp/MainLoopCallback.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/SystemSound.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace Morvex
{

// The signal's gain without and with a system sound playing.
constexpr tSample c_fullAmp = tSample::fromRaw(134217728);
constexpr tSample c_reducedAmp = tSample::fromRaw(33554432);

// Module "sounds" (id "system-sounds" in a chain): mixes the system sounds into the stereo
// signal. While a sound plays, the signal is lowered to a quarter with a fade of 3.0 per second
// and the chain's output stage holds a play request, so the sound is heard over a muted output.
//
// Threads: trigger() and the freeing of finished instances on the main loop; process() on the
// audio thread. Instances move between the two only through lock-free stacks, so the audio
// thread neither locks nor allocates nor frees.
class Sounds : public Module
{
public:
    explicit Sounds(const Tools::String &id);
    ~Sounds() override;

    unsigned getNumInPorts() const override { return 2; }
    unsigned getNumOutPorts() const override { return 2; }
    // Binds the chain's one output stage (also one inside a stereo wrapper); a second one is a
    // ParsingException.
    void preSetup(Chain &chain, unsigned maxFramesPerProcessCall) override;
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    void process() override;

    // Control side: starts one instance of the sound; the first trigger of a sound starts its
    // decoding. A sound that failed to load, or a value outside the table, plays nothing.
    void trigger(SystemSound sound);
    // The sound's data, made (and its decoding started) on first use; null for a value outside
    // the table.
    std::shared_ptr<RomplerData> getRomplerDataForSoundType(SystemSound sound);

    // Whether the value names one of the ten sounds of the table (0 to 9).
    static bool isSound(int value);

    // Audio thread: one block of the two channels.
    void process(tSample *left, tSample *right, unsigned numFrames);

    // Instances started by trigger() since construction.
    unsigned getNumTriggers() const { return m_triggers.load(std::memory_order_relaxed); }

    // For the tests, on the audio thread or while it is still.
    tSample getGain() const { return m_gain; }
    bool isPlayRequested() const { return m_playRequested.load(); }

private:
    // Takes or gives up the output stage's play request; true when this changed it. Either
    // thread: the flag is exchanged atomically, so increments and decrements alternate.
    bool requestPlay(bool flag);
    void pickUpScheduled();
    void handleFinished();
    void freeDoomedSounds();
    static void destroyListOfSounds(Rompler *first);
    static void freeSound(Rompler *instance);
    static void push(std::atomic<Rompler *> &stack, Rompler *instance);
    unsigned fade(tSample *left, tSample *right, unsigned numFrames, tSample delta);
    unsigned fadeIn(tSample *left, tSample *right, unsigned numFrames);
    unsigned fadeOut(tSample *left, tSample *right, unsigned numFrames);

    Rompler *m_playing = nullptr; // audio thread
    std::atomic<Rompler *> m_scheduled{nullptr};
    std::atomic<Rompler *> m_doomed{nullptr};
    tSample m_gain = c_fullAmp;       // audio thread
    tSample m_targetGain = c_fullAmp; // audio thread
    tSample m_fadeStep = tSample::fromRaw(0);
    std::shared_ptr<OutputStage> m_outputStage;
    Tools::MainLoopCallback m_freeDoomedCallback;
    std::atomic<bool> m_playRequested{false};
    std::atomic<unsigned> m_triggers{0};
    std::vector<std::pair<Tools::String, std::shared_ptr<RomplerData>>> m_soundTable;
};

} // namespace Morvex
