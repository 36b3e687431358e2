#pragma once

namespace Morvex
{
namespace Tools
{

// Linear mapping of an input gain in percent 0..100 onto 0..12 dB, without clamping.
class InputGainMapping
{
public:
    InputGainMapping();

    float mapPercentToDB(int percent) const;
    // Truncated toward zero.
    int mapDBToPercent(float db) const;
    float clampDBValue(float db) const;
    float getMinimumInDB() const { return m_dbMinimum; }
    float getMaximumInDB() const { return m_dbMaximum; }

private:
    float m_percentMinimum;
    float m_percentMaximum;
    float m_dbMinimum;
    float m_dbMaximum;
};

} // namespace Tools
} // namespace Morvex
