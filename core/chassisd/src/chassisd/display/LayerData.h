#pragma once

// What a producer of display content puts on a layer of the display controller: the texts (a
// callable, evaluated whenever the layer is considered for rendering, so that a redraw picks up
// a language change), how long the layer stays, how long it is held back, the alignment and
// effect codes for the microcontroller, and what runs when the layer ends by itself.
//
// Callers build one from text ids or a number, change the fields they need, and hand it to
// Controller::setLayer, which copies it.

#include "display/Strings.h"

#include <microlink/ProtocolDefinitions.h>

#include <chrono>
#include <functional>
#include <limits>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Display
{

struct LayerData {
    using TextsFunction = std::function<Texts()>;

    // Durations: forever, or one pass of a scrolling text (the layer ends at the first update
    // notification for it). Any other value is, for content that does not scroll, the time from
    // the render that shows it; for a scrolling text, the total time of its passes.
    static constexpr std::chrono::milliseconds c_forever = std::chrono::milliseconds::max();
    static constexpr std::chrono::milliseconds c_oneScrollPass = std::chrono::milliseconds::min();

    // No texts (setLayer ignores such content), forever, no delay, codes 0, no onExpired.
    LayerData() = default;
    // The three ids' texts, looked up at each evaluation.
    LayerData(Strings::Id shortId, Strings::Id longId, Strings::Id thirdId);
    // formatValueStrings of the value (no decimals for the integers, one for double), aligned 1
    // when a label leads the value.
    LayerData(int value, Strings::Id unit, Strings::Id label);
    LayerData(signed char value, Strings::Id unit, Strings::Id label);
    LayerData(double value, Strings::Id unit, Strings::Id label);

    // A scrolling text shown for one pass, aligned 1.
    static LayerData scroll(Strings::Id id);
    static LayerData scroll(std::vector<TextPart> parts);

    TextsFunction texts;
    std::chrono::milliseconds duration = c_forever;
    // 0: the layer may be shown at once; otherwise it is shown once the delay has passed since
    // it was armed (see Controller::update).
    std::chrono::milliseconds delay{0};
    MCU::DisplayAlignment alignment{0};
    MCU::DisplayUpdateEffect effect{0};
    std::function<void()> onExpired;
};

} // namespace Display
} // namespace HW
} // namespace Morvex
