#pragma once

#include <sonaveracpp/FixedPoint.h>

namespace Morvex
{

// A PID controller in Q11.20 fixed point with a step of 0.01 s, a dead band of 0.05 around the
// set point for the integral, and output limits. It computes on the raw values in saturating
// 64-bit arithmetic, so that a large error drives the output into its limit instead of wrapping
// around to the other sign; the integral is held within the output limits for the same reason.
class FixedPointClosedLoopControl
{
public:
    using Value = FixedPoint<11, 20, true>;

    FixedPointClosedLoopControl(float kp, float ki, float kd);

    // The values' integer part must lie below 2048.
    void setPoint(float value);
    void setMinMax(float min, float max);

    // The input is held to +-2047 before it becomes a Q11.20 value.
    void process(float value);
    void process(int value);
    void processValue(const Value &value);
    // Integral, last error and output return to 0.
    void reset();

    Value getOutput() const { return m_output; }
    Value getIntegral() const { return m_integral; }

private:
    Value m_setPoint;
    Value m_lastError;
    Value m_integral;
    Value m_output;
    Value m_kp;
    Value m_ki;
    Value m_kd;
    Value m_min;
    Value m_max;
};

} // namespace Morvex
