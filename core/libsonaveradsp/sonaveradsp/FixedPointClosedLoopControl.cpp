/*
 * Runs one PID step per process() call on raw Q11.20 values. The input is clamped to ±2047 and
 * converted, and its error against the set point drives three terms. The integral grows only
 * outside the dead band and is held within the output limits. The derivative is the change in
 * error over the fixed step. The weighted terms are summed with saturation and then clamped to the
 * limits. The integral, last error and output carry over between calls until reset() zeroes them.
 */
#include <sonaveradsp/FixedPointClosedLoopControl.h>

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Morvex
{

namespace
{

constexpr int c_fractionBits = 20;
// 0.01 s, the controller's step.
constexpr int64_t c_dt = 10485;
// 0.05: errors within it leave the integral alone.
constexpr int64_t c_deadBand = 52428;
// The largest input magnitude that fits the Q11.20 range.
constexpr float c_maxInput = 2047.0f;

int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        // Overflow is only possible when both operands share a sign, so the sign of b alone
        // chooses which limit to return.
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

// The Q11.20 product of two raw values, shifted arithmetically; saturated where it would not fit.
int64_t multiply(int64_t a, int64_t b)
{
    int64_t product;
    if (__builtin_mul_overflow(a, b, &product)) {
        // Operands of differing sign give a negative true product, so the result saturates to the
        // most negative value after the same shift. In Q11.20, 1.0 is 1048576, and
        // multiply(1048576, 1048576) = 2^40 >> 20 = 1048576, i.e. 1.0 × 1.0.
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() >> c_fractionBits
                                  : std::numeric_limits<int64_t>::max() >> c_fractionBits;
    }
    return product >> c_fractionBits;
}

int32_t clampToRaw(int64_t value, int64_t min = std::numeric_limits<int32_t>::min(),
                   int64_t max = std::numeric_limits<int32_t>::max())
{
    return static_cast<int32_t>(std::max(min, std::min(max, value)));
}

FixedPointClosedLoopControl::Value fromFloatChecked(float value)
{
    g_assert(value < 2048.0f); // v < pow(2, pre_comma)
    return FixedPointClosedLoopControl::Value::fromFloat(value);
}

} // namespace

FixedPointClosedLoopControl::FixedPointClosedLoopControl(float kp, float ki, float kd)
    : m_kp(Value::fromFloat(kp)), m_ki(Value::fromFloat(ki)), m_kd(Value::fromFloat(kd))
{
}

void FixedPointClosedLoopControl::setPoint(float value)
{
    m_setPoint = fromFloatChecked(value);
}

void FixedPointClosedLoopControl::setMinMax(float min, float max)
{
    m_min = fromFloatChecked(min);
    m_max = fromFloatChecked(max);
}

void FixedPointClosedLoopControl::process(float value)
{
    // NaN counts as 0.
    const float held = value == value ? std::max(-c_maxInput, std::min(c_maxInput, value)) : 0.0f;
    processValue(Value::fromFloat(held));
}

void FixedPointClosedLoopControl::process(int value)
{
    process(static_cast<float>(std::max(-2047, std::min(2047, value))));
}

void FixedPointClosedLoopControl::processValue(const Value &value)
{
    const int64_t min = m_min.getRaw();
    const int64_t max = m_max.getRaw();
    // The difference of two int32 raw values can leave int32. For example, set point 2000 against
    // input -2047 is 4047, which does not fit, so the error is clamped to the int32 range.
    const int64_t error = clampToRaw(static_cast<int64_t>(m_setPoint.getRaw()) - value.getRaw());
    int64_t integral = m_integral.getRaw();
    if (error > c_deadBand || error < -c_deadBand) {
        // error × dt in Q11.20: an error of 1.0 (1048576) adds 1048576 × 10485 >> 20 = 10485, i.e.
        // 0.01 per step.
        integral = saturatingAdd(integral, multiply(error, c_dt));
        // Holding the integral inside the output limits keeps it from winding up beyond what the
        // output could ever show.
        integral = std::max(min, std::min(max, integral));
    }
    const int64_t change = error - m_lastError.getRaw();
    // Shifting the change up before dividing keeps 20 fraction bits in the quotient. A change of
    // 10485 (0.01) gives 10485 × 1048576 / 10485 = 1048576, a slope of 1.0 per second.
    const int64_t derivative = change * (int64_t(1) << c_fractionBits) / c_dt;
    int64_t out = multiply(m_kp.getRaw(), error);
    out = saturatingAdd(out, multiply(m_ki.getRaw(), integral));
    out = saturatingAdd(out, multiply(m_kd.getRaw(), derivative));
    if (out > max) {
        out = max;
    } else if (out < min) {
        out = min;
    }
    m_integral = Value::fromRaw(clampToRaw(integral));
    m_output = Value::fromRaw(clampToRaw(out));
    // error already lies within int32 after clampToRaw, so this cast keeps its value.
    m_lastError = Value::fromRaw(static_cast<int32_t>(error));
}

void FixedPointClosedLoopControl::reset()
{
    m_integral = Value();
    m_lastError = Value();
    m_output = Value();
}

} // namespace Morvex
