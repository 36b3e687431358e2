#pragma once

// What the audio-resource lock needs of the daemon around it: getting the system ready for a new
// owner, following where the resource is going, and whether standby is on its way.

#include <sonaveracpp/ConsumerIncludes.h>
#include <sonaveracpp/HardwareEnums.h>

#include <functional>

namespace Morvex
{

class AbstractPowerStateHandler
{
public:
    virtual ~AbstractPowerStateHandler() = default;

    // Make ready for the new owner (record it in the household preferences) and call done when
    // ready, possibly at once. A newer call may supersede this one; its done then never runs.
    virtual void prepareForConsumerChange(HW::Resource::Consumer consumer, std::function<void()> done) = 0;
    // Where the resource is going: released (the abandon delay ran out), requesting (a grant
    // follows), owning (kept, or waiting for the device to wake up), abandoning (given up later).
    virtual void prepareForState(ResourceRequest::State state) = 0;
    // The device is going to or staying in standby.
    virtual bool isStandbyPending() const = 0;
};

} // namespace Morvex
