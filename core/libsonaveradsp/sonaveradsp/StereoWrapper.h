#pragma once

#include <sonaveradsp/Module.h>

#include <functional>
#include <memory>

namespace Morvex
{

// Two instances of a one-channel module type, left and right, as one module of the chain with
// twice the ports: inputs 0..n-1 are the left instance's, n..2n-1 the right's; output 0 is the
// left's output 0, output 1 the right's. Both instances get the wrapper's parameters and run in
// each block, left first, or both in one pass where the type can (Module::processAlongside). The
// instances are not in the chain's module list.
class StereoWrapper : public Module
{
public:
    using Creator = std::function<std::unique_ptr<Module>(const Tools::String &type, const Tools::String &id)>;

    // Creates id + "-left" and id + "-right" of the type through the module factory; type name
    // "stereo-wrapped " + type. ParsingException when the type is not registered.
    StereoWrapper(const Tools::String &id, const Tools::String &type);
    // The same with another source of the instances.
    StereoWrapper(const Tools::String &id, const Tools::String &type, const Creator &create);

    std::shared_ptr<Module> getLeft() const { return m_left; }
    std::shared_ptr<Module> getRight() const { return m_right; }

    bool canProcessInPlace() const override;
    // ParsingException for a wrapped type with more than one output: only output 0 of each
    // instance could be read.
    void preSetup(Chain &chain, unsigned maxFramesPerProcessCall) override;
    void postSetup(unsigned maxFramesPerProcessCall) override;
    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    void process() override;
    void activeInPlaceProcessingForPort(unsigned port) override;
    void setInPortBuffer(unsigned inPort, std::shared_ptr<Module> source, unsigned sourcePort) override;
    void onModuleAddedToChain(Chain &chain) override;

private:
    void passOutputBuffers();

    std::shared_ptr<Module> m_left;
    std::shared_ptr<Module> m_right;
};

} // namespace Morvex
