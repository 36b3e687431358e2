#pragma once

#include <sonaveracpp/String.h>

#include <FLAC/stream_decoder.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace Morvex
{

// One system sound, decoded from its FLAC file on a thread of its own and kept in memory as
// interleaved 16-bit stereo frames. The audio thread reads the frames only after isLoaded()
// holds; the loader writes them only before it sets the flag.
//
// A file that is missing, cannot be decoded, is not stereo or holds more than 16 bits per
// sample makes the sound failed (one warning): its instances end at once, so nothing waits for
// it and the music is not held down.
class RomplerData
{
public:
    // Starts decoding at once. The step is the playback increment per output frame in 1/1024
    // source frames (the files are recorded at 44100 Hz).
    RomplerData(unsigned sampleRate, const Tools::String &fileName);
    // Waits for the loader.
    ~RomplerData();
    RomplerData(const RomplerData &) = delete;
    RomplerData &operator=(const RomplerData &) = delete;

    bool isLoaded() const { return m_loaded.load(std::memory_order_acquire); }
    bool hasFailed() const { return m_failed.load(std::memory_order_acquire); }
    // Waits for the loader thread to end (tests; the destructor).
    void waitUntilDone();

    const std::vector<int16_t> &getPcmFrames() const { return m_pcmFrames; }
    unsigned getNumFrames() const { return static_cast<unsigned>(m_pcmFrames.size() / 2); }
    unsigned getStep() const { return m_step; }
    unsigned getOutputRate() const { return m_outputRate; }
    const Tools::String &getFileName() const { return m_fileName; }

    // The name itself when absolute, else the name in the sound folder.
    static Tools::String getAbsolutePath(const Tools::String &fileName);

    static constexpr unsigned c_sourceRate = 44100;

private:
    // The loader thread's body.
    void load();
    void fail(const Tools::String &why);

    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder *decoder, const FLAC__Frame *frame,
                                                        const FLAC__int32 *const buffer[], void *clientData);
    static void metadataCallback(const FLAC__StreamDecoder *decoder, const FLAC__StreamMetadata *metadata,
                                 void *clientData);
    static void errorCallback(const FLAC__StreamDecoder *decoder, FLAC__StreamDecoderErrorStatus status,
                              void *clientData);

    std::vector<int16_t> m_pcmFrames;
    unsigned m_outputRate;
    unsigned m_step;
    Tools::String m_fileName;
    // Set by the loader's callbacks: why the file is refused, and the first decoding error.
    Tools::String m_refusal;
    Tools::String m_firstError;
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_failed{false};
    std::thread m_loader;
};

} // namespace Morvex
