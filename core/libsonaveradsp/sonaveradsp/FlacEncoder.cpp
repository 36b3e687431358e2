#include <sonaveradsp/FlacEncoder.h>
#include <sonaveradsp/FlacEncoderLoopsPrivate.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <glib.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace Morvex
{

FlacEncoder::FlacEncoder(const Tools::String &id)
    : Module(id), m_header(std::make_shared<std::vector<unsigned char>>()),
      m_sigGotFrame([this](Tools::SignalState state) { onSigGotFrameStateChanged(state); }),
      m_frameQueue([this](const Chunk &chunk) { sendPendingFrame(chunk); })
{
}

FlacEncoder::~FlacEncoder()
{
    stopEncoding();
    deleteEncoder();
}

unsigned FlacEncoder::getNumInPorts() const
{
    return 2;
}

unsigned FlacEncoder::getNumOutPorts() const
{
    return 0;
}

FLAC__int32 FlacEncoder::toFlacSample(tSample sample)
{
    return FlacEncoderLoops::flacSampleOf(sample.getRaw());
}

static_assert(sizeof(FlacEncoder::Pair) == sizeof(FlacEncoderLoops::Pair) &&
                  std::is_standard_layout<FlacEncoder::Pair>::value,
              "pairs handed to the processor-specific loops as raw words, left and right");

void FlacEncoder::toFlacPairs(const tSample *left, const tSample *right, Pair *out, unsigned frames)
{
    toFlacPairs(getFastestInstructionSet(), left, right, out, frames);
}

void FlacEncoder::toFlacPairs(InstructionSet set, const tSample *left, const tSample *right, Pair *out, unsigned frames)
{
    const auto *l = reinterpret_cast<const int32_t *>(left);
    const auto *r = reinterpret_cast<const int32_t *>(right);
    auto *pairs = reinterpret_cast<FlacEncoderLoops::Pair *>(out);
#if defined(__x86_64__)
    if (set == InstructionSet::Avx2) {
        FlacEncoderLoops::convertPairsAvx2(l, r, pairs, frames);
        return;
    }
#else
    (void)set;
#endif
    FlacEncoderLoops::convertPairs(l, r, pairs, frames);
}

void FlacEncoder::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    Module::setParameters(parameters, sampleRate);
    // The chain service applies every parameter again; the stream goes on undisturbed when the
    // rate stays.
    if (m_encoder && sampleRate == m_encoderRate) {
        return;
    }
    // The worker and the audio thread both use the ring buffer and the encoder: both stay out
    // while they are replaced.
    stopEncoding();
    m_ringBuffer.resize(sampleRate);
    const Chunk header = setupEncoderLib(sampleRate);
    if (m_hasListeners) {
        startEncoding();
        // Listeners hear the rest of the old stream, then the new one from its header on.
        m_frameQueue.onIdle();
        m_sigGotFrame.send(header);
    }
}

void FlacEncoder::deleteEncoder()
{
    if (m_encoder) {
        FLAC__stream_encoder_finish(m_encoder);
        FLAC__stream_encoder_delete(m_encoder);
        m_encoder = nullptr;
    }
}

FlacEncoder::Chunk FlacEncoder::setupEncoderLib(unsigned sampleRate)
{
    deleteEncoder();
    m_encoderRate = sampleRate;
    m_encoder = FLAC__stream_encoder_new();
    if (!m_encoder) {
        g_warning("FlacEncoder: no memory for an encoder");
        return nullptr;
    }
    FLAC__stream_encoder_set_compression_level(m_encoder, 2);
    FLAC__stream_encoder_set_channels(m_encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(m_encoder, 24);
    FLAC__stream_encoder_set_sample_rate(m_encoder, sampleRate);
    FLAC__stream_encoder_set_total_samples_estimate(m_encoder, 0);
    FLAC__stream_encoder_set_streamable_subset(m_encoder, true);

    // Every set-up starts a stream of its own: listeners that join later get this header alone.
    // Its bytes are collected here and handed on by the caller as one chunk, so that no listener
    // gets them twice (once on connecting, once more from the queue).
    m_newHeader.clear();
    m_inInit = true;
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(m_encoder, writeCB, seekCB, tellCB, nullptr, this);
    m_inInit = false;
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        g_warning("FlacEncoder: the encoder refused its settings (%s)", FLAC__StreamEncoderInitStatusString[status]);
    }
    auto header = std::make_shared<std::vector<unsigned char>>(std::move(m_newHeader));
    m_newHeader = {};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_header = header;
    return header;
}

