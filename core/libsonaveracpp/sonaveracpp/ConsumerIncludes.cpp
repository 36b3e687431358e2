/*
 * Implements the shared arbitration vocabulary: state names for logs, equality of published
 * requests, and the bus name and object path derived from a consumer's string form.
 */
#include <sonaveracpp/ConsumerIncludes.h>

#include <glib.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{

namespace
{

// Ordered like the State values 0 to 3, so a state indexes its own name directly.
const Tools::String c_stateStrings[] = {"released", "requesting", "owning", "abandoning"};
const Tools::String c_unknownState = "(unknown state)";

} // namespace

const Tools::String &ResourceRequest::getStateString(State state)
{
    // State is unsigned, so the upper bound alone keeps the index in range. For example, a value
    // of 5 received from the bus falls through to the placeholder.
    if (state <= Abandoning) {
        return c_stateStrings[state];
    }
    // Logs a critical message under the "Sonaveracpp" domain and returns "(unknown state)".
    g_return_val_if_reached(c_unknownState);
}

bool operator==(const ResourceRequest &a, const ResourceRequest &b)
{
    return a.state == b.state && a.delay == b.delay;
}

bool operator!=(const ResourceRequest &a, const ResourceRequest &b)
{
    return !(a == b);
}

namespace HW
{

Tools::String getConsumerBusName(Resource::Consumer consumer)
{
    // getStringFromValue throws std::out_of_range for a consumer without a string form, so no name
    // is built for it.
    return "com.sonavera.consumer." + getStringFromValue(consumer);
}

Tools::String getConsumerObjectPath(Resource::Consumer consumer)
{
    return "/com/sonavera/consumer/" + getStringFromValue(consumer);
}

} // namespace HW
} // namespace Morvex
