// dsp-host: a small stand-in for the audio renderer that hosts a DSP chain. It builds the chain
// from a configuration file on its control thread (a GLib main loop), runs Chain::process() block
// by block on an audio thread of its own, and plays files of raw samples through it.
//
//   dsp-host --config FILE --input FILE [--output FILE] [--rate HZ] [--format NAME] [--block FRAMES]
//            [--serve] [--play SOUND@BLOCK ...] [--flac ID=FILE ...] [--drift [--deltas FILE]]
//
//   -c, --config FILE    the chain configuration
//   -i, --input FILE     raw interleaved stereo samples: channels 0 and 1 of the capture side,
//                        which every "input" module of the chain reads
//   -o, --output FILE    where the playback side is written, raw and interleaved, one channel
//                        per character of the "output" modules' interleave pattern (every
//                        "output" module writes the same buffers); without it the playback side
//                        is dropped
//   -r, --rate HZ        the chain's sample rate (default 48000)
//   -f, --format NAME    the samples' format in both files: S16_LE, S24_3LE or S32_LE (default
//                        S16_LE)
//   -b, --block FRAMES   frames per process() call, 1 to 1280 (default 256); the last block
//                        takes what is left
//   -s, --serve          puts the chain on the system bus as the chain service and goes on
//                        processing until SIGTERM or SIGINT: the input is played again and again,
//                        one block per block's duration, and each block is appended to the output
//                        file as soon as it is processed (from the audio thread, so that a test
//                        hears changes while the host runs)
//   -p, --play SOUND@BLOCK
//                        plays system sound SOUND (0 to 9) into the chain's "system-sounds"
//                        module before block BLOCK (counted from 0); repeatable. The audio thread
//                        waits before that block until the main loop has asked for the sound, so
//                        where the music is lowered does not depend on the threads' timing
//   -F, --flac ID=FILE   listens to the "flac-encoder" module ID from the start and writes what
//                        it delivers (the stream header, then each encoded chunk) to FILE;
//                        repeatable. Chunks arrive while the main loop runs, so use it with --serve
//   -d, --drift          runs the platform's drift compensator for the chain (the hardware type's
//                        choice: created, bound to the chain and started before the first block,
//                        stopped after the last)
//   -D, --deltas FILE    with --drift: one frame delta per line, handed to the compensator before
//                        each block from a thread of its own (the audio thread waits for the
//                        hand-over, so the block a delta affects does not depend on timing);
//                        blocks after the last line get none
//
// A block may come out longer or shorter than it went in (a time stretcher, a resampler): the
// output file holds what the chain produced, block after block.
//
// The output modules are unmuted before the first block, so nothing fades in. Every block's
// buffers are prepared before the audio thread starts: it converts, processes and converts
// back, and neither allocates nor locks (when serving, it writes each block to the file).
//
// Exit status: 0 when every block ran and the output was written (serving: when a signal ended
// the run); 1 for a bad command line, a file that cannot be read or written, a configuration
// error, or an exception on either thread (the handler of callback exceptions quits the main
// loop). Every chain owns a hidden volume manager that follows the hardware daemon on the system
// bus: run it under testing/with-private-bus.
//
// Each option is a field of Options and an entry of the option table; what it makes the host do
// is one step of DspHost::run().

#include <sonaveradsp/AlsaAudioBuffersWrapperBase.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ChainService.h>
#include <sonaveradsp/DriftCompensator.h>
#include <sonaveradsp/FlacEncoder.h>
#include <sonaveradsp/FormatConversion.h>
#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/OutputStage.h>
#include <sonaveradsp/Sounds.h>
#include <sonaveradsp/SystemSoundsPlayer.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/MainLoopCallback.h>

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Morvex::AlsaAudioBuffersWrapperBase;
using Morvex::AlsaChannelBuffer;
using Morvex::Chain;
using Morvex::FormatConversion;
using Morvex::tSample;

