#pragma once

#include "alsa/AlsaControl.h"

namespace Morvex
{

// An integer element handled in dB: the text is the level printed with "%f" (-20.000000). The
// element's raw steps map linearly onto the dB range its TLV data gives, or onto -127.5..0 dB.
class IntegerAlsaControl : public AlsaControl
{
public:
    IntegerAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);

    Tools::String getStringValue() const override;
    // A text that does not begin with a finite number is refused (false, nothing written).
    bool setStringValue(const Tools::String &value) override;

    long getAlsaMin() const;
    long getAlsaMax() const;
    long getAlsaRange() const { return getAlsaMax() - getAlsaMin(); }
    float getDbMin() const { return m_dbMin; }
    float getDbMax() const { return m_dbMax; }
    float getDbRange() const { return m_dbMax - m_dbMin; }

    // dB to raw step and back, in single precision; halves round away from zero.
    static long mapValue(float db, long alsaMin, long alsaMax, float dbMin, float dbMax);
    static float unmapValue(long raw, long alsaMin, long alsaMax, float dbMin, float dbMax);

    virtual long mapValue(float db) const;
    virtual float unmapValue(long raw) const;
    virtual void setIntegerAlsaValue(float db);
    virtual float getIntegerAlsaValue() const;
    float getValue() const { return getIntegerAlsaValue(); }

    // The leading number of the text (as strtof reads it); false when there is none or it is not
    // finite.
    static bool parseDb(const Tools::String &text, float &db);

    static constexpr float c_defaultDbMin = -127.5f;
    static constexpr float c_defaultDbMax = 0.0f;

protected:
    // Sets the same raw step into every channel, writes and announces.
    void writeRawToAllChannels(long raw, const char *writer);
    bool hasIntegerElement() const { return hasElementOfType(SND_CTL_ELEM_TYPE_INTEGER); }

private:
    float m_dbMin = c_defaultDbMin;
    float m_dbMax = c_defaultDbMax;
};

} // namespace Morvex
