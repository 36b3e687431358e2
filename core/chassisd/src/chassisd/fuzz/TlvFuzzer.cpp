// The TLV decoder on arbitrary driver data: records and containers nested at will, lengths that
// lie. The words are copied into a buffer of exactly the input's whole words, so any read past
// the data is seen by the address sanitizer.

#include "alsa/TLVReader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t words = size / sizeof(uint32_t);
    std::vector<uint32_t> buffer(words);
    if (words > 0) {
        std::memcpy(buffer.data(), data, words * sizeof(uint32_t));
    }
    float min = 0;
    float max = 0;
    Morvex::TLVReader reader([&](float minDb, float stepDb, unsigned) { min = minDb, max = minDb + stepDb; },
                             [&](float minDb, float maxDb) { min = minDb, max = maxDb; });
    reader.decode(buffer.data(), words * sizeof(uint32_t));
    if (!std::isfinite(min) || !std::isfinite(max)) {
        std::abort();
    }
    return 0;
}
