/*
 * Stands in for hardware. ready is handed to a one-shot expiration armed in the constructor rather
 * than called from inside it. Each setter only stores its value, some through commitProperty and
 * some by writing the data model directly.
 */
#include "StubHardwareHandler.h"

#include "HardwareDataModel.h"

#include <sonaveracpp/Tracer.h>

#include <utility>

namespace Morvex
{
namespace HW
{

StubHardwareHandler::StubHardwareHandler(std::function<void()> ready)
    : HardwareHandler(std::vector<Button>()), m_ready(std::move(ready), Tools::Expiration::OneShot)
{
    m_ready.refresh();
}

StubHardwareHandler::~StubHardwareHandler() = default;

// The hidden volume delta is accepted and dropped.
PropertyStatus StubHardwareHandler::setHiddenVolumeDelta(double)
{
    return PropertyStatus::Ok;
}

bool StubHardwareHandler::migrateValuesFromOldStorage()
{
    // Nothing is migrated.
    return false;
}

void StubHardwareHandler::doSetProperty(Balance balance)
{
    // Balance, brightness, mute, power state and equalizer values go through commitProperty.
    commitProperty(balance);
}

void StubHardwareHandler::doSetProperty(ChannelConfiguration configuration)
{
    // Channel configuration, indication, sample rate, widening and volume are written straight
    // into the data model.
    getDataModel().setProperty(configuration);
}

void StubHardwareHandler::doSetProperty(Indication indication)
{
    getDataModel().setProperty(indication);
}

void StubHardwareHandler::doSetProperty(LedBrightness brightness)
{
    commitProperty(brightness);
}

void StubHardwareHandler::doSetProperty(Mute mute)
{
    commitProperty(mute);
}

void StubHardwareHandler::doSetProperty(PowerState state)
{
    commitProperty(state);
}

void StubHardwareHandler::doSetProperty(SampleRate rate)
{
    getDataModel().setProperty(rate);
}

void StubHardwareHandler::doSetProperty(StereoWidening widening)
{
    getDataModel().setProperty(widening);
}

void StubHardwareHandler::doSetProperty(ThreeBandEqualizerValues values)
{
    commitProperty(values);
}

void StubHardwareHandler::doSetProperty(Volume volume)
{
    getDataModel().setProperty(volume);
}

} // namespace HW
} // namespace Morvex
