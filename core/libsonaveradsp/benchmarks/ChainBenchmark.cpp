// The whole chain's speed. Run by hand under testing/with-private-bus (and a sandbox that holds the
// "ok" system sound); never by CTest.
//
//   sonaveradsp-ChainBenchmark [--busy] [--sleep] [chain.xml]
//     Blocks of 1024 frames of pink noise at 48 kHz, in S32 host buffers, through the chain in
//     chain-benchmark.xml on an audio thread pinned to one core while the main loop runs on
//     another. Prints mean, p50, p99 and worst time per block, the real-time factor, and the
//     allocations and mutex locks counted inside Chain::process(). --busy adds, on the main
//     loop, every module's parameters set again every five blocks (ten times a second of
//     audio), a system sound every 94 blocks (two seconds) and a drift delta per block.
//     Blocks follow each other as fast as the FLAC encoder's worker takes them (the audio thread
//     spins while more than four blocks wait for it, so none is dropped); --sleep instead paces
//     them at eight times real time and sleeps between them, as a device's audio thread idles
//     between periods.
//   sonaveradsp-ChainBenchmark --sox noise.raw
//     chain-benchmark-sox.xml over a file of S32 stereo noise, as the audio thread's CPU time
//     inside process(), beside sox running the same seven biquads and the gain correction.
//   sonaveradsp-ChainBenchmark --flac noise.raw
//     The FLAC encoder alone over the same file at the pace of its worker: the worker's CPU time.

#include <sonaveradsp/AlsaAudioBuffersWrapperBase.h>
#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/BiquadCoefficients.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/FlacEncoder.h>
#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/OutputStage.h>
#include <sonaveradsp/Sounds.h>
#include <sonaveradsp/StereoWrapper.h>
#include <sonaveradsp/TimeStretchingDriftCompensator.h>

#include <glib.h>

#include <dlfcn.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
thread_local bool t_counting = false;
std::atomic<unsigned long> s_allocations{0};
std::atomic<unsigned long> s_locks{0};

void countAllocation()
{
    if (t_counting) {
        s_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
void countLock()
{
    if (t_counting) {
        s_locks.fetch_add(1, std::memory_order_relaxed);
    }
}

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

// operator new is counted by the tests' replacement; malloc and the locks are interposed here,
// each passing on to the next definition.
#include "AllocationCounting.h"

extern "C" {
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
void *malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    countAllocation();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    countAllocation();
    return __libc_realloc(p, size);
}
int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    countLock();
    static auto real = next<int (*)(pthread_mutex_t *)>("pthread_mutex_lock");
    return real(mutex);
}
void g_mutex_lock(GMutex *mutex)
{
    countLock();
    static auto real = next<void (*)(GMutex *)>("g_mutex_lock");
    real(mutex);
}
void g_rec_mutex_lock(GRecMutex *mutex)
{
    countLock();
    static auto real = next<void (*)(GRecMutex *)>("g_rec_mutex_lock");
    real(mutex);
}
}

namespace
{

using Morvex::tSample;

constexpr unsigned c_frames = 1024;
// Room for a block the time stretcher lengthened by one frame.
constexpr unsigned c_capacity = c_frames + 1;

#if defined(__x86_64__)
static_assert(sizeof(tSample) == sizeof(int32_t), "samples converted as their raw values");
const bool s_haveAvx2 = __builtin_cpu_supports("avx2");

// One channel of whole groups of eight interleaved frames, shifted down to the samples' format;
// returns the frames done.
__attribute__((target("avx2"))) unsigned readAvx2(const int32_t *frames, unsigned channel, int32_t *out, unsigned count)
{
    const __m256i evenThenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    unsigned i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(frames + 2 * i)), evenThenOdd);
        const __m256i b = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(frames + 2 * i + 8)), evenThenOdd);
        const __m256i samples =
            channel == 0 ? _mm256_permute2x128_si256(a, b, 0x20) : _mm256_permute2x128_si256(a, b, 0x31);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_srai_epi32(samples, 4));
    }
    return i;
}

