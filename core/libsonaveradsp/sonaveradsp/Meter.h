#pragma once

#include <sonaveradsp/Module.h>

#include <atomic>

namespace Morvex
{

// Module "meter": keeps the highest level its input reached since the host last read it.
class Meter : public Module
{
public:
    explicit Meter(const Tools::String &id);

    unsigned getNumInPorts() const override;
    unsigned getNumOutPorts() const override;
    void process() override;

    // Stores value as the new peak and returns the previous one, atomically; the host reads and
    // clears the meter with exchange(0.0f), from any thread.
    float exchange(const float &value);

private:
    // Full-scale units: 1.0 is a sample of magnitude 1.0.
    std::atomic<float> m_peak{0.0f};
};

} // namespace Morvex
