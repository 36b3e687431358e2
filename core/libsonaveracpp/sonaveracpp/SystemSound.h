#pragma once

#include <sonaveracpp/EnumStrings.h>

namespace Morvex
{

// The sounds the DSP chain plays; on D-Bus a plain signed integer.
enum class SystemSound : int {
    ConnectedBt = 0,
    DisconnectedBt = 1,
    Error = 2,
    Ok = 3,
    Touch = 4,
    TouchPlayPause = 5,
    WaitForConnection = 6,
    DirectLineInPlayback = 7,
    LineInStreaming = 8,
    Welcome = 9,
};

const HW::EnumStringMap<SystemSound> &getEnumStrings(Tools::Reify<SystemSound>);

// Whether the device has the system sound with this number.
bool isValidSystemSound(int sound);

} // namespace Morvex
