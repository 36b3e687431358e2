#include <sonaveradsp/ModuleFactory.h>
#include <sonaveradsp/StereoWrapper.h>

#include <sonaveracpp/ParsingException.h>

namespace Morvex
{

using Tools::String;

StereoWrapper::StereoWrapper(const String &id, const String &type)
    : StereoWrapper(id, type,
                    [](const String &type, const String &id) { return ModuleFactory::get().createModule(type, id); })
{
}

StereoWrapper::StereoWrapper(const String &id, const String &type, const Creator &create)
    : Module(id), m_left(create(type, id + "-left")), m_right(create(type, id + "-right"))
{
    if (!m_left || !m_right) {
        throw ParsingException("Module type %0 not found in module factory", type);
    }
    setType("stereo-wrapped " + type);
}

bool StereoWrapper::canProcessInPlace() const
{
    return m_left->canProcessInPlace() && m_right->canProcessInPlace();
}

void StereoWrapper::preSetup(Chain &chain, unsigned maxFramesPerProcessCall)
{
    if (m_left->getNumOutPorts() > 1) {
        throw ParsingException("Module type %0 has more than one output and cannot be a stereo module of %1",
                               m_left->getType(), getID());
    }
    Module::preSetup(chain, maxFramesPerProcessCall);
    m_left->preSetup(chain, maxFramesPerProcessCall);
    m_right->preSetup(chain, maxFramesPerProcessCall);
}

void StereoWrapper::postSetup(unsigned maxFramesPerProcessCall)
{
    Module::postSetup(maxFramesPerProcessCall);
    // Handed over before the instances set up too, so that they allocate no buffers of their own
    // only to drop them; an instance processing in place takes the same buffer anyway.
    passOutputBuffers();
    m_left->postSetup(maxFramesPerProcessCall);
    m_right->postSetup(maxFramesPerProcessCall);
    passOutputBuffers();
}

void StereoWrapper::passOutputBuffers()
{
    if (getNumOutPorts() > 0) {
        m_left->setOutPortBuffer(0, getOutPort(0));
        m_right->setOutPortBuffer(0, getOutPort(1));
    }
}

void StereoWrapper::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    // The instances check the values; the wrapper keeps them only once both have taken them. A
    // refused set thus leaves the stored parameters as they were, and re-applying them (as the
    // chain service does with every module's set) cannot fail again on a value long refused.
    const Parameters previous = m_left->getParameters();
    const unsigned previousRate = m_left->getSampleRate();
    m_left->setParameters(parameters, sampleRate);
    try {
        m_right->setParameters(parameters, sampleRate);
    } catch (...) {
        try {
            m_left->setParameters(previous, previousRate);
        } catch (...) {
            // The left instance keeps the new set; the right one's refusal is what the caller hears.
        }
        throw;
    }
    Module::setParameters(parameters, sampleRate);
}

unsigned StereoWrapper::getNumOutPorts() const
{
    return 2 * m_left->getNumOutPorts();
}

unsigned StereoWrapper::getNumInPorts() const
{
    return 2 * m_left->getNumInPorts();
}

void StereoWrapper::process()
{
    if (m_left->processAlongside(*m_right)) {
        return;
    }
    m_left->process();
    m_right->process();
}

void StereoWrapper::activeInPlaceProcessingForPort(unsigned port)
{
    Module::activeInPlaceProcessingForPort(port);
    if (port == 0) {
        m_left->activeInPlaceProcessingForPort(0);
    } else if (port == 1) {
        m_right->activeInPlaceProcessingForPort(0);
    }
}

void StereoWrapper::setInPortBuffer(unsigned inPort, std::shared_ptr<Module> source, unsigned sourcePort)
{
    Module::setInPortBuffer(inPort, source, sourcePort);
    const unsigned leftInputs = m_left->getNumInPorts();
    if (inPort < leftInputs) {
        m_left->setInPortBuffer(inPort, std::move(source), sourcePort);
    } else {
        m_right->setInPortBuffer(inPort - leftInputs, std::move(source), sourcePort);
    }
}

void StereoWrapper::onModuleAddedToChain(Chain &chain)
{
    m_left->onModuleAddedToChain(chain);
    m_right->onModuleAddedToChain(chain);
}

} // namespace Morvex
