// The whole chain's speed: blocks of 1024 frames of pink-ish noise at 48 kHz through the chain in
// chain-benchmark.xml (equalizer, four biquads, output, meter, a FLAC encoder with one listener),
// on an audio thread pinned to one core while the main loop runs elsewhere. Prints mean, p50, p99
// and worst time per block, the real-time factor, and the allocations and mutex locks counted
// inside Chain::process(). Run by hand under testing/with-private-bus; never by CTest.

#include <sonaveradsp/AlsaAudioBuffersWrapperBase.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/FlacEncoder.h>
#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/OutputStage.h>

#include <glib.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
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
#include "../tests/AllocationCounting.h"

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

class Channel final : public Morvex::AlsaChannelBuffer
{
public:
    Channel(tSample *frames, unsigned channel) : m_frames(frames), m_channel(channel) { m_numFrames = c_frames; }
    void setSample(unsigned frame, const tSample &sample) override { m_frames[2 * frame + m_channel] = sample; }
    tSample getSample(unsigned frame) const override { return m_frames[2 * frame + m_channel]; }
    void readSamples(tSample *destination) const override
    {
        for (unsigned i = 0; i < c_frames; ++i) {
            destination[i] = m_frames[2 * i + m_channel];
        }
    }
    void writeSamples(const tSample *source, unsigned count) override
    {
        for (unsigned i = 0; i < count; ++i) {
            m_frames[2 * i + m_channel] = source[i];
        }
    }
    static constexpr unsigned c_frames = 1024;

private:
    tSample *m_frames;
    unsigned m_channel;
};

class Buffers : public Morvex::AlsaAudioBuffersWrapperBase
{
public:
    Buffers() : m_frames(2 * Channel::c_frames), m_channels{Channel(m_frames.data(), 0), Channel(m_frames.data(), 1)} {}
    Morvex::AlsaChannelBuffer &getChannel(unsigned channel) override { return m_channels[channel]; }
    std::vector<tSample> m_frames;
    Channel m_channels[2];
};

double nowUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

void pin(unsigned core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string config = argc > 1 ? argv[1] : SONAVERA_CHAIN_BENCHMARK_CONFIG;
    Morvex::Chain chain(48000, config);
    Buffers capture, playback;
    Morvex::Chain::forModule<Morvex::InputStage>(chain.getModules(),
                                                 [&](std::shared_ptr<Morvex::InputStage> s) { s->setInput(&capture); });
    Morvex::Chain::forModule<Morvex::OutputStage>(chain.getModules(), [&](std::shared_ptr<Morvex::OutputStage> s) {
        s->setOutput(&playback);
        s->setMute(false);
    });
    size_t flacBytes = 0;
    auto flac = std::dynamic_pointer_cast<Morvex::FlacEncoder>(chain.findModule("flac"));
    Morvex::Tools::Connection listener;
    if (flac) {
        listener = flac->onFrameEncoded([&](Morvex::FlacEncoder::Chunk chunk) { flacBytes += chunk->size(); });
    }

    // Pink-ish noise: white noise through a one-pole low-pass, at about -12 dBFS.
    std::mt19937 random(1);
    std::normal_distribution<float> white(0.0f, 0.25f);
    std::vector<tSample> noise(2 * 48000);
    float state = 0;
    for (auto &s : noise) {
        state = 0.98f * state + 0.2f * white(random);
        s = tSample::fromFloat(std::max(-0.9f, std::min(0.9f, state)));
    }

    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    pin(0);
    std::atomic<bool> done{false};
    std::vector<double> times;
    times.reserve(20000);
    unsigned long allocations = 0, locks = 0;
    std::thread audio([&] {
        pin(cores - 1);
        size_t offset = 0;
        for (unsigned block = 0; block < 20500; ++block) {
            std::copy(noise.begin() + offset, noise.begin() + offset + 2 * Channel::c_frames, capture.m_frames.begin());
            offset = (offset + 2 * Channel::c_frames) % (noise.size() - 2 * Channel::c_frames);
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
            // Roughly real time for the encoder's worker: the block's duration less what it took.
            const double wait = 21333.0 / 8 - (end - start);
            if (wait > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(long(wait)));
            }
        }
        done.store(true);
    });
    while (!done.load()) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
    std::printf("blocks %zu of 1024 frames at 48 kHz\n", times.size());
    std::printf("mean %.2f us  p50 %.2f us  p99 %.2f us  worst %.2f us\n", mean, sorted[sorted.size() / 2],
                sorted[sorted.size() * 99 / 100], sorted.back());
    std::printf("real-time factor %.0f (goal >= 1000)\n", 21333.0 / mean);
    std::printf("allocations per block %.3f, locks per block %.3f (goal 0, 0)\n", double(allocations) / times.size(),
                double(locks) / times.size());
    std::printf("FLAC bytes delivered %zu\n", flacBytes);
    return 0;
}
