// The daemon's values file as the load meets it: the first byte picks the hardware type, the rest
// is the file's text. Parsed, converted when it is not current, and loaded into a model with every
// catalogue row of that platform; then each of its members is also requested by name. Whatever
// the file holds, every property keeps its default or a value its own check accepts, every entry
// of the per-source maps ("audio-modes", "volumes") reads as a value in range or as none, and the
// document can be written again.

#include "HardwareDataModel.h"
#include "PropertyCatalogue.h"
#include "SourceEntry.h"

#include <sonaveracpp/ScopedHardwareType.h>
#include <sonaveracpp/Tracer.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

namespace
{

using namespace Morvex::HW;

// Every source's entry of the map, as the soundbar handler reads it.
void readEntries(const Json &map, int max)
{
    for (int source = 0; source <= static_cast<int>(AudioInputSource::None) + 1; ++source) {
        const SourceEntry entry = readSourceEntry(map, static_cast<AudioInputSource>(source), max);
        if (entry.state == SourceEntry::Valid && (entry.value < 0 || entry.value > max))
            std::abort();
        if (entry.state != SourceEntry::Valid && entry.value != 0)
            std::abort();
    }
}

template <typename... T> void addAll(HardwareDataModel &model, std::tuple<T...>)
{
    (PropertyCatalogue::add<T>(model, [](const T &) {}), ...);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Errors for refused values and warnings for failed steps come by the thousand.
    Morvex::Tools::Tracer::s_minLevel = Morvex::Tools::Tracer::Fatal;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Morvex::Tools::ScopedHardwareType scoped(static_cast<Platform>(data[0] % 28));
    Json document;
    try {
        document = Json::parse(reinterpret_cast<const char *>(data) + 1, reinterpret_cast<const char *>(data) + size);
    } catch (const Json::exception &) {
        return 0;
    }

    HardwareDataModel model("", std::chrono::milliseconds(10000));
    addAll(model, PropertyCatalogue::CommonRows());
    addAll(model, PropertyCatalogue::McuRows());
    addAll(model, PropertyCatalogue::SoundbarRows());
    addAll(model, PropertyCatalogue::Q240SoundbarRows());
    addAll(model, PropertyCatalogue::Q250SoundbarRows());
    const Json defaults = model.getPersistedValues();
    model.addPostLoadHandler([&model](const Json &loaded) {
        if (loaded.is_object())
            model.scheduleSaveProperty(HardwareDataModel::c_onboardedKey, loaded.value("onboarded", Json(false)));
    });
    try {
        model.loadInitialValues(document);
    } catch (const Json::exception &) {
        // An unusable version; the daemon then loads defaults.
        model.loadInitialValues(Json::object());
    }

    if (document.is_object()) {
        for (const auto &member : document.items())
            model.handleSetProperty(member.key(), member.value());
    }
    for (const auto &member : model.getPersistedValues().items()) {
        const auto *property = model.findProperty(member.key());
        if (property && !property->isValid(property->getValue()) &&
            property->getValue() != defaults.value(member.key(), Json()))
            std::abort();
    }
    const Json &persisted = model.getPersistedValues();
    for (const Json *values : {static_cast<const Json *>(&document), &persisted}) {
        if (!values->is_object())
            continue;
        readEntries(values->value(HardwareDataModel::c_audioModesKey, Json()), 3);
        readEntries(values->value(HardwareDataModel::c_volumesKey, Json()), 100);
    }
    persisted.dump(-1, ' ', false, Json::error_handler_t::replace);
    return 0;
}
