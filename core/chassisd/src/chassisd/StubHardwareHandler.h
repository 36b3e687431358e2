#pragma once

// A device handler without hardware: every request is committed at once, as if the hardware had
// taken it, and the handler reports ready on the next idle turn of the main loop. It stands in
// while no handler of the platform's own kind is built.

#include "HardwareHandler.h"

#include <sonaveracpp/Expiration.h>

#include <functional>

namespace Morvex
{
namespace HW
{

class StubHardwareHandler : public HardwareHandler
{
public:
    explicit StubHardwareHandler(std::function<void()> ready);
    ~StubHardwareHandler() override;

    PropertyStatus setHiddenVolumeDelta(double dB) override;

protected:
    bool migrateValuesFromOldStorage() override;
    void doSetProperty(Balance balance) override;
    void doSetProperty(ChannelConfiguration configuration) override;
    void doSetProperty(Indication indication) override;
    void doSetProperty(LedBrightness brightness) override;
    void doSetProperty(Mute mute) override;
    void doSetProperty(PowerState state) override;
    void doSetProperty(SampleRate rate) override;
    void doSetProperty(StereoWidening widening) override;
    void doSetProperty(ThreeBandEqualizerValues values) override;
    void doSetProperty(Volume volume) override;

private:
    Tools::Expiration m_ready;
};

} // namespace HW
} // namespace Morvex
