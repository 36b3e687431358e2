#pragma once

// Reads the dB range of a mixer element from the driver's TLV data and hands each dB record it
// finds to the matching callback. Values in the data are signed hundredths of a dB.

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Morvex
{

class TLVReader
{
public:
    using DbScaleCallback = std::function<void(float minDb, float stepDb, unsigned mute)>;
    using MinMaxCallback = std::function<void(float minDb, float maxDb)>;

    TLVReader(DbScaleCallback dbScale, MinMaxCallback minMax);

    // Reads and decodes the element's TLV data. True also when the element has none; false when
    // it cannot be read or is malformed (callbacks may have run before).
    bool read(snd_ctl_t *handle, snd_ctl_elem_info_t *info);
    // One record: type, payload length in bytes, payload. size is the room in bytes.
    bool decode(const uint32_t *words, size_t size);

    static float convertDb(long hundredths);

    // Closes a control device together with the element view the reader opened on it. The view
    // owns the device handle once made, so it has to be closed instead of the handle; every owner
    // of a handle that controls were made on closes it here.
    static int closeDevice(snd_ctl_t *handle);
    // Element views open now (one per open device that had a TLV read).
    static size_t getElementViewCount();

    static constexpr size_t c_bufferSize = 4096;

private:
    DbScaleCallback m_dbScale;
    MinMaxCallback m_minMax;
};

} // namespace Morvex
