#pragma once

#include <sonaveradsp/Dumplings.h>
#include <sonaveradsp/Module.h>

namespace Morvex
{

// Module "dump-samples": a debugging sink that records its input to a raw file in /tmp when a
// trigger file asks for it (see Dumplings).
class DumpSamples : public Module
{
public:
    explicit DumpSamples(const Tools::String &id, const Tools::String &folder = "/tmp/");

    void setParameters(const Parameters &parameters, unsigned sampleRate) override;
    unsigned getNumOutPorts() const override;
    unsigned getNumInPorts() const override;
    bool canProcessInPlace() const override { return false; }
    void process() override;

    Dumplings &getDumplings() { return m_dumplings; }

private:
    Dumplings m_dumplings;
};

} // namespace Morvex