// The clamped samples shifted up into one channel's slots (Mask 0x55: the left ones, 0xAA: the
// right ones) of whole groups of eight frames; returns the frames done.
template <int Mask>
__attribute__((target("avx2"))) unsigned writeAvx2(const int32_t *in, int32_t *frames, unsigned count)
{
    const __m256i low = _mm256_set1_epi32(-(1 << 27)), high = _mm256_set1_epi32((1 << 27) - 1);
    const __m256i firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i secondHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    unsigned i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        x = _mm256_slli_epi32(_mm256_min_epi32(_mm256_max_epi32(x, low), high), 4);
        __m256i *out = reinterpret_cast<__m256i *>(frames + 2 * i);
        _mm256_storeu_si256(
            out, _mm256_blend_epi32(_mm256_loadu_si256(out), _mm256_permutevar8x32_epi32(x, firstHalf), Mask));
        _mm256_storeu_si256(
            out + 1, _mm256_blend_epi32(_mm256_loadu_si256(out + 1), _mm256_permutevar8x32_epi32(x, secondHalf), Mask));
    }
    return i;
}
#endif

// One channel of an interleaved S32_LE stereo host buffer, converted as the host converts.
class Channel final : public Morvex::AlsaChannelBuffer
{
public:
    Channel(int32_t *frames, unsigned channel) : m_frames(frames), m_channel(channel) { m_numFrames = c_frames; }
    void setSample(unsigned frame, const tSample &sample) override
    {
        if (frame < c_capacity) {
            m_frames[2 * frame + m_channel] = toS32(sample);
        }
    }
    tSample getSample(unsigned frame) const override
    {
        return frame < c_capacity ? fromS32(m_frames[2 * frame + m_channel]) : tSample();
    }
    // Eight frames at a time where AVX2 is there, as a host's converter would.
    void readSamples(tSample *destination) const override
    {
        unsigned i = 0;
#if defined(__x86_64__)
        if (s_haveAvx2) {
            i = readAvx2(m_frames, m_channel, reinterpret_cast<int32_t *>(destination), m_numFrames);
        }
#endif
        for (; i < m_numFrames; ++i) {
            destination[i] = fromS32(m_frames[2 * i + m_channel]);
        }
    }
    void writeSamples(const tSample *source, unsigned count) override
    {
        count = std::min(count, c_capacity);
        unsigned i = 0;
#if defined(__x86_64__)
        if (s_haveAvx2) {
            const int32_t *raw = reinterpret_cast<const int32_t *>(source);
            i = m_channel == 0 ? writeAvx2<0x55>(raw, m_frames, count) : writeAvx2<0xAA>(raw, m_frames, count);
        }
#endif
        for (; i < count; ++i) {
            m_frames[2 * i + m_channel] = toS32(source[i]);
        }
    }

private:
    static tSample fromS32(int32_t value)
    {
        return tSample::fromRaw(value >> 4);
    }
    // Full scale and above give 0x7FFFFFF0, below minus full scale INT32_MIN: the clamped value
    // shifted left by four.
    static int32_t toS32(tSample sample)
    {
        const int32_t one = int32_t(1) << 27;
        return int32_t(uint32_t(std::clamp(sample.getRaw(), -one, one - 1)) << 4);
    }

    int32_t *m_frames;
    unsigned m_channel;
};

class Buffers : public Morvex::AlsaAudioBuffersWrapperBase
{
public:
    Buffers() : m_frames(2 * c_capacity), m_channels{Channel(m_frames.data(), 0), Channel(m_frames.data(), 1)} {}
    Morvex::AlsaChannelBuffer &getChannel(unsigned channel) override { return m_channels[channel]; }
    std::vector<int32_t> m_frames;
    Channel m_channels[2];
};

double nowUs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

