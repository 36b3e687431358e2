/*
 * Presents an integer mixer element as a level in dB. The constructor asks TLVReader for the
 * element's dB range; it keeps the member defaults when the element has no TLV data, and sets the
 * defaults again when reading fails. A write parses the text to dB, maps it linearly onto a raw
 * step, puts that step into every channel, writes the element and announces it. A read maps
 * channel 0's raw step back to dB. mapValue, unmapValue and setIntegerAlsaValue are virtual, so a
 * subclass can shift the steps without changing this path.
 */
#include "alsa/IntegerAlsaControl.h"

#include "alsa/TLVReader.h"

#include <sonaveracpp/Tracer.h>

#include <cmath>
#include <cstdlib>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

IntegerAlsaControl::IntegerAlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value)
    : AlsaControl(handle, info, value)
{
    const long alsaMin = getAlsaMin();
    const long alsaMax = getAlsaMax();
    TLVReader reader(
        [this, alsaMin, alsaMax](float minDb, float stepDb, unsigned) {
            // A scale record gives only a start and a step, so the top is derived. For example,
            // -50 dB in steps of 0.5 dB over raw 0..100 gives -50 + 0.5 * 100 = 0 dB. A step of
            // zero or less gives no rising range, and the previous range stays.
            const float max = minDb + stepDb * static_cast<float>(alsaMax - alsaMin);
            if (minDb < max) {
                m_dbMin = minDb;
                m_dbMax = max;
            }
        },
        [this](float minDb, float maxDb) {
            if (maxDb > minDb) {
                m_dbMin = minDb;
                m_dbMax = maxDb;
            }
        });
    // A non-integer element passes no info, which read refuses, so it ends on the defaults. A
    // failed read also overrides anything a callback stored before the failure.
    if (!reader.read(handle, hasIntegerElement() ? info : nullptr)) {
        m_dbMin = c_defaultDbMin;
        m_dbMax = c_defaultDbMax;
    }
}

String IntegerAlsaControl::getStringValue() const
{
    return String::printString("%f", static_cast<double>(getIntegerAlsaValue()));
}

bool IntegerAlsaControl::setStringValue(const String &value)
{
    if (!getControl() || !hasIntegerElement()) {
        return false;
    }
    float db = 0;
    if (!parseDb(value, db)) {
        // Read as 0 dB this would be full volume.
        trace(Tracer::Warning, "IntegerAlsaControl: refusing", value, "for", getName(), "- not a number");
        return false;
    }
    // The comparison is with the level read back, which is already quantised to a step. At -20 dB,
    // a request for -20.1 dB differs and is written, although it maps to the same step, 215.
    if (db == getIntegerAlsaValue()) {
        return false;
    }
    setIntegerAlsaValue(db);
    return true;
}

bool IntegerAlsaControl::parseDb(const String &text, float &db)
{
    const char *start = text.c_str();
    char *end = nullptr;
    // strtof takes the leading number, so "-20dB" gives -20. "inf", "nan" and values beyond float
    // range are parsed but then refused by the finiteness check.
    const float parsed = std::strtof(start, &end);
    if (end == start || !std::isfinite(parsed)) {
        return false;
    }
    db = parsed;
    return true;
}

long IntegerAlsaControl::getAlsaMin() const
{
    return hasIntegerElement() ? snd_ctl_elem_info_get_min(getInfo()) : 0;
}

long IntegerAlsaControl::getAlsaMax() const
{
    return hasIntegerElement() ? snd_ctl_elem_info_get_max(getInfo()) : 0;
}

long IntegerAlsaControl::mapValue(float db, long alsaMin, long alsaMax, float dbMin, float dbMax)
{
    float v = db;
    if (std::isnan(v)) {
        // Only a broken shared balance gets here; the quietest step is the safe answer.
        v = dbMin;
    }
    if (dbMin > v) {
        v = dbMin;
    }
    if (v > dbMax) {
        v = dbMax;
    }
    if (!(dbMax > dbMin)) {
        return alsaMin;
    }
    // On raw 0..255 and -127.5..0 dB, -20 dB gives 255 * 107.5 / 127.5 = 215. -20.25 dB gives
    // 214.5, which rounds to 215.
    return lroundf(static_cast<float>(alsaMin) + static_cast<float>(alsaMax - alsaMin) * (v - dbMin) / (dbMax - dbMin));
}

float IntegerAlsaControl::unmapValue(long raw, long alsaMin, long alsaMax, float dbMin, float dbMax)
{
    if (alsaMax <= alsaMin) {
        // One step only: it reports the bottom of the range.
        return dbMin;
    }
    long r = raw;
    if (r < alsaMin) {
        r = alsaMin;
    }
    if (r > alsaMax) {
        r = alsaMax;
    }
    // On the same ranges, raw 215 gives -127.5 + 215 * 127.5 / 255 = -20 dB.
    return dbMin + static_cast<float>(r - alsaMin) * (dbMax - dbMin) / static_cast<float>(alsaMax - alsaMin);
}

long IntegerAlsaControl::mapValue(float db) const
{
    return mapValue(db, getAlsaMin(), getAlsaMax(), m_dbMin, m_dbMax);
}

float IntegerAlsaControl::unmapValue(long raw) const
{
    return unmapValue(raw, getAlsaMin(), getAlsaMax(), m_dbMin, m_dbMax);
}

float IntegerAlsaControl::getIntegerAlsaValue() const
{
    if (!getControl() || !hasIntegerElement()) {
        return 0;
    }
    // Only channel 0 is read, because every write puts the same step into all channels.
    return unmapValue(snd_ctl_elem_value_get_integer(getControl(), 0));
}

void IntegerAlsaControl::setIntegerAlsaValue(float db)
{
    writeRawToAllChannels(mapValue(db), "IntegerAlsaControl");
}

void IntegerAlsaControl::writeRawToAllChannels(long raw, const char *writer)
{
    if (!hasIntegerElement()) {
        return;
    }
    for (unsigned channel = 0; channel < getCount(); ++channel) {
        snd_ctl_elem_value_set_integer(getControl(), channel, raw);
    }
    writeElement(writer);
    notifyChange();
}

} // namespace Morvex
