#pragma once

// Conversion of the values files of earlier software: no "__version", every setting a JSON
// string under a CamelCase key. Thirteen steps, each taking one old key into the new document;
// a step that fails is logged and the others still run.

#include "PropertyValue.h"

#include <sonaveracpp/String.h>

#include <functional>
#include <vector>

namespace Morvex
{
namespace HW
{

struct MigrateAction {
    Tools::String oldKey;
    std::function<void(const Json &oldValue, Json &newDocument)> convert;
};

// The thirteen steps in the order they run; built once.
const std::vector<MigrateAction> &getMigrateActions();

// The audio mode of each input source ("AudioModes"), kept only on Q240-based soundbars.
void migrateAudioModes(const Json &oldValue, Json &newDocument);
// The volume ("Volume" or "Volumes"), and on Q240-based soundbars the volume of each source.
void migrateVolumes(const Json &oldValue, Json &newDocument);

// The key of an input source in the "audio-modes" and "volumes" objects: "som", "aux", "opt",
// "arc", "hdmi", "spotify", and "" for none; std::out_of_range for any other value.
const Tools::String &getPropertyKey(AudioInputSource source);

} // namespace HW
} // namespace Morvex