void pin(unsigned core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

unsigned audioCore()
{
    return std::max(2u, std::thread::hardware_concurrency()) - 1;
}

void connectHost(Morvex::Chain &chain, Buffers &capture, Buffers &playback)
{
    Morvex::Chain::forModule<Morvex::InputStage>(chain.getModules(),
                                                 [&](std::shared_ptr<Morvex::InputStage> s) { s->setInput(&capture); });
    Morvex::Chain::forModule<Morvex::OutputStage>(chain.getModules(), [&](std::shared_ptr<Morvex::OutputStage> s) {
        s->setOutput(&playback);
        s->setMute(false);
    });
}

// Which biquads of the chain run a kernel of the bank, so a figure never hides a lookup that
// stopped matching.
void printKernels(Morvex::Chain &chain)
{
    for (const auto &module : chain.getModules()) {
        auto wrapper = std::dynamic_pointer_cast<Morvex::StereoWrapper>(module);
        auto biquad = std::dynamic_pointer_cast<Morvex::BiQuad>(wrapper ? wrapper->getLeft() : module);
        if (!biquad) {
            continue;
        }
        // The module's own choice, made again from its parameters the way it makes it.
        const Morvex::BiQuad::ParameterSet set(biquad->getParameters(), 48000);
        std::printf("biquad %s: %s\n", module->getID().c_str(), set.getKernel() ? "kernel of the bank" : "own loop");
    }
}

// Pink noise (Paul Kellett's economy filter) at about -12 dBFS, S32 interleaved stereo.
std::vector<int32_t> pinkNoise(size_t frames)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::vector<int32_t> noise(2 * frames);
    float b[2][3] = {};
    for (size_t i = 0; i < noise.size(); ++i) {
        float *s = b[i % 2];
        const float w = white(random);
        s[0] = 0.99765f * s[0] + w * 0.0990460f;
        s[1] = 0.96300f * s[1] + w * 0.2965164f;
        s[2] = 0.57000f * s[2] + w * 1.0526913f;
        const float pink = (s[0] + s[1] + s[2] + w * 0.1848f) * 0.05f;
        noise[i] = int32_t(std::max(-0.9f, std::min(0.9f, pink)) * 2147483647.0f);
    }
    return noise;
}

void printMachine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            std::printf("cpu: %s\n", line.substr(line.find(':') + 2).c_str());
            break;
        }
    }
    std::ifstream load("/proc/loadavg");
    std::getline(load, line);
    std::printf("load average: %s\n", line.c_str());
}

// Every module's own parameters set again, as the chain service does when a client sets them all.
void setAllParameters(Morvex::Chain &chain)
{
    for (const auto &module : chain.getModules()) {
        const Morvex::Parameters parameters = module->getParameters();
        if (!parameters.getParams().empty()) {
            module->setParameters(parameters, 48000);
        }
    }
}

// The counters must see what they count: one of each, counted on this thread, before any run.
bool countersWork()
{
    t_counting = AllocationCounting::t_countAllocations = true;
    const unsigned long a0 = s_allocations.load(), l0 = s_locks.load();
    const unsigned n0 = AllocationCounting::t_allocations;
    void *volatile p = std::malloc(16);
    std::free(p);
    int *volatile q = new int(1);
    delete q;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    GMutex gMutex;
    g_mutex_init(&gMutex);
    g_mutex_lock(&gMutex);
    g_mutex_unlock(&gMutex);
    g_mutex_clear(&gMutex);
    GRecMutex recMutex;
    g_rec_mutex_init(&recMutex);
    g_rec_mutex_lock(&recMutex);
    g_rec_mutex_unlock(&recMutex);
    g_rec_mutex_clear(&recMutex);
    t_counting = AllocationCounting::t_countAllocations = false;
    const bool ok =
        s_allocations.load() - a0 >= 1 && AllocationCounting::t_allocations - n0 >= 1 && s_locks.load() - l0 >= 3;
    std::printf("allocation and lock counters: %s (malloc %lu, new %u, locks %lu)\n",
                ok ? "each sees its calls" : "NOT COUNTING", s_allocations.load() - a0,
                AllocationCounting::t_allocations - n0, s_locks.load() - l0);
    std::fflush(stdout);
    return ok;
}

