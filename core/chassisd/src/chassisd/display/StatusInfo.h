#pragma once

// The one-line summary of the device's state that the settings menu's info page scrolls across
// the display: mute or volume, input source, digital audio format, Dolby Pro Logic II when on,
// the three equaliser gains, Spatiora, sound mode and the software version. The line is made of
// text parts, so LayerData::scroll puts it into words of the selected display language each
// time it is drawn.
//
// Main loop only; keeps no state.

#include "display/InterfaceAdapter.h"
#include "display/Strings.h"

#include <vector>

namespace Morvex
{
namespace HW
{
namespace Display
{

// Reads each property once through the adapter. A value that is missing (null) or of another JSON
// type takes its own fallback and the line goes on: not muted, volume 0, source Sonavera, format
// Unknown, no Pro Logic II part, gains 0, Spatiora Off, sound mode Pure.
std::vector<TextPart> createStatusInfo(const InterfaceAdapter &adapter);

} // namespace Display
} // namespace HW
} // namespace Morvex
