#include <sonaveradsp/Chain.h>

#include <sonaveradsp/ChainParser.h>
#include <sonaveradsp/IllegalArgumentException.h>
#include <sonaveradsp/ModuleFactory.h>
#include <sonaveradsp/OutputStage.h>

#include <sonaveracpp/FormatString.h>
#include <sonaveracpp/ParsingException.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Morvex
{

using Tools::String;

namespace
{

const char c_badPortSpec[] = "something is wrong with the port spec - should be moduleid[portnum]: %0";

// Set on a module once it has its place in the signal-flow order.
constexpr int c_placedFlag = 1;

bool isBareModuleId(const String &port)
{
    return port.find_first_of("[]") == String::npos;
}

using SourceMap = std::map<const Module *, std::set<std::shared_ptr<Module>>>;

// Appends the module to the list after everything upstream of it that has no place yet. The
// flag is set before the sources are visited, so a loop of wires ends the walk: the module
// through which the loop is entered comes after the others of the loop. Iterative, so that a
// long chain in a configuration file cannot exhaust the stack.
void addModulesSortedBySignalFlow(const std::shared_ptr<Module> &module, const SourceMap &sources,
                                  Chain::ModuleList &sorted)
{
    if (module->getCompileFlag(c_placedFlag)) {
        return;
    }
    static const std::set<std::shared_ptr<Module>> c_noSources;
    auto sourcesOf = [&sources](const Module *m) -> const std::set<std::shared_ptr<Module>> & {
        auto found = sources.find(m);
        return found == sources.end() ? c_noSources : found->second;
    };
    struct Step {
        std::shared_ptr<Module> module;
        std::set<std::shared_ptr<Module>>::const_iterator next;
        std::set<std::shared_ptr<Module>>::const_iterator end;
    };
    std::vector<Step> stack;
    module->setCompileFlag(c_placedFlag);
    stack.push_back({module, sourcesOf(module.get()).begin(), sourcesOf(module.get()).end()});
    while (!stack.empty()) {
        Step &top = stack.back();
        if (top.next == top.end) {
            sorted.push_back(top.module);
            stack.pop_back();
            continue;
        }
        const std::shared_ptr<Module> source = *top.next++;
        if (!source->getCompileFlag(c_placedFlag)) {
            source->setCompileFlag(c_placedFlag);
            const auto &sourceSources = sourcesOf(source.get());
            stack.push_back({source, sourceSources.begin(), sourceSources.end()});
        }
    }
}

} // namespace

Chain::Chain(unsigned sampleRate) : m_sampleRate(sampleRate) {}

// Delegating, so that the destructor also runs when loading throws and modules wired into a loop
// are still let go.
Chain::Chain(unsigned sampleRate, const String &configFile) : Chain(sampleRate)
{
    load(configFile, true);
}

Chain::~Chain()
{
    disconnectModules();
}

void Chain::load(const String &configFile, bool compile)
{
    {
        ChainParser parser(*this, configFile);
        parser.applyDelayedParameters();
    }
    if (compile) {
        this->compile();
    }
}

std::shared_ptr<Module> Chain::addModule(const String &type, const String &id)
{
    std::shared_ptr<Module> module = ModuleFactory::get().createModule(type, id);
    if (!module) {
        throw ParsingException("Module type %0 not found in module factory", type);
    }
    m_modules.push_back(module);
    module->onModuleAddedToChain(*this);
    return module;
}

std::shared_ptr<Module> Chain::addStereoModule(const String &type, const String &id)
{
    if (type == "biquad") {
        return addModule("stereo-biquad", id);
    }
    if (type == "equalizer") {
        return addModule("stereo-equalizer", id);
    }
    auto wrapper = std::make_shared<StereoWrapper>(id, type);
    m_modules.push_back(wrapper);
    wrapper->onModuleAddedToChain(*this);
    return wrapper;
}

void Chain::pullWire(const String &in, const String &out)
{
    m_wires[in] = out;
}

std::shared_ptr<Module> Chain::tryFindModule(const String &id) const
{
    for (const auto &module : m_modules) {
        if (module->getID() == id) {
            return module;
        }
    }
    return nullptr;
}

std::shared_ptr<Module> Chain::findModule(const String &id) const
{
    std::shared_ptr<Module> module = tryFindModule(id);
    if (!module) {
        throw ParsingException("chain does not contain a module with ID %0!", id);
    }
    return module;
}

std::shared_ptr<Module> Chain::parseWireModule(const String &port) const
{
    const size_t bracket = port.find('[');
    std::shared_ptr<Module> module;
    if (bracket != String::npos) {
        module = tryFindModule(port.substr(0, bracket));
    }
    if (!module) {
        throw ParsingException(std::string(c_badPortSpec) + "\n", port);
    }
    return module;
}

int Chain::parseWirePort(const String &port) const
{
    const size_t bracket = port.find('[');
    if (bracket == String::npos) {
        throw ParsingException(c_badPortSpec, port);
    }
    return std::stoi(port.substr(bracket + 1));
}

bool Chain::isExclusiveOutportUser(const String &in, const String &out) const
{
    for (const auto &wire : m_wires) {
        if (wire.second == out && wire.first != in) {
            return false;
        }
    }
    return true;
}

void Chain::compile()
{
    m_compiled.store(false);
    const size_t countOfModules = m_modules.size();
    for (const auto &module : m_modules) {
        module->resetCompileFlags();
        module->preSetup(*this, c_maxNumFramesPerProcessCall);
    }
    replaceShortcutWires();
    wireModules();
    checkInputsConnected();
    reorderModulesToSignalFlow();
    for (const auto &module : m_modules) {
        module->postSetup(c_maxNumFramesPerProcessCall);
    }
    g_assert(m_modules.size() == countOfModules);
    m_compiled.store(true);
}

void Chain::replaceShortcutWires()
{
    WireMap taken;
    taken.swap(m_wires);
    for (const auto &wire : taken) {
        const String &in = wire.first;
        const String &out = wire.second;
        if (isBareModuleId(in) && isBareModuleId(out)) {
            const std::shared_ptr<Module> consumer = findModule(in);
            const std::shared_ptr<Module> producer = findModule(out);
            const unsigned ports = consumer->getNumInPorts();
            if (ports == producer->getNumOutPorts()) {
                for (unsigned i = 0; i < ports; ++i) {
                    m_wires[Tools::formatString("%0[%1]", consumer->getID(), i)] =
                        Tools::formatString("%0[%1]", producer->getID(), i);
                }
                continue;
            }
        }
        // Kept unless an expanded shortcut wire took the input already (a bare id sorts before
        // its own port specs, so the shortcut wire wins).
        m_wires.emplace(in, out);
    }
}

void Chain::wireModules()
{
    for (const auto &wire : m_wires) {
        const String &in = wire.first;
        const String &out = wire.second;
        const std::shared_ptr<Module> consumer = parseWireModule(in);
        const int inPort = parseWirePort(in);
        const std::shared_ptr<Module> producer = parseWireModule(out);
        const int outPort = parseWirePort(out);
        // Checked here and not when the port is read: the audio thread would read past the
        // producer's port table.
        if (outPort < 0 || static_cast<unsigned>(outPort) >= producer->getNumOutPorts()) {
            throw ParsingException("The wire from %0 to %1 reads output port %2, which module %3 does not have", out,
                                   in, outPort, producer->getID());
        }
        if (inPort < 0 || static_cast<unsigned>(inPort) >= consumer->getNumInPorts()) {
            throw IllegalArgumentException("inport %0 of module %1 does not exist", inPort, consumer->getID());
        }
        consumer->setInPortBuffer(static_cast<unsigned>(inPort), producer, static_cast<unsigned>(outPort));
        if (consumer->canProcessInPlace() && isExclusiveOutportUser(in, out)) {
            consumer->activeInPlaceProcessingForPort(static_cast<unsigned>(inPort));
        }
    }
}

void Chain::checkInputsConnected() const
{
    // Every module, not only those that process in place: otherwise the first process() on the
    // audio thread would be where an unconnected input is found.
    for (const auto &module : m_modules) {
        for (unsigned i = 0; i < module->getNumInPorts(); ++i) {
            module->getInPort(i); // ParsingException when nothing feeds it
        }
    }
}

void Chain::reorderModulesToSignalFlow()
{
    SourceMap sources;
    for (const auto &wire : m_wires) {
        sources[parseWireModule(wire.first).get()].insert(parseWireModule(wire.second));
    }

    ModuleList pending;
    pending.swap(m_modules);
    for (;;) {
        auto sink = std::find_if(pending.begin(), pending.end(), [](const std::shared_ptr<Module> &module) {
            return module->getNumOutPorts() == 0 && !module->getCompileFlag(c_placedFlag);
        });
        if (sink == pending.end()) {
            break;
        }
        addModulesSortedBySignalFlow(*sink, sources, m_modules);
    }

    // A module upstream of no sink would never run. The chain keeps it, so that it is let go
    // with the chain, and the configuration is refused.
    const std::shared_ptr<Module> *firstUnplaced = nullptr;
    for (const auto &module : pending) {
        if (!module->getCompileFlag(c_placedFlag)) {
            m_modules.push_back(module);
            if (!firstUnplaced) {
                firstUnplaced = &module;
            }
        }
    }
    if (firstUnplaced) {
        throw ParsingException("Module %0 feeds no module without outputs and would never run",
                               (*firstUnplaced)->getID());
    }

    for (const auto &module : m_modules) {
        module->allocateMeters();
    }
}

void Chain::process()
{
    if (!m_compiled.load(std::memory_order_acquire)) {
        return;
    }
    const bool meters = m_metersEnabled.load(std::memory_order_relaxed);
    // The list holds the modules for as long as the chain runs; a copy of each pointer would only
    // add two atomic counts per module and block.
    for (const auto &module : m_modules) {
        module->process();
        if (meters) {
            module->storeMeters();
        }
    }
}

void Chain::enableMeters(bool on)
{
    m_metersEnabled.store(on, std::memory_order_relaxed);
}

void Chain::printMeters() const
{
    m_metersEnabled.store(true, std::memory_order_relaxed);
    if (!m_compiled.load(std::memory_order_acquire)) {
        return;
    }
    const char *process = Tools::Tracer::getProcessName().c_str();
    for (const auto &module : m_modules) {
        for (unsigned i = 0; i < module->getNumOutPorts(); ++i) {
            g_print("%s %s[%d] = %f\n", process, module->getID().c_str(), static_cast<int>(i),
                    static_cast<double>(module->getStoredMeter(i)));
        }
        if (auto output = std::dynamic_pointer_cast<OutputStage>(module)) {
            if (output->isMuting()) {
                g_print("%s output is MUTED\n", process);
            }
        }
        module->resetMeters();
    }
}

void Chain::disconnectModules()
{
    for (const auto &module : m_modules) {
        module->disconnectInPorts();
        if (auto wrapper = std::dynamic_pointer_cast<StereoWrapper>(module)) {
            wrapper->getLeft()->disconnectInPorts();
            wrapper->getRight()->disconnectInPorts();
        }
    }
}

} // namespace Morvex
