/*
 * Mixes system sounds into a stereo block and lowers the signal under them. trigger() on the main
 * loop builds a Rompler from the sound's cached RomplerData, pushes it onto the lock-free
 * scheduled stack and takes the output stage's play request. process() on the audio thread appends
 * that stack to its playing list, ramps the gain toward a quarter or full level and applies it,
 * then mixes in each unfinished instance. A finished head instance moves to the doomed stack,
 * which an idle main-loop callback frees, and the play request is given up once nothing plays or
 * waits. Until setParameters has given a sample rate, the gain jumps instead of ramping.
 */
#include <sonaveradsp/Sounds.h>

#include <sonaveradsp/Chain.h>

#include <sonaveracpp/ParsingException.h>
#include <sonaveracpp/Tracer.h>

#include <cmath>
#include <iterator>

namespace Morvex
{

using Tools::String;

namespace
{

// Indexed by SystemSound.
const char *const c_soundFiles[] = {
    "connected-bt.flac",
    "disconnected-bt.flac",
    "error.flac",
    "ok.flac",
    "touch.flac",
    "touch-play-pause.flac",
    "wait-for-connection.flac",
    "direct-line-in-playback.flac",
    "line-in-streaming.flac",
    "welcome.flac",
};

} // namespace

// Filled in c_soundFiles order, so a SystemSound value indexes the table directly; each data
// pointer stays null until the sound is first asked for.
Sounds::Sounds(const String &id)
    : Module(id), m_freeDoomedCallback([this] { freeDoomedSounds(); }, Tools::MainLoopCallback::Idle)
{
    for (const char *file : c_soundFiles) {
        m_soundTable.emplace_back(file, nullptr);
    }
}

Sounds::~Sounds()
{
    if (m_playRequested.load()) {
        requestPlay(false);
    }
    destroyListOfSounds(m_scheduled.exchange(nullptr));
    destroyListOfSounds(m_playing);
    m_playing = nullptr;
    destroyListOfSounds(m_doomed.exchange(nullptr));
    // The table goes with the members; each sound's data waits for its loader.
}

void Sounds::preSetup(Chain &chain, unsigned maxFramesPerProcessCall)
{
    Module::preSetup(chain, maxFramesPerProcessCall);
    // Cleared first, so a repeated setup binds afresh instead of tripping over the stage bound
    // last time.
    m_outputStage.reset();
    Chain::forModule<OutputStage>(chain.getModules(), [this](std::shared_ptr<OutputStage> stage) {
        if (m_outputStage) {
            throw ParsingException(
                "The current implementation for unmuting the output stage on system sounds relies on "
                "only one output stage existing.");
        }
        m_outputStage = std::move(stage);
    });
}

void Sounds::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    Module::setParameters(parameters, sampleRate);
    // A gain change of 3.0 per second.
    const float step = sampleRate ? 3.0f / static_cast<float>(sampleRate) : 0.0f;
    g_assert(step < 16.0f);
    // With 1.0 as raw 2^27 (as c_fullAmp), 3/48000 = 0.0000625 becomes raw 8388 per frame; the
    // assert keeps the value inside the format's range of ±16.
    m_fadeStep = tSample::fromRaw(static_cast<int32_t>(step * 134217728.0f));
}

bool Sounds::isSound(int value)
{
    return value >= 0 && static_cast<size_t>(value) < std::size(c_soundFiles);
}

std::shared_ptr<RomplerData> Sounds::getRomplerDataForSoundType(SystemSound sound)
{
    const int index = static_cast<int>(sound);
    if (!isSound(index)) {
        return nullptr;
    }
    auto &entry = m_soundTable[static_cast<size_t>(index)];
    // Made once and kept, so every later trigger of the sound shares this data.
    if (!entry.second) {
        entry.second = std::make_shared<RomplerData>(getSampleRate(), entry.first);
    }
    return entry.second;
}

void Sounds::trigger(SystemSound sound)
{
    const std::shared_ptr<RomplerData> data = getRomplerDataForSoundType(sound);
    if (!data) {
        Tools::trace(Tools::Tracer::Warning, "Sounds::trigger(): no system sound", static_cast<int>(sound));
        return;
    }
    if (data->hasFailed()) {
        // Reported once when it failed; another instance would only duck the music for nothing.
        return;
    }
    // Pushed before the request is taken, so the audio thread may already pick the instance up.
    push(m_scheduled, new Rompler(*data));
    m_triggers.fetch_add(1, std::memory_order_relaxed);
    requestPlay(true);
}

bool Sounds::requestPlay(bool flag)
{
    // Only a real change of the flag touches the stage's count, so many triggers add a single
    // request. Without a bound stage nothing happens and false comes back.
    if (!m_outputStage || m_playRequested.exchange(flag) == flag) {
        return false;
    }
    if (flag) {
        m_outputStage->incPlayRequests();
    } else {
        m_outputStage->decPlayRequests();
    }
    return true;
}

void Sounds::push(std::atomic<Rompler *> &stack, Rompler *instance)
{
    // On failure compare_exchange_weak reloads head, so each retry links the instance to the
    // current top.
    Rompler *head = stack.load();
    do {
        instance->setNext(head);
    } while (!stack.compare_exchange_weak(head, instance));
}

