/*
 * Implements the PID step: the error is the set point minus the measurement, the integral sums the
 * error times the 10 ms step outside the dead band, and the derivative divides the change in error
 * by that step.
 */
#include <sonaveracpp/ClosedLoopControl.h>

#include <cmath>

namespace Morvex
{

namespace
{

const float c_step = 0.01f;
const float c_deadBand = 0.01f;

} // namespace

ClosedLoopControl::ClosedLoopControl(float proportionalGain, float integralGain, float derivativeGain)
    : m_proportionalGain(proportionalGain), m_integralGain(integralGain), m_derivativeGain(derivativeGain)
{
}

void ClosedLoopControl::setPoint(float setPoint)
{
    m_setPoint = setPoint;
}

void ClosedLoopControl::setMinMax(float minimum, float maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

void ClosedLoopControl::reset()
{
    m_lastError = 0;
    m_integral = 0;
    m_output = 0;
}

void ClosedLoopControl::process(float measurement)
{
    const float error = m_setPoint - measurement;
    if (std::fabs(error) > c_deadBand) {
        m_integral += error * c_step;
    }
    // With gains 1, 0 and 0.5, set point 1, measurement 0.8 and a last error of 0.1: the error is
    // 0.2, the value is 0.2 + 0.5·0.1/0.01 = 5.2, and then it is clamped.
    const float value =
        m_integralGain * m_integral + m_proportionalGain * error + m_derivativeGain * (error - m_lastError) / c_step;
    if (value > m_maximum) {
        m_output = m_maximum;
    } else if (value < m_minimum) {
        m_output = m_minimum;
    } else {
        m_output = value;
    }
    m_lastError = error;
}

} // namespace Morvex
