// The old ALSA values file as the migration reads it: any text, parsed as JSON and loaded into
// a set of mock controls (some not persisted), and the value texts the controls convert.

#include "alsa/AlsaControls.h"
#include "alsa/BooleanAlsaControl.h"
#include "alsa/IntegerAlsaControl.h"

#include <sonaveracpp/Tracer.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Warnings for unusable entries are expected by the thousand.
    Morvex::Tools::Tracer::s_minLevel = Morvex::Tools::Tracer::Error;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    static Morvex::AlsaControls controls("default", true);
    static bool made = false;
    if (!made) {
        for (const char *element : {"Master Playback Volume", "Master Playback Switch", "Master Playback Balance"}) {
            controls.provideControl(element, "");
        }
        controls.provideControl("Soft Ramp Switch", "")->setShouldPersist(false);
        made = true;
    }
    try {
        controls.loadControls(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception &) {
    }

    float db = 0;
    if (Morvex::IntegerAlsaControl::parseDb(text, db) && !std::isfinite(db)) {
        std::abort();
    }
    Morvex::IntegerAlsaControl::mapValue(db, 0, 255, -127.5f, 0);
    Morvex::BooleanAlsaControl flag(nullptr, nullptr, nullptr);
    flag.stringToBool(text);
    return 0;
}
