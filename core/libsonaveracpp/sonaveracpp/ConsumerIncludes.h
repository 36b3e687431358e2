#pragma once

// The vocabulary of the audio-resource arbitration shared by the playback programs' consumer
// services and the hardware daemon's consumer clients.

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/String.h>

#include <cstdint>

namespace Morvex
{

// What a consumer publishes as its ResourceRequestState: on the bus the pair (state, delay).
struct ResourceRequest {
    enum State : uint32_t {
        Released = 0,   // neither holds nor wants the resource
        Requesting = 1, // wants the resource
        Owning = 2,     // holds the resource and keeps it
        Abandoning = 3, // holds the resource and gives it up after delay seconds
    };

    State state = Released;
    // Seconds; meaningful with Abandoning, 0 otherwise.
    uint32_t delay = 0;

    // "released", "requesting", "owning", "abandoning"; anything else is a programming error and
    // gives "(unknown state)".
    static const Tools::String &getStateString(State state);
};

bool operator==(const ResourceRequest &a, const ResourceRequest &b);
bool operator!=(const ResourceRequest &a, const ResourceRequest &b);

// How the hardware daemon's arbitration talks to one consumer, whatever carries the calls.
class ResourceConsumer
{
public:
    virtual ~ResourceConsumer() = default;
    // The consumer must give the resource back.
    virtual void revokeResources() = 0;
    // The consumer's request is refused.
    virtual void denyResources() = 0;
    // The consumer now owns the resource.
    virtual void grantResources() = 0;
    // The owner of the resource changed to owner.
    virtual void consumerChanged(HW::Resource::Consumer owner) = 0;
};

namespace HW
{

// The bus name and object path of a consumer's object: "com.sonavera.consumer." and
// "/com/sonavera/consumer/" followed by the consumer's string form. std::out_of_range for a
// consumer without one.
Tools::String getConsumerBusName(Resource::Consumer consumer);
Tools::String getConsumerObjectPath(Resource::Consumer consumer);

} // namespace HW
} // namespace Morvex