int runChain(const std::string &config, bool busy, bool sleepBetweenBlocks)
{
    if (!countersWork()) {
        return 1;
    }
    Morvex::Chain chain(48000, config);
    Buffers capture, playback;
    connectHost(chain, capture, playback);
    printKernels(chain);
    size_t flacBytes = 0;
    auto flac = std::dynamic_pointer_cast<Morvex::FlacEncoder>(chain.findModule("flac"));
    Morvex::Tools::Connection listener;
    if (flac) {
        listener = flac->onFrameEncoded([&](Morvex::FlacEncoder::Chunk chunk) { flacBytes += chunk->size(); });
    }
    auto sounds = std::dynamic_pointer_cast<Morvex::Sounds>(chain.findModule("system-sounds"));
    std::unique_ptr<Morvex::TimeStretchingDriftCompensator> drift;
    if (busy && chain.findModule("timestretcher")) {
        drift = std::make_unique<Morvex::TimeStretchingDriftCompensator>();
        drift->initChain(chain);
        drift->start();
    }

    const std::vector<int32_t> noise = pinkNoise(10 * 48000);
    pin(0);
    std::atomic<bool> done{false};
    std::atomic<unsigned> blocksDone{0};
    std::vector<double> times;
    times.reserve(20000);
    unsigned long allocations = 0, locks = 0;
    std::thread audio([&] {
        pin(audioCore());
        size_t offset = 0;
        for (unsigned block = 0; block < 20500; ++block) {
            std::copy(noise.begin() + offset, noise.begin() + offset + 2 * c_frames, capture.m_frames.begin());
            offset = (offset + 2 * c_frames) % (noise.size() - 2 * c_frames);
            const unsigned long a0 = s_allocations.load(), l0 = s_locks.load();
            const unsigned n0 = AllocationCounting::t_allocations;
            t_counting = AllocationCounting::t_countAllocations = true;
            const double start = nowUs();
            chain.process();
            const double end = nowUs();
            t_counting = AllocationCounting::t_countAllocations = false;
            if (block >= 500) {
                times.push_back(end - start);
                allocations += s_allocations.load() - a0 + (AllocationCounting::t_allocations - n0);
                locks += s_locks.load() - l0;
            }
            blocksDone.store(block + 1);
            if (sleepBetweenBlocks) {
                // Eight times real time: the encoder's worker and the main loop keep up.
                const double wait = 21333.0 / 8 - (end - start);
                if (wait > 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(long(wait)));
                }
            } else if (flac) {
                while (flac->getPendingFrames() > 4 * c_frames) {
                }
            }
        }
        done.store(true);
    });
    // The main loop's work in the busy run is paced by the audio thread's blocks: one block is
    // 21.3 ms of audio, so parameters every 5 blocks (about 10 Hz), a sound every 94 (2 s).
    unsigned handled = 0, parameterSets = 0, soundsPlayed = 0, deltas = 0;
    int delta = 1;
    while (!done.load()) {
        g_main_context_iteration(nullptr, FALSE);
        const unsigned now = blocksDone.load();
        for (; busy && handled < now; ++handled) {
            if (drift) {
                // Alternating runs of lead and lag, so the stretcher both skips and doubles.
                drift->setFrameDelta(delta);
                delta = handled % 200 < 100 ? 3 : -3;
                ++deltas;
            }
            if (handled % 5 == 0) {
                setAllParameters(chain);
                ++parameterSets;
            }
            if (handled % 94 == 0 && sounds) {
                sounds->trigger(Morvex::SystemSound::Ok);
                ++soundsPlayed;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();
    g_main_context_iteration(nullptr, FALSE);

    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double t : times) {
        sum += t;
    }
    const double mean = sum / times.size();
    printMachine();
    std::printf("blocks %zu of %u frames at 48 kHz, %s%s\n", times.size(), c_frames,
                sleepBetweenBlocks ? "eight times real time with sleeps" : "back to back at the encoder's pace",
                busy ? ", with parameters, sounds and drift deltas" : "");
    if (busy) {
        std::printf("full parameter sets %u, sounds %u, drift deltas %u\n", parameterSets, soundsPlayed, deltas);
    }
    std::printf("mean %.2f us  p50 %.2f us  p99 %.2f us  worst %.2f us\n", mean, sorted[sorted.size() / 2],
                sorted[sorted.size() * 99 / 100], sorted.back());
    std::printf("real-time factor %.0f (goal >= 1000)\n", 21333.0 / mean);
    std::printf("allocations per block %.3f, locks per block %.3f (goal 0, 0)\n", double(allocations) / times.size(),
                double(locks) / times.size());
    std::printf("FLAC bytes delivered %zu\n", flacBytes);
    return 0;
}

struct NoiseFile {
    explicit NoiseFile(const char *path)
    {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {
        };
        if (fd < 0 || fstat(fd, &st) != 0) {
            std::perror(path);
            std::exit(1);
        }
        size = size_t(st.st_size);
        void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED) {
            std::perror("mmap");
            std::exit(1);
        }
        samples = static_cast<const int32_t *>(map);
        frames = size / 8;
    }
    ~NoiseFile() { munmap(const_cast<int32_t *>(samples), size); }
    const int32_t *samples;
    size_t size;
    size_t frames;
};

