/*
 * Builds LayerData contents from text ids, numbers and text parts. Each texts member is a lambda
 * that captures only ids, values or parts and looks the strings up when it is called, so the same
 * layer evaluated after Strings::set gives the new language.
 */
#include "display/LayerData.h"

namespace Morvex
{
namespace HW
{
namespace Display
{

namespace
{

// Alignment is 1 exactly when formatValueStrings puts the label in the first slot. Both test Empty
// and NavHintPreviousNext, so the two conditions must change together.
LayerData valueLayer(double value, unsigned precision, Strings::Id unit, Strings::Id label)
{
    LayerData data;
    data.texts = [value, precision, unit, label] { return formatValueStrings(value, precision, unit, label); };
    const bool labelled = label != Strings::Id::Empty && label != Strings::Id::NavHintPreviousNext;
    data.alignment = MCU::DisplayAlignment{labelled ? uint8_t(1) : uint8_t(0)};
    return data;
}

} // namespace

LayerData::LayerData(Strings::Id shortId, Strings::Id longId, Strings::Id thirdId)
    : texts([shortId, longId, thirdId] {
          return Texts{Strings::get(shortId), Strings::get(longId), Strings::get(thirdId)};
      })
{
}

LayerData::LayerData(int value, Strings::Id unit, Strings::Id label) : LayerData(valueLayer(value, 0, unit, label)) {}

LayerData::LayerData(signed char value, Strings::Id unit, Strings::Id label)
    : LayerData(valueLayer(value, 0, unit, label))
{
}

LayerData::LayerData(double value, Strings::Id unit, Strings::Id label) : LayerData(valueLayer(value, 1, unit, label))
{
}

// The text sits in the middle slot with both other slots empty, and c_oneScrollPass ends the layer
// after a single pass.
LayerData LayerData::scroll(Strings::Id id)
{
    LayerData data;
    data.texts = [id] { return Texts{Tools::String(), Strings::get(id), Tools::String()}; };
    data.duration = c_oneScrollPass;
    data.alignment = MCU::DisplayAlignment{1};
    return data;
}

LayerData LayerData::scroll(std::vector<TextPart> parts)
{
    LayerData data;
    data.texts = [parts = std::move(parts)] { return formatLongText(parts); };
    data.duration = c_oneScrollPass;
    data.alignment = MCU::DisplayAlignment{1};
    return data;
}

} // namespace Display
} // namespace HW
} // namespace Morvex
