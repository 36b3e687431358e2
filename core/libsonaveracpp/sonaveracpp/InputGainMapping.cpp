/*
 * Converts an input gain between a 0..100 percent scale and a 0..12 dB scale by straight linear
 * interpolation in both directions. Clamping to the dB range is a separate call.
 */
#include <sonaveracpp/InputGainMapping.h>

#include <algorithm>

namespace Morvex
{
namespace Tools
{

InputGainMapping::InputGainMapping() : m_percentMinimum(0), m_percentMaximum(100), m_dbMinimum(0.0f), m_dbMaximum(12.0f)
{
}

float InputGainMapping::mapPercentToDB(int percent) const
{
    // The percent bounds are floats, so this is not integer division. For example, percent 50
    // gives 0 + 50 / 100 * 12 = 6 dB.
    return m_dbMinimum + (static_cast<float>(percent) - m_percentMinimum) / (m_percentMaximum - m_percentMinimum) *
                             (m_dbMaximum - m_dbMinimum);
}

int InputGainMapping::mapDBToPercent(float db) const
{
    // For example, 7 dB gives 0 + 7 / 12 * 100 ≈ 58.3, which the cast truncates to 58; so a
    // percent-to-dB-to-percent round trip can come back one lower.
    return static_cast<int>(m_percentMinimum +
                            (db - m_dbMinimum) / (m_dbMaximum - m_dbMinimum) * (m_percentMaximum - m_percentMinimum));
}

float InputGainMapping::clampDBValue(float db) const
{
    return std::clamp(db, m_dbMinimum, m_dbMaximum);
}

} // namespace Tools
} // namespace Morvex
