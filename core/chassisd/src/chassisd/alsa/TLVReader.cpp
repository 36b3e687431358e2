#include "alsa/TLVReader.h"

#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <map>

namespace Morvex
{

using Tools::trace;
using Tools::Tracer;

namespace
{

enum : uint32_t {
    TlvContainer = 0,
    TlvDbScale = 1,
    TlvDbLinear = 2,
    TlvDbRange = 3,
    TlvDbMinMax = 4,
    TlvDbMinMaxMute = 5,
};

constexpr uint32_t c_headerBytes = 2 * sizeof(uint32_t);
// A dB record carries two words.
constexpr uint32_t c_dbPayloadBytes = 2 * sizeof(uint32_t);

// One loaded element view per open device, made on the first TLV read and kept until the
// device is closed, so that reloading the sound driver does not leave a view behind each time.
// Like the controls, it is used on the main thread only.
std::map<snd_ctl_t *, snd_hctl_t *> s_views;

snd_hctl_t *getElementView(snd_ctl_t *handle)
{
    auto found = s_views.find(handle);
    if (found != s_views.end()) {
        return found->second;
    }
    snd_hctl_t *view = nullptr;
    int err = snd_hctl_open_ctl(&view, handle);
    if (err < 0) {
        trace(Tracer::Warning, "TLVReader: snd_hctl_open_ctl() failed -", snd_strerror(err));
        return nullptr;
    }
    // The view owns the handle from here on, also when loading fails (a view that failed to load
    // is not loaded again: later reads find no element in it).
    s_views[handle] = view;
    err = snd_hctl_load(view);
    if (err < 0) {
        trace(Tracer::Warning, "TLVReader: snd_hctl_load() failed -", snd_strerror(err));
        return nullptr;
    }
    return view;
}

} // namespace

TLVReader::TLVReader(DbScaleCallback dbScale, MinMaxCallback minMax)
    : m_dbScale(std::move(dbScale)), m_minMax(std::move(minMax))
{
}

bool TLVReader::read(snd_ctl_t *handle, snd_ctl_elem_info_t *info)
{
    if (!info) {
        return false;
    }
    snd_ctl_elem_id_t *id = nullptr;
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_elem_info_get_id(info, id);
    if (!snd_ctl_elem_info_is_tlv_readable(info)) {
        return true;
    }
    snd_hctl_t *view = getElementView(handle);
    if (!view) {
        return false;
    }
    snd_hctl_elem_t *element = snd_hctl_first_elem(view);
    while (element && g_strcmp0(snd_hctl_elem_get_name(element), snd_ctl_elem_id_get_name(id)) != 0) {
        element = snd_hctl_elem_next(element);
    }
    if (!element) {
        trace(Tracer::Warning, "TLVReader: hctl element not found");
        return false;
    }
    uint32_t buffer[c_bufferSize / sizeof(uint32_t)] = {};
    static_assert(sizeof(unsigned int) == sizeof(uint32_t), "TLV words are 32 bits");
    int err = snd_hctl_elem_tlv_read(element, reinterpret_cast<unsigned int *>(buffer), c_bufferSize);
    if (err < 0) {
        trace(Tracer::Warning, "TLVReader: snd_hctl_elem_tlv_read() failed -", snd_strerror(err));
        return false;
    }
    return decode(buffer, c_bufferSize);
}

bool TLVReader::decode(const uint32_t *words, size_t size)
{
    if (size < c_headerBytes) {
        return false;
    }
    const uint32_t type = words[0];
    const uint32_t length = words[1];
    if (length > size - c_headerBytes) {
        return false;
    }
    switch (type) {
    case TlvContainer: {
        const size_t n = (static_cast<size_t>(length) + 3) / 4;
        if (n <= 2) {
            return true;
        }
        // Inner records start at word 2; the room left for one's payload is (n - i) words.
        size_t i = 2;
        while (i < n) {
            const uint32_t innerLength = words[i + 1];
            if (innerLength > (n - i) * 4) {
                return false;
            }
            decode(&words[i], static_cast<size_t>(innerLength) + c_headerBytes);
            i += 2 + (static_cast<size_t>(innerLength) + 3) / 4;
        }
        return true;
    }
    case TlvDbScale:
        // A record too short for its two words is skipped rather than read past its end.
        if (length >= c_dbPayloadBytes && m_dbScale) {
            m_dbScale(convertDb(static_cast<int32_t>(words[2])), convertDb(words[3] & 0xFFFF), (words[3] >> 16) & 1);
        }
        return true;
    case TlvDbLinear:
    case TlvDbMinMax:
    case TlvDbMinMaxMute:
        if (length >= c_dbPayloadBytes && m_minMax) {
            m_minMax(convertDb(static_cast<int32_t>(words[2])), convertDb(static_cast<int32_t>(words[3])));
        }
        return true;
    case TlvDbRange:
    default:
        return true;
    }
}

float TLVReader::convertDb(long hundredths)
{
    return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

int TLVReader::closeDevice(snd_ctl_t *handle)
{
    if (!handle) {
        return 0;
    }
    snd_hctl_t *view = nullptr;
    auto found = s_views.find(handle);
    if (found != s_views.end()) {
        view = found->second;
        s_views.erase(found);
    }
    // Closing the view closes the device it was opened on.
    return view ? snd_hctl_close(view) : snd_ctl_close(handle);
}

size_t TLVReader::getElementViewCount()
{
    return s_views.size();
}

} // namespace Morvex
