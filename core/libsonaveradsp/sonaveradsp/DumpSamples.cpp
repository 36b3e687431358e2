/*
 * Sinks its one input port into a Dumplings recorder, which writes only while a trigger file has
 * started a recording. setParameters also passes the sample rate on, since the recording length is
 * seconds times that rate.
 */
#include <sonaveradsp/DumpSamples.h>

namespace Morvex
{

DumpSamples::DumpSamples(const Tools::String &id, const Tools::String &folder) : Module(id), m_dumplings(id, folder) {}

void DumpSamples::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    Module::setParameters(parameters, sampleRate);
    m_dumplings.setSampleRate(sampleRate);
}

unsigned DumpSamples::getNumOutPorts() const
{
    return 0;
}

unsigned DumpSamples::getNumInPorts() const
{
    return 1;
}

void DumpSamples::process()
{
    const std::shared_ptr<const AudioBuffer> in = getInPort(0);
    m_dumplings.process(in->getRawData(), in->getNumSampleFrames(), 1);
}

} // namespace Morvex