// What the command line asks for.
struct Options {
    std::string config;
    std::string input;
    std::string output;
    unsigned rate = 48000;
    snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
    unsigned block = 256;
    bool serve = false;
    // (sound, block) in the order given.
    std::vector<std::pair<int, unsigned>> plays;
    // (module id, file) in the order given.
    std::vector<std::pair<std::string, std::string>> flacs;
    bool drift = false;
    std::string deltas;
};

struct FormatName {
    const char *name;
    snd_pcm_format_t format;
    unsigned bytes;
};

const FormatName c_formats[] = {
    {"S16_LE", SND_PCM_FORMAT_S16_LE, 2},
    {"S24_3LE", SND_PCM_FORMAT_S24_3LE, 3},
    {"S32_LE", SND_PCM_FORMAT_S32_LE, 4},
};

unsigned bytesPerSample(snd_pcm_format_t format)
{
    for (const auto &known : c_formats) {
        if (known.format == format) {
            return known.bytes;
        }
    }
    g_assert_not_reached();
}

struct GCharsDeleter {
    void operator()(gchar *text) const { g_free(text); }
};
using GChars = std::unique_ptr<gchar, GCharsDeleter>;

// Prints the message and a line end on standard error; status 1 follows.
bool fail(const std::string &message)
{
    std::fprintf(stderr, "dsp-host: %s\n", message.c_str());
    return false;
}

