// Cost of the tracer's two hot paths: an entry below the minimum level, and entries written into
// a log ring file. Build optimised and run by hand; nothing here runs under CTest.
#include <sonaveracpp/LogBufferWriter.h>
#include <sonaveracpp/Tracer.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Morvex::Tools;

namespace
{

// A ring file of the size of the info level, in a folder of its own.
struct ScratchRing {
    ScratchRing()
    {
        char *dir = g_dir_make_tmp("tracer-benchmark-XXXXXX", nullptr);
        m_dir = dir;
        g_free(dir);
        m_path = m_dir + "/ring";
    }
    ~ScratchRing()
    {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    std::string m_dir;
    std::string m_path;
};

const unsigned c_ringSize = 512 * 1024;

void BM_EntryBelowThreshold(benchmark::State &state)
{
    Tracer::s_minLevel = Tracer::Info;
    const String text("a text argument");
    int counter = 0;
    for (auto _ : state) {
        trace(Tracer::Debug, "Benchmark: dropped entry", text, ++counter);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EntryBelowThreshold);

void BM_RingFileWriteEntry(benchmark::State &state)
{
    ScratchRing scratch;
    LogBufferWriter writer(scratch.m_path, c_ringSize);
    LogBufferEntry entry(String("benchmark"));
    entry.add("Benchmark: a short entry 12345");
    for (auto _ : state) {
        benchmark::DoNotOptimize(writer.writeEntries(&entry, 1));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingFileWriteEntry);

// The whole road of a short log line: level test, building the entry from its arguments on the
// stack, and the write into the ring file.
void BM_TracerIntoRingFile(benchmark::State &state)
{
    ScratchRing scratch;
    LogBufferWriter writer(scratch.m_path, c_ringSize);
    Tracer::s_minLevel = Tracer::Info;
    Tracer::setExternalEntryHandler(
        [&writer](Tracer::Level, const LogBufferEntry &entry) { writer.writeEntries(&entry, 1); });
    int counter = 0;
    for (auto _ : state) {
        trace(Tracer::Info, "Benchmark: short entry", ++counter);
    }
    Tracer::clearExternalEntryHandler();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TracerIntoRingFile);

} // namespace
