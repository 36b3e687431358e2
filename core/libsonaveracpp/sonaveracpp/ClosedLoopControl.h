#pragma once

// A floating-point PID controller run at a fixed step of 10 ms, with a dead band of 0.01 around the
// set point for the integral and the output clamped to a range.

namespace Morvex
{

class ClosedLoopControl
{
public:
    ClosedLoopControl(float proportionalGain, float integralGain, float derivativeGain);

    void setPoint(float setPoint);
    // Until a range is given the output is clamped to 0.
    void setMinMax(float minimum, float maximum);
    // Forgets the history (last error, integral, output); gains, set point and range stay.
    void reset();
    // One control step; getOutput() then holds its result.
    void process(float measurement);
    float getOutput() const { return m_output; }

private:
    float m_setPoint = 0;
    float m_lastError = 0;
    float m_integral = 0;
    float m_output = 0;
    float m_proportionalGain;
    float m_integralGain;
    float m_derivativeGain;
    float m_minimum = 0;
    float m_maximum = 0;
};

} // namespace Morvex
