// Arbitrary bytes as a chain configuration, with every registered module type available: parsed
// (one step below the constructor, which ends the process for content that is not well-formed),
// every module given its parameters, compiled, then two metered blocks run through host buffers
// and the graph text built. Configuration errors are expected; a crash, a sanitizer report, a
// GLib warning or an exception out of a block is a finding.

#include "DspTestSupport.h"

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ChainParser.h>
#include <sonaveradsp/ChainPrinter.h>
#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/OutputStage.h>

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>

using Morvex::Chain;
using Morvex::ChainParser;

namespace
{

void abortOnLog(const gchar *, GLogLevelFlags level, const gchar *, gpointer)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Configuration errors write their text to standard error when they are made.
    std::cerr.setstate(std::ios_base::badbit);
    g_setenv("SONAVERA_LOG_LEVEL", "warning", TRUE);
    g_log_set_handler("SonaveraDSP", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), abortOnLog,
                      nullptr);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    g_set_print_handler([](const gchar *) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Chain chain(48000);
    try {
        ChainParser parser(chain);
        if (!parser.parse(reinterpret_cast<const char *>(data), size, nullptr)) {
            return 0;
        }
        parser.applyDelayedParameters();
    } catch (const std::exception &) {
        return 0;
    }
    try {
        chain.compile();
    } catch (const std::exception &) {
        return 0;
    }

    unsigned channels = 0;
    Chain::forModule<Morvex::OutputStage>(chain.getModules(), [&](std::shared_ptr<Morvex::OutputStage> stage) {
        channels = std::max(channels, stage->getNumInPorts());
    });
    const unsigned frames = 64;
    DspTestSupport::Host capture(2, frames);
    DspTestSupport::Host playback(channels, frames);
    for (unsigned i = 0; i < frames; ++i) {
        capture.channel(0).samples()[i] = Morvex::tSample::fromRaw(static_cast<int32_t>(i * 2654435761u));
        capture.channel(1).samples()[i] = Morvex::tSample::fromRaw(-static_cast<int32_t>(i << 20));
    }
    Chain::forModule<Morvex::InputStage>(chain.getModules(),
                                         [&](std::shared_ptr<Morvex::InputStage> stage) { stage->setInput(&capture); });
    Chain::forModule<Morvex::OutputStage>(chain.getModules(), [&](std::shared_ptr<Morvex::OutputStage> stage) {
        stage->setOutput(&playback);
        stage->setMute(false);
    });
    chain.enableMeters(true);
    chain.process();
    chain.process();
    chain.printMeters();
    Morvex::ChainPrinter::getGraph(chain);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return 0;
}