bool parseOptions(int argc, char **argv, Options &options)
{
    gchar *config = nullptr;
    gchar *input = nullptr;
    gchar *output = nullptr;
    gchar *format = nullptr;
    gint rate = static_cast<gint>(options.rate);
    gint block = static_cast<gint>(options.block);
    gboolean serve = FALSE;
    gchar **plays = nullptr;
    gchar **flacs = nullptr;
    gboolean drift = FALSE;
    gchar *deltas = nullptr;
    const GOptionEntry entries[] = {
        {"config", 'c', 0, G_OPTION_ARG_FILENAME, &config, "Chain configuration", "FILE"},
        {"input", 'i', 0, G_OPTION_ARG_FILENAME, &input, "Raw interleaved stereo input", "FILE"},
        {"output", 'o', 0, G_OPTION_ARG_FILENAME, &output, "Raw interleaved output", "FILE"},
        {"rate", 'r', 0, G_OPTION_ARG_INT, &rate, "Sample rate in Hz (48000)", "HZ"},
        {"format", 'f', 0, G_OPTION_ARG_STRING, &format, "S16_LE, S24_3LE or S32_LE (S16_LE)", "NAME"},
        {"block", 'b', 0, G_OPTION_ARG_INT, &block, "Frames per block, 1 to 1280 (256)", "FRAMES"},
        {"serve", 's', 0, G_OPTION_ARG_NONE, &serve, "Serve the chain on the system bus until SIGTERM", nullptr},
        {"play", 'p', 0, G_OPTION_ARG_STRING_ARRAY, &plays, "Play system sound SOUND before block BLOCK",
         "SOUND@BLOCK"},
        {"flac", 'F', 0, G_OPTION_ARG_STRING_ARRAY, &flacs, "Write the stream of flac-encoder ID to FILE", "ID=FILE"},
        {"drift", 'd', 0, G_OPTION_ARG_NONE, &drift, "Run the platform's drift compensator", nullptr},
        {"deltas", 'D', 0, G_OPTION_ARG_FILENAME, &deltas, "Frame deltas, one per block and line", "FILE"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("- run a DSP chain over a file of samples");
    g_option_context_add_main_entries(context, entries, nullptr);
    GError *error = nullptr;
    const bool parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    const GChars ownConfig(config), ownInput(input), ownOutput(output), ownFormat(format), ownDeltas(deltas);
    const std::unique_ptr<gchar *, decltype(&g_strfreev)> ownPlays(plays, &g_strfreev);
    const std::unique_ptr<gchar *, decltype(&g_strfreev)> ownFlacs(flacs, &g_strfreev);
    if (!parsed) {
        const std::string message = error->message;
        g_error_free(error);
        return fail(message);
    }
    if (argc > 1) {
        return fail(std::string("unexpected argument ") + argv[1]);
    }
    if (!config || !input) {
        return fail("--config and --input are required");
    }
    if (rate <= 0) {
        return fail("--rate must be a positive number of Hz");
    }
    if (block <= 0 || static_cast<unsigned>(block) > Chain::c_maxNumFramesPerProcessCall) {
        return fail("--block must lie between 1 and " + std::to_string(Chain::c_maxNumFramesPerProcessCall));
    }
    options.config = config;
    options.input = input;
    options.output = output ? output : "";
    options.rate = static_cast<unsigned>(rate);
    options.block = static_cast<unsigned>(block);
    options.serve = serve;
    options.drift = drift;
    options.deltas = deltas ? deltas : "";
    if (!options.deltas.empty() && !options.drift) {
        return fail("--deltas needs --drift");
    }
    if (format) {
        const auto known = std::find_if(std::begin(c_formats), std::end(c_formats),
                                        [&](const FormatName &f) { return g_ascii_strcasecmp(f.name, format) == 0; });
        if (known == std::end(c_formats)) {
            return fail(std::string("unknown format ") + format);
        }
        options.format = known->format;
    }
    for (gchar **play = plays; play && *play; ++play) {
        unsigned sound = 0, at = 0;
        char end = 0;
        if (std::sscanf(*play, "%u@%u%c", &sound, &at, &end) != 2 || !Morvex::Sounds::isSound(int(sound))) {
            return fail(std::string("--play wants SOUND@BLOCK with a sound of 0 to 9, not ") + *play);
        }
        options.plays.emplace_back(int(sound), at);
    }
    for (gchar **flac = flacs; flac && *flac; ++flac) {
        const char *equals = std::strchr(*flac, '=');
        if (!equals || equals == *flac || !equals[1]) {
            return fail(std::string("--flac wants ID=FILE, not ") + *flac);
        }
        options.flacs.emplace_back(std::string(*flac, size_t(equals - *flac)), std::string(equals + 1));
    }
    return true;
}

// One channel of a block held interleaved in the chain's sample format.
class InterleavedChannel final : public AlsaChannelBuffer
{
public:
    InterleavedChannel(tSample *frames, unsigned channel, unsigned stride, unsigned capacity)
        : m_frames(frames), m_channel(channel), m_stride(stride), m_capacity(capacity)
    {
    }
    InterleavedChannel(const InterleavedChannel &) = default;
    ~InterleavedChannel() = default;

    void setNumFrames(unsigned frames)
    {
        m_numFrames = frames;
        m_written = 0;
    }
    // The most frames the chain wrote into the channel since the block started.
    unsigned getWrittenFrames() const { return m_written; }

    void setSample(unsigned frame, const tSample &sample) override
    {
        if (frame < m_capacity) {
            at(frame) = sample;
        }
    }
    tSample getSample(unsigned frame) const override { return frame < m_capacity ? at(frame) : tSample(); }
    void readSamples(tSample *destination) const override
    {
        for (unsigned i = 0; i < m_numFrames; ++i) {
            destination[i] = at(i);
        }
    }
    void writeSamples(const tSample *source, unsigned count) override
    {
        count = std::min(count, m_capacity);
        for (unsigned i = 0; i < count; ++i) {
            at(i) = source[i];
        }
        m_written = std::max(m_written, count);
    }

private:
    tSample &at(unsigned frame) const { return m_frames[frame * m_stride + m_channel]; }

    tSample *m_frames;
    unsigned m_channel;
    unsigned m_stride;
    unsigned m_capacity;
    unsigned m_written = 0;
};

// The capture or the playback side: one block of interleaved samples, converted from or to the
// file's format in one go.
class HostBuffers : public AlsaAudioBuffersWrapperBase
{
public:
    HostBuffers(unsigned channels, unsigned maxFrames)
        : m_frames(std::max(1u, channels) * maxFrames), m_capacity(maxFrames)
    {
        for (unsigned c = 0; c < channels; ++c) {
            m_channels.emplace_back(m_frames.data(), c, channels, maxFrames);
        }
    }

    AlsaChannelBuffer &getChannel(unsigned channel) override
    {
        // The chain asks only for the channels it was set up with; a wrong one is a fault here.
        g_assert(channel < m_channels.size());
        return m_channels[channel];
    }
    unsigned getNumChannels() const { return static_cast<unsigned>(m_channels.size()); }
    unsigned getCapacity() const { return m_capacity; }

    void startBlock(unsigned frames)
    {
        for (auto &channel : m_channels) {
            channel.setNumFrames(frames);
        }
    }
    // The frames the chain produced in this block: what it wrote, or the block's frames (silent)
    // when it wrote nothing.
    unsigned getProducedFrames(unsigned blockFrames) const
    {
        unsigned written = 0;
        for (const auto &channel : m_channels) {
            written = std::max(written, channel.getWrittenFrames());
        }
        return written > 0 ? written : blockFrames;
    }
    // Into the block from frame `at` on.
    void readFrom(snd_pcm_format_t format, const void *bytes, unsigned frames, unsigned at = 0)
    {
        FormatConversion::convertFrom(format, bytes, m_frames.data() + at * getNumChannels(),
                                      frames * getNumChannels());
    }
    void silence(unsigned frames)
    {
        std::fill(m_frames.begin(), m_frames.begin() + frames * getNumChannels(), tSample());
    }
    void writeTo(snd_pcm_format_t format, void *bytes, unsigned frames) const
    {
        FormatConversion::convertTo(format, m_frames.data(), bytes, frames * getNumChannels());
    }

private:
    std::vector<tSample> m_frames;
    unsigned m_capacity;
    std::vector<InterleavedChannel> m_channels;
};

class DspHost
{
public:
    explicit DspHost(const Options &options)
        : m_options(options), m_loop(g_main_loop_new(nullptr, FALSE)),
          m_audioDone([this] { g_main_loop_quit(m_loop); }, Morvex::Tools::MainLoopCallback::Idle),
          m_playNow([this] { playRequestedSounds(); }, Morvex::Tools::MainLoopCallback::Urgent)
    {
        Morvex::Tools::setCallbackExceptionHandler([this](const char *where, std::exception_ptr exception) {
            {
                std::lock_guard<std::mutex> lock(m_failureMutex);
                if (!m_failure) {
                    m_failure = exception;
                    m_failureWhere = where ? where : "";
                }
            }
            g_main_loop_quit(m_loop);
        });
    }

    ~DspHost()
    {
        m_flacListeners.clear();
        for (std::FILE *file : m_flacFiles) {
            std::fclose(file);
        }
        m_service.reset();
        for (guint source : m_signalSources) {
            g_source_remove(source);
        }
        if (m_outputFd >= 0) {
            close(m_outputFd);
        }
        Morvex::Tools::setCallbackExceptionHandler({});
        g_main_loop_unref(m_loop);
    }

    int run()
    {
        if (!loadChain() || !readInput() || !readDeltas() || !connectHost() || !listenToEncoders() || !startServing()) {
            return 1;
        }
        startDriftCompensation();
        runBlocks();
        if (m_compensator) {
            m_compensator->stop();
        }
        if (!reportFailure()) {
            return 1;
        }
        return writeOutput() ? 0 : 1;
    }

private:
    bool loadChain()
    {
        // Configuration errors have written their text to standard error already.
        try {
            m_chain = std::make_unique<Chain>(m_options.rate, m_options.config);
        } catch (const std::exception &e) {
            return fail(std::string("configuration error: ") + e.what());
        }
        return true;
    }

    bool readInput()
    {
        gchar *content = nullptr;
        gsize length = 0;
        GError *error = nullptr;
        if (!g_file_get_contents(m_options.input.c_str(), &content, &length, &error)) {
            const std::string message = error->message;
            g_error_free(error);
            return fail(message);
        }
        const GChars owned(content);
        const unsigned frameBytes = 2 * bytesPerSample(m_options.format);
        if (length % frameBytes != 0) {
            return fail(m_options.input + " does not hold whole stereo frames");
        }
        m_input.assign(content, content + length);
        m_numFrames = static_cast<unsigned>(length / frameBytes);
        return true;
    }

    bool readDeltas()
    {
        if (m_options.deltas.empty()) {
            return true;
        }
        std::FILE *file = std::fopen(m_options.deltas.c_str(), "re");
        if (!file) {
            return fail(m_options.deltas + ": " + g_strerror(errno));
        }
        char line[64];
        bool good = true;
        while (good && std::fgets(line, sizeof(line), file)) {
            char *end = nullptr;
            errno = 0;
            const long delta = std::strtol(line, &end, 10);
            good = end != line && errno == 0 && delta >= INT_MIN && delta <= INT_MAX &&
                   std::strspn(end, " \t\r\n") == std::strlen(end);
            m_deltas.push_back(static_cast<int>(delta));
        }
        std::fclose(file);
        return good ? true : fail(m_options.deltas + " holds a line that is no frame delta");
    }

    // The platform's compensator, bound to the chain and started on the control thread.
    void startDriftCompensation()
    {
        if (!m_options.drift) {
            return;
        }
        m_compensator = Morvex::DriftCompensator::create(Morvex::Tools::Hardware::getDriftCompensatorType());
        if (m_compensator) {
            m_compensator->initChain(*m_chain);
            m_compensator->start();
        }
    }

    bool connectHost()
    {
        unsigned outputChannels = 0;
        Chain::forModule<Morvex::OutputStage>(m_chain->getModules(), [&](std::shared_ptr<Morvex::OutputStage> stage) {
            outputChannels = std::max(outputChannels, stage->getNumInPorts());
        });
        m_capture = std::make_unique<HostBuffers>(2, m_options.block);
        // Room for a block the chain lengthened or resampled up to its largest output.
        const unsigned playbackFrames =
            std::max(m_options.block, Chain::c_maxNumFramesPerProcessCall + Morvex::Module::c_lengthenedBlockReserve);
        m_playback = std::make_unique<HostBuffers>(outputChannels, playbackFrames);
        // Serving, the output holds one block at a time; otherwise every block's largest output,
        // reserved here so that the audio thread appends without allocating.
        const size_t blocks = (m_numFrames + m_options.block - 1) / m_options.block;
        const size_t outputFrames = m_options.serve ? playbackFrames : blocks * playbackFrames;
        m_output.reserve(outputFrames * outputChannels * bytesPerSample(m_options.format));
        if (m_options.serve) {
            m_output.resize(m_output.capacity());
        }

        Chain::forModule<Morvex::InputStage>(m_chain->getModules(), [&](std::shared_ptr<Morvex::InputStage> stage) {
            stage->setInput(m_capture.get());
        });
        Chain::forModule<Morvex::OutputStage>(m_chain->getModules(), [&](std::shared_ptr<Morvex::OutputStage> stage) {
            stage->setOutput(m_playback.get());
            stage->setMute(false);
        });
        return true;
    }

    // Every --flac: a listener that appends each chunk to its file as it arrives.
    bool listenToEncoders()
    {
        for (const auto &flac : m_options.flacs) {
            auto encoder = std::dynamic_pointer_cast<Morvex::FlacEncoder>(m_chain->findModule(flac.first));
            if (!encoder) {
                return fail(flac.first + " is no flac-encoder module of the chain");
            }
            std::FILE *file = std::fopen(flac.second.c_str(), "wbe");
            if (!file) {
                return fail(flac.second + ": " + g_strerror(errno));
            }
            m_flacFiles.push_back(file);
            m_flacListeners.push_back(encoder->onFrameEncoded([file](Morvex::FlacEncoder::Chunk chunk) {
                if (std::fwrite(chunk->data(), 1, chunk->size(), file) != chunk->size() || std::fflush(file) != 0) {
                    throw std::runtime_error(std::string("cannot write a FLAC chunk: ") + g_strerror(errno));
                }
            }));
        }
        return true;
    }

    // With --serve: the chain service, the output file open for appending blocks, and the
    // signals that end the run.
    bool startServing()
    {
        if (!m_options.serve) {
            return true;
        }
        if (!m_options.output.empty()) {
            m_outputFd = open(m_options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (m_outputFd < 0) {
                return fail(m_options.output + ": " + g_strerror(errno));
            }
        }
        for (int signal : {SIGTERM, SIGINT}) {
            m_signalSources.push_back(g_unix_signal_add(
                signal,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop *>(loop));
                    return gboolean(G_SOURCE_CONTINUE);
                },
                m_loop));
        }
        m_service = std::make_unique<Morvex::ChainService>(*m_chain);
        return true;
    }

    void runBlocks()
    {
        std::thread deltas;
        if (!m_deltas.empty()) {
            deltas = std::thread([this] { handOverDeltas(); });
        }
        std::thread audio([this] {
            Morvex::Tools::invokeCatching("dsp-host audio thread", [this] {
                if (m_options.serve) {
                    serveAll();
                } else {
                    processAll();
                }
            });
            m_audioDone.schedule();
        });
        g_main_loop_run(m_loop);
        // Ended early by an exception on the control side: the audio thread stops after its block.
        m_stopping.store(true);
        audio.join();
        if (deltas.joinable()) {
            deltas.join();
        }
    }

    // The thread of the deltas: each one when the audio thread asks for its block.
    void handOverDeltas()
    {
        for (unsigned block = 0; block < m_deltas.size(); ++block) {
            while (m_deltaBlock.load() != block) {
                if (m_stopping.load()) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            m_compensator->setFrameDelta(m_deltas[block]);
            m_deltaDone.store(block);
        }
    }

    // The audio thread: before each block with a delta, waits until it was handed over.
    void waitForDelta(unsigned block)
    {
        if (!m_compensator || block >= m_deltas.size()) {
            return;
        }
        m_deltaBlock.store(block);
        while (m_deltaDone.load() != block && !m_stopping.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    // Main loop: the sounds asked for before the block the audio thread waits at.
    void playRequestedSounds()
    {
        const unsigned block = m_playBlock.load();
        for (const auto &play : m_options.plays) {
            if (play.second == block) {
                m_player.play(static_cast<Morvex::SystemSound>(play.first), m_chain.get());
            }
        }
        m_playedBlock.store(block);
    }

    // The audio thread: before a block with sounds to play, hands it to the main loop and waits.
    void waitForPlays(unsigned block)
    {
        const bool any = std::any_of(m_options.plays.begin(), m_options.plays.end(),
                                     [block](const std::pair<int, unsigned> &play) { return play.second == block; });
        if (!any) {
            return;
        }
        m_playBlock.store(block);
        m_playNow.schedule();
        while (m_playedBlock.load() != block && !m_stopping.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // The audio thread.
    void processAll()
    {
        const unsigned sampleBytes = bytesPerSample(m_options.format);
        const size_t inFrameBytes = 2 * sampleBytes;
        const size_t outFrameBytes = m_playback->getNumChannels() * sampleBytes;
        for (unsigned offset = 0, block = 0; offset < m_numFrames && !m_stopping.load(); ++block) {
            waitForPlays(block);
            waitForDelta(block);
            const unsigned frames = std::min(m_options.block, m_numFrames - offset);
            m_capture->startBlock(frames);
            m_capture->readFrom(m_options.format, m_input.data() + offset * inFrameBytes, frames);
            m_playback->startBlock(frames);
            m_playback->silence(m_playback->getCapacity());
            m_chain->process();
            const unsigned produced = m_playback->getProducedFrames(frames);
            const size_t end = m_output.size();
            m_output.resize(end + produced * outFrameBytes); // within the reserved room
            m_playback->writeTo(m_options.format, m_output.data() + end, produced);
            offset += frames;
        }
    }

    // The audio thread with --serve: the input again and again, in real time, until stopped.
    void serveAll()
    {
        const unsigned sampleBytes = bytesPerSample(m_options.format);
        const size_t inFrameBytes = 2 * sampleBytes;
        const size_t outFrameBytes = m_playback->getNumChannels() * sampleBytes;
        const auto blockDuration = std::chrono::nanoseconds(std::chrono::seconds(m_options.block)) / m_options.rate;
        auto deadline = std::chrono::steady_clock::now();
        unsigned offset = 0;
        while (!m_stopping.load()) {
            const unsigned frames = m_options.block;
            m_capture->startBlock(frames);
            for (unsigned done = 0; done < frames;) {
                if (m_numFrames == 0) {
                    m_capture->silence(frames);
                    break;
                }
                const unsigned count = std::min(frames - done, m_numFrames - offset);
                m_capture->readFrom(m_options.format, m_input.data() + offset * inFrameBytes, count, done);
                done += count;
                offset = (offset + count) % m_numFrames;
            }
            m_playback->startBlock(frames);
            m_playback->silence(m_playback->getCapacity());
            m_chain->process();
            if (m_outputFd >= 0) {
                const unsigned produced = m_playback->getProducedFrames(frames);
                m_playback->writeTo(m_options.format, m_output.data(), produced);
                if (!writeAll(m_outputFd, m_output.data(), produced * outFrameBytes)) {
                    throw std::runtime_error(m_options.output + ": " + g_strerror(errno));
                }
            }
            deadline += blockDuration;
            std::this_thread::sleep_until(deadline);
        }
    }

    static bool writeAll(int fd, const unsigned char *data, size_t length)
    {
        while (length > 0) {
            const ssize_t written = write(fd, data, length);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            length -= static_cast<size_t>(written);
        }
        return true;
    }

    bool reportFailure()
    {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        if (!m_failure) {
            return true;
        }
        try {
            std::rethrow_exception(m_failure);
        } catch (const std::exception &e) {
            return fail("exception in " + m_failureWhere + ": " + e.what());
        } catch (...) {
            return fail("exception in " + m_failureWhere);
        }
    }

    bool writeOutput()
    {
        if (m_options.output.empty() || m_options.serve) {
            return true;
        }
        GError *error = nullptr;
        if (!g_file_set_contents(m_options.output.c_str(), reinterpret_cast<const gchar *>(m_output.data()),
                                 static_cast<gssize>(m_output.size()), &error)) {
            const std::string message = error->message;
            g_error_free(error);
            return fail(message);
        }
        return true;
    }

    const Options m_options;
    GMainLoop *m_loop;
    Morvex::Tools::MainLoopCallback m_audioDone;
    Morvex::Tools::MainLoopCallback m_playNow;
    std::atomic<unsigned> m_playBlock{0};
    std::atomic<unsigned> m_playedBlock{~0u};
    std::unique_ptr<Chain> m_chain;
    Morvex::SystemSoundsPlayer m_player;
    std::vector<unsigned char> m_input;
    std::vector<unsigned char> m_output;
    unsigned m_numFrames = 0;
    std::unique_ptr<HostBuffers> m_capture;
    std::unique_ptr<HostBuffers> m_playback;
    std::atomic<bool> m_stopping{false};
    std::mutex m_failureMutex;
    std::exception_ptr m_failure;
    std::string m_failureWhere;
    int m_outputFd = -1;
    std::vector<guint> m_signalSources;
    std::vector<std::FILE *> m_flacFiles;
    std::vector<Morvex::Tools::Connection> m_flacListeners;
    // Made after the chain and gone before it.
    std::unique_ptr<Morvex::ChainService> m_service;
    std::vector<int> m_deltas;
    std::atomic<unsigned> m_deltaBlock{~0u};
    std::atomic<unsigned> m_deltaDone{~0u};
    // Bound to the chain: gone before it.
    std::unique_ptr<Morvex::DriftCompensator> m_compensator;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 1;
    }
    DspHost host(options);
    return host.run();
}