FLAC__StreamEncoderWriteStatus FlacEncoder::writeCB(const FLAC__StreamEncoder *, const FLAC__byte buffer[],
                                                    size_t bytes, uint32_t samples, uint32_t, void *clientData)
{
    static_cast<FlacEncoder *>(clientData)->writeEncodedFrame(buffer, bytes, samples);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus FlacEncoder::seekCB(const FLAC__StreamEncoder *, FLAC__uint64, void *)
{
    // A live stream: libFLAC must not try to rewrite the header at the end.
    return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
}

FLAC__StreamEncoderTellStatus FlacEncoder::tellCB(const FLAC__StreamEncoder *, FLAC__uint64 *absoluteByteOffset, void *)
{
    *absoluteByteOffset = 0;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

void FlacEncoder::writeEncodedFrame(const unsigned char *bytes, size_t numBytes, unsigned)
{
    if (m_inInit) {
        m_newHeader.insert(m_newHeader.end(), bytes, bytes + numBytes);
        return;
    }
    m_frameQueue.push(std::make_shared<std::vector<unsigned char>>(bytes, bytes + numBytes));
}

void FlacEncoder::sendPendingFrame(const Chunk &chunk)
{
    m_sigGotFrame.send(chunk);
}

Tools::Connection FlacEncoder::onFrameEncoded(std::function<void(Chunk)> callback)
{
    Chunk header;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        header = m_header;
    }
    if (header && callback) {
        callback(header);
    }
    return m_sigGotFrame.connect(std::move(callback));
}

void FlacEncoder::onSigGotFrameStateChanged(Tools::SignalState state)
{
    m_hasListeners = state == Tools::SignalFirstSlotConnected;
    if (m_hasListeners) {
        startEncoding();
    } else {
        stopEncoding();
        // The encoder still holds samples of the period that just ended, and the queue its last
        // chunks: the next listener gets a stream of its own, from a fresh header on.
        if (m_encoder) {
            setupEncoderLib(m_encoderRate);
        }
        m_frameQueue.onIdle();
    }
}

void FlacEncoder::startEncoding()
{
    // Before setParameters there is nothing to encode into; the worker starts when it comes.
    if (m_worker.joinable() || !m_encoder || m_ringBuffer.getCapacity() == 0) {
        return;
    }
    // The audio thread is not writing (m_listening is false), so the positions restart safely.
    m_ringBuffer.reset();
    m_stopRequested = false;
    m_worker = std::thread([this] { runWorker(); });
    m_listening.store(true);
}

void FlacEncoder::stopEncoding()
{
    m_listening.store(false);
    // A block that started while listening finishes its write first; the audio thread never
    // waits for this side.
    while (m_inProcess.load()) {
        std::this_thread::yield();
    }
    if (m_worker.joinable()) {
        notifyCondition();
        m_worker.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = false;
    }
}

void FlacEncoder::notifyCondition()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
    m_condition.notify_all();
}

unsigned FlacEncoder::readOrWait(Pair *out, unsigned maxFrames)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ringBuffer.getUnreadCount() == 0) {
        if (!m_stopRequested) {
            m_condition.wait(lock);
        }
        return 0;
    }
    return m_ringBuffer.read(out, maxFrames);
}

void FlacEncoder::runWorker()
{
    std::vector<Pair> pairs(c_framesPerEncode);
    std::vector<FLAC__int32> interleaved(2 * c_framesPerEncode);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested) {
                return;
            }
        }
        const unsigned n = readOrWait(pairs.data(), c_framesPerEncode);
        if (n == 0) {
            continue;
        }
        for (unsigned i = 0; i < n; ++i) {
            interleaved[2 * i] = pairs[i].first.getRaw();
            interleaved[2 * i + 1] = pairs[i].second.getRaw();
        }
        if (!FLAC__stream_encoder_process_interleaved(m_encoder, interleaved.data(), n)) {
            // A failed encoder stays failed: log, start a fresh stream and go on with the next
            // samples, rather than ending the process from this thread.
            g_warning("FlacEncoder error:%d", int(FLAC__stream_encoder_get_state(m_encoder)));
            if (Chunk header = setupEncoderLib(m_encoderRate)) {
                m_frameQueue.push(std::move(header));
            }
        }
    }
}

void FlacEncoder::process()
{
    // Store, then look: with stopEncoding's store-then-look on the other pair of flags, one of
    // the two sides always sees the other.
    m_inProcess.store(true);
    struct Leave {
        std::atomic<bool> &flag;
        ~Leave() { flag.store(false); }
    } leave{m_inProcess};
    if (!m_listening.load()) {
        return;
    }
    const AudioBuffer *const left = getInBuffer(0);
    const AudioBuffer *const right = getInBuffer(1);
    const unsigned n = std::min(left->getNumSampleFrames(), right->getNumSampleFrames());
    if (n > m_ringBuffer.getCapacity()) {
        throw std::invalid_argument("too many elements delivered or buffer too small");
    }
    const tSample *l = left->getRawData();
    const tSample *r = right->getRawData();
    for (unsigned done = 0; done < n;) {
        const unsigned count = std::min(n - done, c_maxPairsPerBlock);
        toFlacPairs(l + done, r + done, m_pairs, count);
        m_ringBuffer.write(m_pairs, count);
        done += count;
    }
    // Without the lock: a missed wake-up is made good by the next block.
    if (m_ringBuffer.getUnreadCount() > c_wakeThreshold) {
        m_condition.notify_all();
    }
}

} // namespace Morvex
