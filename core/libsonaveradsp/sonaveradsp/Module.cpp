#include <sonaveradsp/DotLabelPrivate.h>
#include <sonaveradsp/IllegalArgumentException.h>
#include <sonaveradsp/Module.h>

#include <sonaveracpp/MainLoopCallbackHelper.h>
#include <sonaveracpp/ParsingException.h>

#include <glib.h>

#include <algorithm>

namespace Morvex
{

using Tools::String;

namespace
{
const char c_notConnected[] = "Input port %0 of module %1 is not connected!\n";
} // namespace

Module::ParameterSet::~ParameterSet() = default;

Module::Module(const String &id)
    : m_id(id), m_controlThread(std::this_thread::get_id()),
      m_parameterSetCleanup([this] { deleteOldParameterSet(); }, Tools::MainLoopCallback::Idle)
{
    // The first schedule of a clean-up comes from the audio thread; the helper that serves it
    // (a thread of its own) is made here, so that the audio thread never creates it.
    Tools::MainLoopCallbackHelper::get(Tools::MainLoopCallback::Idle);
}

Module::~Module()
{
    deleteOldParameterSet();
    delete m_currentParameterSet;
    delete m_futureParameterSet.exchange(nullptr);
}

bool Module::canProcessInPlace() const
{
    return getNumInPorts() == getNumOutPorts();
}

bool Module::processAlongside(Module &)
{
    return false;
}

void Module::preSetup(Chain &, unsigned)
{
    m_outs.resize(getNumOutPorts());
    m_ins.resize(getNumInPorts());
}

void Module::postSetup(unsigned maxFramesPerProcessCall)
{
    if (canProcessInPlace()) {
        for (unsigned i = 0; i < m_outs.size(); ++i) {
            // An override claiming in place with fewer inputs than outputs gets the same error.
            if (i >= m_ins.size() || !m_ins[i].module) {
                throw ParsingException(c_notConnected, i, m_id);
            }
            if (m_ins[i].inPlace) {
                m_outs[i] = m_ins[i].module->getOutPort(m_ins[i].port);
            }
        }
    }
    for (auto &out : m_outs) {
        if (!out) {
            // One frame of reserve: a block a time stretcher lengthened passes every module
            // downstream of it without a buffer growing on the audio thread.
            out = std::make_shared<AudioBuffer>(maxFramesPerProcessCall + c_lengthenedBlockReserve,
                                                maxFramesPerProcessCall);
        }
    }
}

void Module::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    m_parameters = parameters;
    m_sampleRate.store(sampleRate, std::memory_order_relaxed);
}

void Module::activeInPlaceProcessingForPort(unsigned inPort)
{
    g_return_if_fail(inPort < m_ins.size());
    m_ins[inPort].inPlace = true;
}

void Module::setInPortBuffer(unsigned inPort, std::shared_ptr<Module> source, unsigned sourcePort)
{
    if (inPort >= m_ins.size()) {
        throw IllegalArgumentException("inport %0 of module %1 does not exist", inPort, m_id);
    }
    // Checked here, at setup, so that the audio thread never reads past a producer's ports.
    if (!source || sourcePort >= source->getNumOutPorts()) {
        throw IllegalArgumentException("outport %0 of module %1 does not exist", sourcePort,
                                       source ? source->getID() : String());
    }
    m_ins[inPort] = InPortSpec{std::move(source), sourcePort, false};
}

void Module::setOutPortBuffer(unsigned outPort, std::shared_ptr<AudioBuffer> buffer)
{
    g_return_if_fail(outPort < m_outs.size());
    m_outs[outPort] = std::move(buffer);
}

const Parameters &Module::getParameters() const
{
    return m_parameters;
}

void Module::onModuleAddedToChain(Chain &) {}

void Module::disconnectInPorts()
{
    for (auto &in : m_ins) {
        in = InPortSpec{};
    }
}

String Module::getDotSafeID() const
{
    String id = m_id;
    id.replaceNonAlphanumericChars('_');
    return id;
}

void Module::describe(std::stringstream &out) const
{
    out << getDotSafeID() << " [label=\"" << escapeForDotLabel(m_type) << " '" << escapeForDotLabel(m_id) << "'\\l"
        << getParameters().describe() << "\"]";
}

std::shared_ptr<AudioBuffer> Module::getOutPort(unsigned outPort)
{
    g_return_val_if_fail(outPort < m_outs.size(), nullptr);
    return m_outs[outPort];
}

