#pragma once

#include <sonaveradsp/HiddenVolumeManager.h>
#include <sonaveradsp/Module.h>
#include <sonaveradsp/StereoWrapper.h>

#include <sonaveracpp/String.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>

namespace Morvex
{

// One DSP graph: the modules a configuration file names, the wires between their ports and the
// order in which they run. The host builds and compiles it on its control thread, then calls
// process() once per block from its audio thread.
//
// A port reference is "moduleid[portnum]", compared as text. A wire whose two sides are bare module
// ids (a shortcut wire) connects port i of the producer to port i of the consumer for every i.
class Chain
{
public:
    using ModuleList = std::list<std::shared_ptr<Module>>;
    // Input port reference -> output port reference: every input has at most one source.
    using WireMap = std::map<Tools::String, Tools::String>;

    static constexpr unsigned c_maxNumFramesPerProcessCall = 1280;

    explicit Chain(unsigned sampleRate);
    // Loads and compiles the file. A configuration error reaches the caller; a file that cannot
    // be read or parsed ends the process.
    Chain(unsigned sampleRate, const Tools::String &configFile);
    virtual ~Chain();
    Chain(const Chain &) = delete;
    Chain &operator=(const Chain &) = delete;

    // Adds the file's modules and wires, then gives every module its parameters.
    void load(const Tools::String &configFile, bool compile);

    // ParsingException for a type the module factory does not know.
    std::shared_ptr<Module> addModule(const Tools::String &type, const Tools::String &id);
    // "biquad" and "equalizer" have two-channel types of their own; any other type is wrapped as
    // a left and a right instance.
    std::shared_ptr<Module> addStereoModule(const Tools::String &type, const Tools::String &id);
    // A later wire into the same input port replaces the earlier one.
    void pullWire(const Tools::String &in, const Tools::String &out);

    std::shared_ptr<Module> tryFindModule(const Tools::String &id) const;
    // ParsingException when no module has the id.
    std::shared_ptr<Module> findModule(const Tools::String &id) const;
    // The module of a port reference; ParsingException for a port without "[" or naming no module.
    std::shared_ptr<Module> parseWireModule(const Tools::String &port) const;
    // The port number of a port reference, as std::stoi reads what follows the "[" (its exceptions
    // pass through); ParsingException for a port without "[".
    int parseWirePort(const Tools::String &port) const;
    // True when every wire from out goes into in.
    bool isExclusiveOutportUser(const Tools::String &in, const Tools::String &out) const;

    // Calls back with every module of the container that is a T, looking into stereo wrappers
    // (left, then right); with T = Module the wrappers themselves are passed.
    template <typename T, typename Container>
    static void forModule(const Container &modules, const std::function<void(std::shared_ptr<T>)> &callback)
    {
        for (const std::shared_ptr<Module> &module : modules) {
            if (auto found = std::dynamic_pointer_cast<T>(module)) {
                callback(found);
            } else if (auto wrapper = std::dynamic_pointer_cast<StereoWrapper>(module)) {
                if (auto left = std::dynamic_pointer_cast<T>(wrapper->getLeft())) {
                    callback(left);
                }
                if (auto right = std::dynamic_pointer_cast<T>(wrapper->getRight())) {
                    callback(right);
                }
            }
        }
    }

    // Sizes and connects the ports, sorts the modules into signal-flow order and gives every
    // output its buffer. Configuration errors (ParsingException, IllegalArgumentException, the
    // exceptions of std::stoi) leave the chain unusable.
    void compile();
    // One block, on the audio thread: no lock, no allocation.
    void process();

    unsigned getMaxNumFramesPerProcessCall() const { return c_maxNumFramesPerProcessCall; }
    unsigned getSampleRate() const { return m_sampleRate; }
    HiddenVolumeManager *getHiddenVolumeManager() { return &m_hiddenVolumeManager; }
    // In file order until compiled, then in the order process() runs them.
    const ModuleList &getModules() const { return m_modules; }
    const WireMap &getWires() const { return m_wires; }

    // Any thread.
    void enableMeters(bool on);
    // Prints every output's peak since the last call and resets it; switches metering on.
    // Before the chain is compiled there are no meters and nothing is printed.
    void printMeters() const;

private:
    void replaceShortcutWires();
    void wireModules();
    void checkInputsConnected() const;
    void reorderModulesToSignalFlow();
    // Breaks the references modules hold to their sources, which form cycles when wires do.
    void disconnectModules();

    HiddenVolumeManager m_hiddenVolumeManager;
    unsigned m_sampleRate;
    ModuleList m_modules;
    WireMap m_wires;
    mutable std::atomic<bool> m_metersEnabled{false};
    std::atomic<bool> m_compiled{false};
};

} // namespace Morvex