// The chain's CPU time inside process() over the whole file, in seconds.
double chainSeconds(const std::string &config, const NoiseFile &noise)
{
    Morvex::Chain chain(48000, config);
    Buffers capture, playback;
    connectHost(chain, capture, playback);
    double cpu = 0;
    std::thread audio([&] {
        pin(audioCore());
        for (size_t frame = 0; frame + c_frames <= noise.frames; frame += c_frames) {
            std::memcpy(capture.m_frames.data(), noise.samples + 2 * frame, 8 * c_frames);
            const double start = nowUs(CLOCK_THREAD_CPUTIME_ID);
            chain.process();
            cpu += nowUs(CLOCK_THREAD_CPUTIME_ID) - start;
        }
    });
    audio.join();
    return cpu / 1e6;
}

// sox's user and system CPU time for the file with the given effects, in seconds.
double soxSeconds(const char *path, const std::vector<std::string> &effects)
{
    std::vector<std::string> args = {"sox", "--single-threaded", "-t", "s32", "-r", "48000", "-c", "2", path, "-n"};
    args.insert(args.end(), effects.begin(), effects.end());
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(audioCore(), &set);
        sched_setaffinity(0, sizeof set, &set);
        execvp("sox", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sox failed\n");
        std::exit(1);
    }
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int runSox(const char *path)
{
    const NoiseFile noise(path);
    const std::string config = std::string(SONAVERA_CHAIN_BENCHMARK_DIR) + "/chain-benchmark-sox.xml";
    {
        Morvex::Chain chain(48000, config);
        printKernels(chain);
    }
    // The same designs in double that the modules convert: the equalizer's three bands (q 0.707)
    // and the four biquads; then the equalizer's gain correction, the largest boost cut.
    using Designer = Morvex::AudioFilter::BiquadCoefficients<double, tSample>;
    struct Design {
        const char *type;
        double frequency, q, gain;
    };
    const Design designs[] = {{"loshelf", 300, 0.707, 3}, {"peak", 1000, 0.707, -2}, {"hishelf", 3000, 0.707, 4},
                              {"hipass", 60, 0.7, 0},     {"peak", 250, 1, -3},      {"peak", 3000, 2, 2},
                              {"hishelf", 8000, 0, 1.5}};
    std::vector<std::string> effects;
    for (const Design &d : designs) {
        Morvex::AudioFilter::Characteristic type = Morvex::AudioFilter::Hipass;
        Designer::translateType(d.type, type);
        double c[Designer::c_numCoefficients];
        Designer::design(type, 48000, d.frequency, d.q, d.gain, c);
        effects.push_back("biquad");
        for (double v : {c[0], c[1], c[2], 1.0, c[3], c[4]}) {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", v);
            effects.push_back(text);
        }
    }
    effects.push_back("vol");
    effects.push_back("-4dB");

    std::vector<double> chainRates, soxRates, ratios;
    for (int run = 0; run < 5; ++run) {
        const double chain = chainSeconds(config, noise);
        const double withEffects = soxSeconds(path, effects);
        const double without = soxSeconds(path, {});
        const double chainRate = noise.frames / chain;
        const double soxRate = noise.frames / std::max(1e-6, withEffects - without);
        std::printf("run %d: chain %.3f s CPU (%.0f frames/s); sox %.3f s with effects, %.3f s without (%.0f "
                    "frames/s); ratio %.2f\n",
                    run + 1, chain, chainRate, withEffects, without, soxRate, chainRate / soxRate);
        std::fflush(stdout);
        chainRates.push_back(chainRate);
        soxRates.push_back(soxRate);
        ratios.push_back(chainRate / soxRate);
    }
    printMachine();
    std::printf("%zu frames; median chain %.0f frames per CPU-second, sox %.0f; chain / sox %.2f (median of "
                "the runs' ratios %.2f; goal >= 5)\n",
                noise.frames, median(chainRates), median(soxRates), median(chainRates) / median(soxRates),
                median(ratios));
    return 0;
}

// CPU time of one thread of this process, read from the kernel's scheduler statistics.
double threadSeconds(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    stat >> ns;
    return ns / 1e9;
}

std::vector<pid_t> threadIds()
{
    std::vector<pid_t> ids;
    std::unique_ptr<GDir, void (*)(GDir *)> dir(g_dir_open("/proc/self/task", 0, nullptr), g_dir_close);
    while (const char *name = g_dir_read_name(dir.get())) {
        ids.push_back(pid_t(std::atoi(name)));
    }
    return ids;
}

int runFlac(const char *path)
{
    const NoiseFile noise(path);
    std::ofstream("flac-benchmark.xml") << R"(<chain>
  <module type="input" id="in"/>
  <module type="flac-encoder" id="flac"/>
  <cable out="in" in="flac"/>
</chain>
)";
    Morvex::Chain chain(48000, "flac-benchmark.xml");
    std::remove("flac-benchmark.xml");
    Buffers capture, playback;
    connectHost(chain, capture, playback);
    auto flac = std::dynamic_pointer_cast<Morvex::FlacEncoder>(chain.findModule("flac"));
    std::atomic<size_t> bytes{0};
    const std::vector<pid_t> before = threadIds();
    Morvex::Tools::Connection listener =
        flac->onFrameEncoded([&](Morvex::FlacEncoder::Chunk chunk) { bytes += chunk->size(); });
    pid_t worker = 0;
    for (pid_t id : threadIds()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            worker = id;
        }
    }
    const double workerStart = threadSeconds(worker);
    std::atomic<bool> done{false};
    const double wallStart = nowUs();
    std::thread feeder([&] {
        pin(audioCore());
        for (size_t frame = 0; frame + c_frames <= noise.frames; frame += c_frames) {
            // The worker's pace: never more than half a second waiting for it.
            while (flac->getPendingFrames() > 24000) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            std::memcpy(capture.m_frames.data(), noise.samples + 2 * frame, 8 * c_frames);
            chain.process();
        }
        while (flac->getPendingFrames() > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        done.store(true);
    });
    while (!done.load()) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    feeder.join();
    const double wall = (nowUs() - wallStart) / 1e6;
    const double workerCpu = threadSeconds(worker) - workerStart;
    g_main_context_iteration(nullptr, FALSE);
    const double audio = noise.frames / 48000.0;
    printMachine();
    std::printf("%.0f s of audio at 24 bits: FLAC worker (thread %d) %.3f s CPU, real-time factor %.0f; "
                "wall %.3f s; %zu bytes delivered so far\n",
                audio, int(worker), workerCpu, audio / workerCpu, wall, bytes.load());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--sox") == 0) {
        return runSox(argv[2]);
    }
    if (argc > 2 && std::strcmp(argv[1], "--flac") == 0) {
        return runFlac(argv[2]);
    }
    bool busy = false, sleepBetweenBlocks = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--busy") == 0) {
            busy = true;
        } else if (std::strcmp(argv[arg], "--sleep") == 0) {
            sleepBetweenBlocks = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[arg]);
            return 2;
        }
    }
    const std::string config =
        argc > arg ? argv[arg] : std::string(SONAVERA_CHAIN_BENCHMARK_DIR) + "/chain-benchmark.xml";
    return runChain(config, busy, sleepBetweenBlocks);
}
