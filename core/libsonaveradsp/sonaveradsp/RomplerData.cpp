/*
 * Decodes one FLAC sound file on a thread that the constructor starts, with libFLAC's callbacks
 * writing into the object. The metadata and write callbacks refuse anything but stereo of up to 16
 * bits, the write callback appends interleaved frames, and the error callback keeps the first
 * error. When decoding ends, load() picks one reason in a fixed order (refusal, then decoding
 * error, MD5 or decoder state, then an empty result). It then either marks the data failed with
 * one warning or publishes it as loaded. The destructor joins the loader, so no callback runs
 * after the object is gone.
 */
#include <sonaveradsp/RomplerData.h>

#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <memory>

namespace Morvex
{

using Tools::String;

namespace
{

// The sound files' folder.
constexpr const char *c_soundsParent = "/usr/share/sonavera-1.0";
constexpr const char *c_soundsFolder = "sounds";

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder *decoder) const { FLAC__stream_decoder_delete(decoder); }
};

int16_t toInt16(FLAC__int32 sample)
{
    // Cut to 16 bits, as the files hold; wider streams are refused before this.
    return static_cast<int16_t>(sample);
}

} // namespace

RomplerData::RomplerData(unsigned sampleRate, const String &fileName)
    : m_outputRate(sampleRate),
      // 44100 * 1024 / rate; a chain without a rate yet plays at the source rate.
      m_step(sampleRate ? c_sourceRate * 1024u / sampleRate : 1024u), m_fileName(fileName)
{
    // Started in the body, after every member is built, because the loader writes the members
    // through this at once.
    m_loader = std::thread([this] { load(); });
}

RomplerData::~RomplerData()
{
    waitUntilDone();
}

void RomplerData::waitUntilDone()
{
    // join() on a thread that was already joined throws, so the test call and the destructor can
    // both come here.
    if (m_loader.joinable()) {
        m_loader.join();
    }
}

String RomplerData::getAbsolutePath(const String &fileName)
{
    if (g_path_is_absolute(fileName.c_str())) {
        return fileName;
    }
    // A relative name is joined under the parent and the sounds folder with the platform's
    // separator; glib allocates the result, hence the g_free after copying it.
    gchar *path = g_build_filename(c_soundsParent, c_soundsFolder, fileName.c_str(), nullptr);
    String result(path);
    g_free(path);
    return result;
}

void RomplerData::fail(const String &why)
{
    Tools::trace(Tools::Tracer::Warning, "RomplerData::load():", why);
    // Partial frames are dropped so a failed sound holds no data; the release store pairs with the
    // acquire in hasFailed().
    m_pcmFrames.clear();
    m_failed.store(true, std::memory_order_release);
}

void RomplerData::load()
{
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
    if (!decoder) {
        fail("failed to create FLAC__StreamDecoder for file " + m_fileName);
        return;
    }
    // Set before init, as libFLAC takes options only then; the check itself happens in finish().
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    const String path = getAbsolutePath(m_fileName);
    const FLAC__StreamDecoderInitStatus status =
        FLAC__stream_decoder_init_file(decoder.get(), path.c_str(), &RomplerData::writeCallback,
                                       &RomplerData::metadataCallback, &RomplerData::errorCallback, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        fail("could not init file " + m_fileName + ", failed with status " + std::to_string(status));
        return;
    }
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder.get());
    // finish() checks the MD5 signature of the whole stream.
    const bool intact = FLAC__stream_decoder_finish(decoder.get());
    // A refusal comes first: the write callback aborts on it, which also makes the decode fail,
    // and the refusal names the real cause.
    if (!m_refusal.empty()) {
        fail("refusing file " + m_fileName + ": " + m_refusal);
    } else if (!decoded || state != FLAC__STREAM_DECODER_END_OF_STREAM || !m_firstError.empty() || !intact ||
               m_pcmFrames.empty()) {
        // The first decoder error wins; otherwise an MD5 mismatch, else the decoder's state name,
        // which is also what a stream without frames reports.
        String why = m_firstError;
        if (why.empty()) {
            why = !intact ? "MD5 signature mismatch" : FLAC__StreamDecoderStateString[state];
        }
        fail("could not decode file " + m_fileName + ": " + why);
    } else {
        // Release store after every frame is written, pairing with the acquire in isLoaded() on
        // the audio thread.
        m_loaded.store(true, std::memory_order_release);
    }
}

FLAC__StreamDecoderWriteStatus RomplerData::writeCallback(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                          const FLAC__int32 *const buffer[], void *clientData)
{
    auto *self = static_cast<RomplerData *>(clientData);
    // Checked for every frame as well as in STREAMINFO, so frames that differ from the stream
    // header are still refused; only the first refusal is kept.
    if (frame->header.channels != 2 || frame->header.bits_per_sample > 16) {
        if (self->m_refusal.empty()) {
            self->m_refusal = String::printString("%u channels of %u bits, only stereo of up to 16 bits is played",
                                                  frame->header.channels, frame->header.bits_per_sample);
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned frames = frame->header.blocksize;
    // Grows by one block at a time; each frame takes two entries, left then right.
    self->m_pcmFrames.reserve(self->m_pcmFrames.size() + 2 * frames);
    for (unsigned i = 0; i < frames; ++i) {
        self->m_pcmFrames.push_back(toInt16(buffer[0][i]));
        self->m_pcmFrames.push_back(toInt16(buffer[1][i]));
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void RomplerData::metadataCallback(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *clientData)
{
    auto *self = static_cast<RomplerData *>(clientData);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
        return;
    }
    const FLAC__StreamMetadata_StreamInfo &info = metadata->data.stream_info;
    // Only noted here, and decoding goes on; load() reports it ahead of any other reason.
    if ((info.channels != 2 || info.bits_per_sample > 16) && self->m_refusal.empty()) {
        self->m_refusal = String::printString("%u channels of %u bits, only stereo of up to 16 bits is played",
                                              info.channels, info.bits_per_sample);
    }
}

void RomplerData::errorCallback(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus status, void *clientData)
{
    // Remembered, not logged: a damaged file can report an error for every frame, and the sound
    // is reported failed once when decoding ends.
    auto *self = static_cast<RomplerData *>(clientData);
    if (self->m_firstError.empty()) {
        self->m_firstError =
            String("got error callback during flac decoding: ") + FLAC__StreamDecoderErrorStatusString[status];
    }
}

} // namespace Morvex
