/*
 * Maps each system sound to its name for the enum-string lookup, and tells which sound numbers the
 * current hardware model supports: all ten on the Q250, four on the Q240, none elsewhere.
 */
#include <sonaveracpp/SystemSound.h>

#include <sonaveracpp/Hardware.h>

namespace Morvex
{

const HW::EnumStringMap<SystemSound> &getEnumStrings(Tools::Reify<SystemSound>)
{
    static const HW::EnumStringMap<SystemSound> s_strings{
        {SystemSound::ConnectedBt, "ConnectedBt"},
        {SystemSound::DisconnectedBt, "DisconnectedBt"},
        {SystemSound::Error, "Error"},
        {SystemSound::Ok, "Ok"},
        {SystemSound::Touch, "Touch"},
        {SystemSound::TouchPlayPause, "TouchPlayPause"},
        {SystemSound::WaitForConnection, "WaitForConnection"},
        {SystemSound::DirectLineInPlayback, "DirectLineInPlayback"},
        {SystemSound::LineInStreaming, "LineInStreaming"},
        {SystemSound::Welcome, "Welcome"},
    };
    return s_strings;
}

bool isValidSystemSound(int sound)
{
    // Range check over the contiguous values 0 (ConnectedBt) to 9 (Welcome).
    if (Tools::Hardware::isQ250())
        return sound >= static_cast<int>(SystemSound::ConnectedBt) && sound <= static_cast<int>(SystemSound::Welcome);
    // Only Error, Ok, Touch and Welcome; any other number, including ones outside the enum, is
    // false.
    if (Tools::Hardware::isQ240()) {
        switch (static_cast<SystemSound>(sound)) {
        case SystemSound::Error:
        case SystemSound::Ok:
        case SystemSound::Touch:
        case SystemSound::Welcome:
            return true;
        default:
            return false;
        }
    }
    // Any other hardware has no system sounds.
    return false;
}

} // namespace Morvex
