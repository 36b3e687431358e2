#pragma once

// The audio delay for lip sync, 0..100 ms: 5 ms per plus or minus, 10 ms per repeat while the key
// is held. Nothing is known yet: 0.

#include "display/Controller.h"
#include "menu/ValueItem.h"

#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class LipSyncItem : public ValueItem
{
public:
    LipSyncItem(Display::Controller &controller, Display::InterfaceAdapter &adapter);

    void update() override;
    bool changeValue(int8_t delta, bool repeat) override;

private:
    int getDelay() const;

    Display::Controller &m_controller;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
