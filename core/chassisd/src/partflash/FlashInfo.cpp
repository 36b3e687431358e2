/*
 * Answers FlashInfo's questions from the running platform on each call; for chunk size and
 * timeout, the test options are checked before the platform.
 */
#include "FlashInfo.h"

#include <sonaveracpp/Hardware.h>

#include "Options.h"

namespace Morvex::HW::MCU
{

using Tools::Hardware;

uint32_t FlashInfo::getFlashImageSize() const
{
    if (Hardware::isQ240basedSoundbar() && m_component == Component::Dsp) {
        return 262144;
    }
    return 0;
}

uint32_t FlashInfo::getChunkSize() const
{
    if (Options::shouldChangeChunkSize()) {
        return Options::getTestChunkSize();
    }
    if (Hardware::isQ240basedSoundbar()) {
        // On Q240-based soundbars only the DSP has a chunk size; a 0 makes PartFlash refuse the
        // component.
        return m_component == Component::Dsp ? 256 : 0;
    }
    if (Hardware::isQ250basedSoundbar()) {
        return 2048;
    }
    return 0;
}

unsigned FlashInfo::getGlobalTimeoutInSeconds() const
{
    if (Options::shouldChangeGlobalTimeout()) {
        return Options::getTestTimeoutSeconds();
    }
    // Only Q250-based soundbars give the DSP and HDMI their own limits; everything else gets 60
    // seconds.
    if (Hardware::isQ250basedSoundbar()) {
        switch (m_component) {
        case Component::Dsp:
            return 1200;
        case Component::Hdmi:
            return 150;
        default:
            break;
        }
    }
    return 60;
}

} // namespace Morvex::HW::MCU
