/*
 * Builds the procedure and topic URIs of a kind by putting a dot and a fixed suffix after its base
 * path, and reads a discoverable's string "id" without throwing.
 */
#include <sonaveradiscovery/Discoverable.h>

namespace Morvex
{
namespace Discovery
{

namespace
{

Tools::String join(const Tools::String &basePath, const char *suffix)
{
    // For example, base path "a.b" with suffix "add" gives "a.b.add".
    return basePath + "." + suffix;
}

} // namespace

namespace Function
{

Tools::String getEndpointForAddDiscoverable(const Tools::String &basePath)
{
    return join(basePath, "add");
}

Tools::String getEndpointForRemoveDiscoverable(const Tools::String &basePath)
{
    return join(basePath, "remove");
}

Tools::String getEndpointForGetDiscoverables(const Tools::String &basePath)
{
    return join(basePath, "get");
}

} // namespace Function

namespace PubSub
{

Tools::String getEndpointForDiscoverableAdded(const Tools::String &basePath)
{
    return join(basePath, "added");
}

Tools::String getEndpointForDiscoverableRemoved(const Tools::String &basePath)
{
    return join(basePath, "removed");
}

} // namespace PubSub

const json::string_t *findDiscoverableId(const json &value)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto it = value.find(Key::Id);
    // The is_string test must come before get_ptr, because get_ptr yields nullptr for a value of
    // another type. The returned pointer points into value and is usable only while value lives
    // unchanged.
    if (it == value.end() || !it->is_string()) {
        return nullptr;
    }
    return it->get_ptr<const json::string_t *>();
}

} // namespace Discovery
} // namespace Morvex
