#pragma once

#include <sonaveradsp/Module.h>

#include <memory>

namespace Morvex
{

// Module "equalizer": a three-band tone control on one channel. "low-gain", "mid-gain" and
// "high-gain" (dB; missing or empty is 0) set a low shelf at 300 Hz, a peak at 1 kHz and a high
// shelf at 3 kHz; with "gain-correction" on, a gain lowers the signal by the largest boost and
// the chain's hidden volume manager hears of that boost, so the hardware can make up for it.
// Correction off means 0 dB and a delta of 0.
//
// Built from four child modules made by the module factory: three "biquad" and one "gain", run
// one after the other on one buffer, the equalizer's output. When the equalizer may work in
// place that buffer is its source's; otherwise the low band reads the source and writes the
// equalizer's own buffer, so a source that feeds other modules too is never changed.
class Equalizer : public Module
{
public:
    explicit Equalizer(const Tools::String &id);
    ~Equalizer() override;

    bool canProcessInPlace() const override;
    void preSetup(Chain &chain, unsigned maxFramesPerProcessCall) override;
    void postSetup(unsigned maxFramesPerProcessCall) override;
    // All three gains are read and designed before any band changes; a refused value (the
    // exceptions of Parameters::getDouble, or a ParsingException of the band's design) leaves
    // the module, its stored parameters included, as it was.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;
    void setInPortBuffer(unsigned inPort, std::shared_ptr<Module> source, unsigned sourcePort) override;
    void setOutPortBuffer(unsigned outPort, std::shared_ptr<AudioBuffer> buffer) override;
    void onModuleAddedToChain(Chain &chain) override;

    // The children, for tests.
    std::shared_ptr<Module> getLowBand() const { return m_lowBand; }
    std::shared_ptr<Module> getMidBand() const { return m_midBand; }
    std::shared_ptr<Module> getHighBand() const { return m_highBand; }
    std::shared_ptr<Module> getCorrectionGain() const { return m_correctionGain; }

private:
    // Every child writes the equalizer's output buffer.
    void routeChildrenTo(const std::shared_ptr<AudioBuffer> &buffer);

    std::shared_ptr<Module> m_lowBand;
    std::shared_ptr<Module> m_midBand;
    std::shared_ptr<Module> m_highBand;
    std::shared_ptr<Module> m_correctionGain;
    bool m_initialised = false;
    bool m_setUp = false;
    Chain *m_chain = nullptr;
};

} // namespace Morvex
