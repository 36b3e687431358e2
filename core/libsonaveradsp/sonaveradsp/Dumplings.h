#pragma once

#include <sonaveradsp/Sample.h>

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include <atomic>
#include <cstdint>

namespace Morvex
{

// What both sample recorders share: the main loop opens and closes the raw file and hands its
// descriptor over; the audio thread converts each block into a preallocated buffer and writes it,
// until the total passes the length asked for.
class DumpWriter
{
public:
    enum Format { F32, S16 };
    static constexpr unsigned c_bufferSamples = 1281;

    DumpWriter() = default;
    virtual ~DumpWriter();
    DumpWriter(const DumpWriter &) = delete;
    DumpWriter &operator=(const DumpWriter &) = delete;

    // Audio thread: count samples at indices 0, stride, 2 x stride ...
    void process(const tSample *samples, unsigned count, unsigned stride);
    void setSampleRate(unsigned rate) { m_sampleRate.store(rate); }
    unsigned getSampleRate() const { return m_sampleRate.load(); }
    uint32_t getSamplesSaved() const { return m_samplesSaved.load(); }
    bool isDumping() const { return m_fd.load() >= 0; }

    static int32_t toS16(tSample sample);

protected:
    // Main loop: a new file at path (an old one is removed first; never through a link), or -1.
    static int openOutput(const Tools::String &path);
    // Main loop: the audio thread writes to fd from its next block on.
    void startWriting(int fd, Format format, uint32_t samplesToSave);
    // Main loop: takes the file from the audio thread and closes it; true when one was open.
    bool stopWriting();
    // Main loop: true once the audio thread wrote past the length (the file is still open).
    bool isFinished() const { return m_finished.load(); }

private:
    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_inProcess{false};
    std::atomic<bool> m_finished{false};
    std::atomic<unsigned> m_sampleRate{44100};
    std::atomic<uint32_t> m_samplesSaved{0};
    Format m_format = F32;
    uint32_t m_samplesToSave = 0;
    unsigned char m_buffer[c_bufferSamples * 4];
};

// Records the samples it is given into "<folder><trigger name>_<dump name>.raw" when a trigger
// file "<folder><trigger name>" holding "<dump name> <seconds> <f32|s16>" appears; polled every
// 5 s on the main loop.
class Dumplings : public DumpWriter
{
public:
    explicit Dumplings(const Tools::String &triggerName, const Tools::String &folder = "/tmp/");
    ~Dumplings() override;

    // Main loop (the timer's callback).
    void checkTriggerFile();

private:
    bool readTrigger(const Tools::String &path, bool takeParameters);
    void closeFinished();

    Tools::String m_triggerName;
    Tools::String m_folder;
    Tools::String m_dumpName;
    Tools::String m_format;
    int64_t m_seconds = -1;
    bool m_armed = false;
    Tools::Expiration m_triggerTimer;
};

// Records once, from the first block on, seconds of "f32" samples into
// "/tmp<trigger name>_dump.raw".
class DumplingsNoTrigger : public DumpWriter
{
public:
    DumplingsNoTrigger(const Tools::String &triggerName, unsigned seconds, unsigned sampleRate = 44100,
                       const Tools::String &folder = "/tmp");
};

} // namespace Morvex
