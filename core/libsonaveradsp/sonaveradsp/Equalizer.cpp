#include <sonaveradsp/Equalizer.h>

#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ModuleFactory.h>

#include <glib.h>

namespace Morvex
{

using Tools::String;

namespace
{

struct Band {
    const char *key; // the equalizer's parameter, also the child's id
    const char *type;
    const char *frequency;
};

const Band c_bands[] = {
    {"low-gain", "loshelf", "300"},
    {"mid-gain", "peak", "1000"},
    {"high-gain", "hishelf", "3000"},
};
constexpr int c_numBands = 3;

Parameters bandParameters(const Band &band, const String &gain)
{
    return Parameters{{"type", band.type}, {"frequency", band.frequency}, {"q", "0.707"}, {"gain", gain}};
}

// As "%f" writes it, whatever the locale.
String formatDecibels(double value)
{
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    return g_ascii_formatd(text, sizeof text, "%f", value);
}

std::shared_ptr<Module> createChild(const char *type, const char *id)
{
    std::shared_ptr<Module> child = ModuleFactory::get().createModule(type, id);
    g_assert(child);
    return child;
}

} // namespace

Equalizer::Equalizer(const String &id)
    : Module(id), m_lowBand(createChild("biquad", c_bands[0].key)), m_midBand(createChild("biquad", c_bands[1].key)),
      m_highBand(createChild("biquad", c_bands[2].key)), m_correctionGain(createChild("gain", "gain-correction"))
{
}

Equalizer::~Equalizer() = default;

bool Equalizer::canProcessInPlace() const
{
    return true;
}

void Equalizer::preSetup(Chain &chain, unsigned maxFramesPerProcessCall)
{
    Module::preSetup(chain, maxFramesPerProcessCall);
    m_chain = &chain;
    for (const auto &child : {m_lowBand, m_midBand, m_highBand, m_correctionGain}) {
        child->preSetup(chain, maxFramesPerProcessCall);
    }
}

void Equalizer::setInPortBuffer(unsigned inPort, std::shared_ptr<Module> source, unsigned sourcePort)
{
    Module::setInPortBuffer(inPort, source, sourcePort); // refuses any port but 0
    m_lowBand->setInPortBuffer(0, std::move(source), sourcePort);
    m_midBand->setInPortBuffer(0, m_lowBand, 0);
    m_highBand->setInPortBuffer(0, m_midBand, 0);
    m_correctionGain->setInPortBuffer(0, m_highBand, 0);
    for (const auto &child : {m_lowBand, m_midBand, m_highBand, m_correctionGain}) {
        child->activeInPlaceProcessingForPort(0);
    }
}

void Equalizer::postSetup(unsigned maxFramesPerProcessCall)
{
    Module::postSetup(maxFramesPerProcessCall);
    for (const auto &child : {m_lowBand, m_midBand, m_highBand, m_correctionGain}) {
        child->postSetup(maxFramesPerProcessCall);
    }
    m_setUp = true;
    routeChildrenTo(getOutPort(0));
}

void Equalizer::setOutPortBuffer(unsigned outPort, std::shared_ptr<AudioBuffer> buffer)
{
    g_return_if_fail(outPort == 0);
    Module::setOutPortBuffer(outPort, buffer);
    // Before postSetup the children have no buffers to replace yet; postSetup routes them.
    if (m_setUp) {
        routeChildrenTo(buffer);
    }
}

void Equalizer::routeChildrenTo(const std::shared_ptr<AudioBuffer> &buffer)
{
    // The children's in-place marks gave each of them the source's buffer. That is right only
    // when the equalizer's output is that buffer: a source whose output also feeds other modules
    // must not be changed. So the low band reads the source and writes the equalizer's output,
    // and the others filter that in place; with in-place processing nothing changes.
    for (const auto &child : {m_lowBand, m_midBand, m_highBand, m_correctionGain}) {
        child->setOutPortBuffer(0, buffer);
    }
}

void Equalizer::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    const std::shared_ptr<Module> bands[c_numBands] = {m_lowBand, m_midBand, m_highBand};
    String gains[c_numBands];
    for (int i = 0; i < c_numBands; ++i) {
        gains[i] = parameters.getString(c_bands[i].key);
        // Designed as the band will design it, so that no band changes unless all three can.
        Parameters trial = m_initialised ? bands[i]->getParameters() : bandParameters(c_bands[i], "0");
        trial.set("gain", gains[i]);
        const BiQuad::ParameterSet check(trial, m_initialised ? bands[i]->getSampleRate() : sampleRate);
        static_cast<void>(check);
    }

    Module::setParameters(parameters, sampleRate);
    if (!m_initialised) {
        for (int i = 0; i < c_numBands; ++i) {
            bands[i]->setParameters(bandParameters(c_bands[i], "0"), sampleRate);
        }
        m_correctionGain->setParameters(Parameters{{"gain", "0"}}, sampleRate);
        m_initialised = true;
    }
    for (int i = 0; i < c_numBands; ++i) {
        bands[i]->setParameter("gain", gains[i]);
    }

    double correction = 0.0;
    double delta = 0.0;
    if (parameters.getBool("gain-correction")) {
        const double low = m_lowBand->getParameters().getDouble("gain");
        const double mid = m_midBand->getParameters().getDouble("gain");
        const double high = m_highBand->getParameters().getDouble("gain");
        double largest = mid > low ? mid : low;
        if (high > largest) {
            largest = high;
        }
        // Cuts need no correction (written "-0.000000", as ever).
        correction = largest >= 0.0 ? -largest : -0.0;
        delta = largest >= 0.0 ? largest : 0.0;
    }
    m_correctionGain->setParameters(Parameters{{"gain", formatDecibels(correction)}}, sampleRate);
    if (m_chain) {
        m_chain->getHiddenVolumeManager()->setHiddenVolumeDelta(delta);
    }
}

unsigned Equalizer::getNumOutPorts() const
{
    return 1;
}

unsigned Equalizer::getNumInPorts() const
{
    return 1;
}

void Equalizer::process()
{
    m_lowBand->process();
    m_midBand->process();
    m_highBand->process();
    m_correctionGain->process();
}

void Equalizer::onModuleAddedToChain(Chain &chain)
{
    Module::onModuleAddedToChain(chain);
    // Known from here, not only from preSetup: the parameters of the configuration file come
    // before the chain is compiled, and their correction must reach the hardware too.
    m_chain = &chain;
    for (const auto &child : {m_lowBand, m_midBand, m_highBand, m_correctionGain}) {
        child->onModuleAddedToChain(chain);
    }
}

} // namespace Morvex