std::shared_ptr<const AudioBuffer> Module::getOutPortBuffer(unsigned outPort) const
{
    g_return_val_if_fail(outPort < m_outs.size(), nullptr);
    return m_outs[outPort];
}

std::shared_ptr<const AudioBuffer> Module::getInPort(unsigned inPort) const
{
    g_return_val_if_fail(inPort < m_ins.size(), nullptr);
    const InPortSpec &source = m_ins[inPort];
    if (!source.module) {
        throw ParsingException(c_notConnected, inPort, m_id);
    }
    return source.module->getOutPortBuffer(source.port);
}

AudioBuffer *Module::getOutBuffer(unsigned outPort)
{
    g_return_val_if_fail(outPort < m_outs.size(), nullptr);
    return m_outs[outPort].get();
}

const AudioBuffer *Module::getInBuffer(unsigned inPort) const
{
    g_return_val_if_fail(inPort < m_ins.size(), nullptr);
    const InPortSpec &source = m_ins[inPort];
    if (!source.module) {
        throw ParsingException(c_notConnected, inPort, m_id);
    }
    return source.module->getOutBuffer(source.port);
}

void Module::setParameter(const String &key, const String &value)
{
    Parameters parameters = getParameters(); // a module may report other parameters than it stores
    parameters.set(key, value);
    setParameters(parameters, getSampleRate());
}

bool Module::isOnControlThread() const
{
    return std::this_thread::get_id() == m_controlThread;
}

void Module::setFutureParameterSet(volatile ParameterSet *set)
{
    // One publisher: the audio thread only ever takes a set out of the slot, so the exchange
    // below fails at most once (when the audio thread adopts the set it expected) and a newer
    // set is never dropped.
    g_assert(isOnControlThread());
    ParameterSet *published = const_cast<ParameterSet *>(set);
    ParameterSet *expected = m_futureParameterSet.load();
    while (!m_futureParameterSet.compare_exchange_strong(expected, published)) {
        g_thread_yield();
    }
    // Never adopted: nobody else holds it.
    delete expected;
}

Module::ParameterSet *Module::getCurrentParameterSet()
{
    ParameterSet *future = m_futureParameterSet.load();
    if (!future) {
        return m_currentParameterSet;
    }
    if (!m_futureParameterSet.compare_exchange_strong(future, nullptr)) {
        // Replaced meanwhile; the newer set is adopted with the next block.
        return m_currentParameterSet;
    }
    if (ParameterSet *retired = m_currentParameterSet) {
        ParameterSet *head = m_oldParameterSet.load();
        do {
            retired->m_nextRetired = head;
        } while (!m_oldParameterSet.compare_exchange_weak(head, retired));
        m_parameterSetCleanup.schedule();
    }
    m_currentParameterSet = future;
    return future;
}

void Module::deleteOldParameterSet()
{
    ParameterSet *set = m_oldParameterSet.exchange(nullptr);
    while (set) {
        ParameterSet *next = set->m_nextRetired;
        delete set;
        set = next;
    }
}

void Module::setCompileFlag(int position)
{
    m_compileFlags.set(static_cast<size_t>(position));
}

void Module::resetCompileFlag(int position)
{
    m_compileFlags.reset(static_cast<size_t>(position));
}

void Module::resetCompileFlags()
{
    m_compileFlags.reset();
}

bool Module::getCompileFlag(int position) const
{
    return m_compileFlags.test(static_cast<size_t>(position));
}

void Module::allocateMeters()
{
    m_meters = std::vector<std::atomic<float>>(getNumOutPorts());
    resetMeters();
}

void Module::storeMeters()
{
    const size_t count = std::min(m_meters.size(), m_outs.size());
    for (size_t i = 0; i < count; ++i) {
        const float level = m_outs[i] ? m_outs[i]->getMaxLevel() : 0.0f;
        if (level > m_meters[i].load(std::memory_order_relaxed)) {
            m_meters[i].store(level, std::memory_order_relaxed);
        }
    }
}

void Module::resetMeters()
{
    for (auto &meter : m_meters) {
        meter.store(0.0f, std::memory_order_relaxed);
    }
}

float Module::getStoredMeter(unsigned outPort) const
{
    g_return_val_if_fail(outPort < m_meters.size(), 0.0f);
    return m_meters[outPort].load(std::memory_order_relaxed);
}

} // namespace Morvex
