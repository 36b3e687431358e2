#pragma once

// A menu item that follows which wireless speakers (subwoofer, rear left, rear right) are
// connected. The settings menu's controller forwards every "external-speakers" value to the items
// that carry the speaker-aware id, whether they are current or not.
//
// Main loop only.

#include "menu/Item.h"

#include <sonaveracpp/ExternalSpeakers.h>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class ExternalSpeakerDependentItem : public Item
{
public:
    virtual void onExternalSpeakersChanged(ExternalSpeakers speakers) = 0;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