void Sounds::process()
{
    for (unsigned port = 0; port < 2; ++port) {
        const AudioBuffer *const in = getInBuffer(port);
        AudioBuffer *const out = getOutBuffer(port);
        // A module processing in place shares the buffers, and its samples are already there.
        if (in != out) {
            out->copyFrom(in);
        }
    }
    AudioBuffer *const left = getOutBuffer(0);
    AudioBuffer *const right = getOutBuffer(1);
    // The shorter length, so neither channel is read or written past its end.
    const unsigned frames = std::min(left->getNumSampleFrames(), right->getNumSampleFrames());
    process(left->getRawData(), right->getRawData(), frames);
}

void Sounds::process(tSample *left, tSample *right, unsigned numFrames)
{
    pickUpScheduled();
    m_targetGain = m_playing ? c_reducedAmp : c_fullAmp;
    unsigned faded = 0;
    // The ramp scales the first "faded" frames itself; the constant gain below covers only the
    // rest.
    if (m_gain > m_targetGain) {
        faded = fadeOut(left, right, numFrames);
    } else if (m_gain < m_targetGain) {
        faded = fadeIn(left, right, numFrames);
    }
    // At full gain the samples stay as they are, so the multiplication is skipped.
    if (m_gain != c_fullAmp) {
        // A local: the gain is a sample too, and every store would make it be loaded again.
        const tSample gain = m_gain;
        for (unsigned i = faded; i < numFrames; ++i) {
            left[i] = left[i] * gain;
            right[i] = right[i] * gain;
        }
    }
    // At full level over the lowered signal.
    for (Rompler *instance = m_playing; instance; instance = instance->getNext()) {
        if (!instance->isFinished()) {
            instance->process(left, right, numFrames);
        }
    }
    handleFinished();
}

void Sounds::pickUpScheduled()
{
    // The whole stack at once, most recently triggered first.
    Rompler *taken = m_scheduled.exchange(nullptr);
    if (!taken) {
        return;
    }
    // Appended after the instances already playing; the taken stack itself runs newest first.
    if (!m_playing) {
        m_playing = taken;
        return;
    }
    Rompler *last = m_playing;
    while (last->getNext()) {
        last = last->getNext();
    }
    last->setNext(taken);
}

void Sounds::handleFinished()
{
    // Only the head is checked, so at most one instance leaves per block; a finished one behind it
    // is skipped in process until it reaches the head.
    if (m_playing && m_playing->isFinished()) {
        Rompler *finished = m_playing;
        m_playing = finished->getNext();
        push(m_doomed, finished);
        // Frees on the main loop, so the audio thread never deletes.
        m_freeDoomedCallback.schedule();
    }
    if (m_playing || m_scheduled.load()) {
        return;
    }
    // A trigger may have pushed an instance between the look at the stack and the release; it
    // saw the request still held and took none, so take it again for its sound.
    if (requestPlay(false) && m_scheduled.load()) {
        requestPlay(true);
    }
}

void Sounds::freeDoomedSounds()
{
    destroyListOfSounds(m_doomed.exchange(nullptr));
}

void Sounds::destroyListOfSounds(Rompler *first)
{
    while (first) {
        Rompler *next = first->getNext();
        freeSound(first);
        first = next;
    }
}

void Sounds::freeSound(Rompler *instance)
{
    delete instance;
}

unsigned Sounds::fade(tSample *left, tSample *right, unsigned numFrames, tSample delta)
{
    // The gain rises by delta after each frame, so frame i is scaled by m_gain + i·delta.
    tSample gain = m_gain;
    for (unsigned i = 0; i < numFrames; ++i) {
        left[i] = left[i] * gain;
        right[i] = right[i] * gain;
        gain = gain + delta;
    }
    m_gain = gain;
    return numFrames;
}

unsigned Sounds::fadeOut(tSample *left, tSample *right, unsigned numFrames)
{
    if (m_fadeStep.getRaw() <= 0) {
        // No rate yet: no ramp to follow.
        m_gain = m_targetGain;
        return 0;
    }
    // From 1.0 to 0.25 at raw step 8388: 100663296 / 8388 + 1 ≈ 12001.9, so 12001 frames (about
    // 0.25 s at 48000 Hz, spread over as many blocks as it takes). That last step passes the
    // target by 1092 raw, which the clamp below undoes.
    const float steps = (m_gain.toFloat() - m_targetGain.toFloat()) / m_fadeStep.toFloat() + 1.0f;
    const unsigned k = std::min(static_cast<unsigned>(steps), numFrames);
    fade(left, right, k, tSample::fromRaw(-m_fadeStep.getRaw()));
    if (m_gain < m_targetGain) {
        m_gain = m_targetGain;
    }
    return k;
}

unsigned Sounds::fadeIn(tSample *left, tSample *right, unsigned numFrames)
{
    if (m_fadeStep.getRaw() <= 0) {
        m_gain = m_targetGain;
        return 0;
    }
    // Mirrors fadeOut, ramping up by the same step, capped at the block and clamped at the target.
    const float steps = (m_targetGain.toFloat() - m_gain.toFloat()) / m_fadeStep.toFloat() + 1.0f;
    const unsigned k = std::min(static_cast<unsigned>(steps), numFrames);
    fade(left, right, k, m_fadeStep);
    if (m_gain > m_targetGain) {
        m_gain = m_targetGain;
    }
    return k;
}

} // namespace Morvex
