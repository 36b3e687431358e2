#include <sonaveradsp/Meter.h>

namespace Morvex
{

Meter::Meter(const Tools::String &id) : Module(id) {}

unsigned Meter::getNumInPorts() const
{
    return 1;
}

unsigned Meter::getNumOutPorts() const
{
    return 0;
}

void Meter::process()
{
    const AudioBuffer *const in = getInBuffer(0);
    if (!in) {
        return;
    }
    const float level = in->getMaxLevel();
    // A loop, so that a reset by the host between the load and the store is not overwritten by
    // an older, higher peak.
    float peak = m_peak.load();
    while (level > peak && !m_peak.compare_exchange_weak(peak, level)) {
    }
}

float Meter::exchange(const float &value)
{
    return m_peak.exchange(value);
}

} // namespace Morvex
