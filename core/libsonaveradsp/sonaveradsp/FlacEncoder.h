#pragma once

#include <sonaveradsp/IdleQueue.h>
#include <sonaveradsp/Module.h>
#include <sonaveradsp/OneWriterOneReaderRingBuffer.h>
#include <sonaveradsp/ProcessorFeatures.h>
#include <sonaveradsp/Sample.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Signal.h>

#include <FLAC/stream_encoder.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Morvex
{

// Module "flac-encoder": a live FLAC stream (stereo, 24 bits, the chain's rate) of the signal at
// its place in the chain, handed to listeners the host connects. The audio thread only converts
// and copies samples into a ring buffer; a worker thread runs libFLAC while at least one listener
// is connected; encoded chunks reach the listeners on the main loop.
class FlacEncoder : public Module
{
public:
    using Chunk = std::shared_ptr<std::vector<unsigned char>>;
    // One frame, left and right; a plain struct, so that the ring buffer copies blocks of them
    // at once.
    struct Pair {
        tSample first;
        tSample second;
    };

    // The most frames one process() converts at a time: a chain block, and one more.
    static constexpr unsigned c_maxPairsPerBlock = 1281;
    static constexpr unsigned c_framesPerEncode = 8192;
    static constexpr unsigned c_wakeThreshold = 4095;

    explicit FlacEncoder(const Tools::String &id);
    ~FlacEncoder() override;

    unsigned getNumInPorts() const override;
    unsigned getNumOutPorts() const override;
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    void process() override;

    // The callback gets the current stream header at once, then every encoded chunk on the main
    // loop until the Connection goes. Main loop only.
    Tools::Connection onFrameEncoded(std::function<void(Chunk)> callback);
    // Frames written by process() that the worker has not taken yet. For the thread that calls
    // process(): the ring's writer sees its own writes.
    uint64_t getPendingFrames() const { return m_ringBuffer.getUnreadCount(); }

    // The 24-bit value FLAC gets for a chain sample: the fraction cut to 23 bits, clamped to the
    // 24-bit range (libFLAC refuses anything outside it and stays failed).
    static FLAC__int32 toFlacSample(tSample sample);
    // toFlacSample of frames frames of both channels, interleaved into out, in the form for
    // getFastestInstructionSet().
    static void toFlacPairs(const tSample *left, const tSample *right, Pair *out, unsigned frames);
    // The same in the form for the given instruction set (portable, AVX2), which this processor
    // must be able to run.
    static void toFlacPairs(InstructionSet set, const tSample *left, const tSample *right, Pair *out, unsigned frames);

private:
    // Returns the new stream header (null without an encoder).
    Chunk setupEncoderLib(unsigned sampleRate);
    void deleteEncoder();
    void startEncoding();
    void stopEncoding();
    void notifyCondition();
    unsigned readOrWait(Pair *out, unsigned maxFrames);
    void runWorker();
    void writeEncodedFrame(const unsigned char *bytes, size_t numBytes, unsigned numSamples);
    void sendPendingFrame(const Chunk &chunk);
    void onSigGotFrameStateChanged(Tools::SignalState state);

    static FLAC__StreamEncoderWriteStatus writeCB(const FLAC__StreamEncoder *encoder, const FLAC__byte buffer[],
                                                  size_t bytes, uint32_t samples, uint32_t currentFrame,
                                                  void *clientData);
    static FLAC__StreamEncoderSeekStatus seekCB(const FLAC__StreamEncoder *encoder, FLAC__uint64 absoluteByteOffset,
                                                void *clientData);
    static FLAC__StreamEncoderTellStatus tellCB(const FLAC__StreamEncoder *encoder, FLAC__uint64 *absoluteByteOffset,
                                                void *clientData);

    // The stream header of the current encoder; replaced, never changed, by a new set-up.
    // Guarded by m_mutex (the worker sets the encoder up again after an error).
    Chunk m_header;
    Tools::Signal<void(Chunk)> m_sigGotFrame;
    IdleQueue<Chunk> m_frameQueue;
    std::thread m_worker;
    bool m_stopRequested = false;
    std::condition_variable m_condition;
    std::mutex m_mutex;
    OneWriterOneReaderRingBuffer<Pair, DETAIL::StandardModulo> m_ringBuffer;
    FLAC__StreamEncoder *m_encoder = nullptr;
    // Set only by the thread running the set-up, read by the callbacks it causes.
    bool m_inInit = false;
    std::vector<unsigned char> m_newHeader;
    unsigned m_encoderRate = 0;
    // Main loop: whether the signal has slots.
    bool m_hasListeners = false;
    // What the audio thread looks at instead of the signal: true while the worker runs and the
    // ring buffer may be written. m_inProcess tells the main loop when the audio thread is done
    // with a block it started while listening.
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_inProcess{false};
    Pair m_pairs[c_maxPairsPerBlock];
};

} // namespace Morvex
