/*
 * An updates server is identified and ordered by its url alone, which is also its whole JSON form
 * under "id"; reading ignores every other key.
 */
#include <sonaveradiscovery/UpdatesServerInfo.h>

namespace Morvex
{
namespace Discovery
{

bool operator<(const UpdatesServerInfo &a, const UpdatesServerInfo &b)
{
    return a.url < b.url;
}

bool operator==(const UpdatesServerInfo &a, const UpdatesServerInfo &b)
{
    return a.url == b.url;
}

bool operator!=(const UpdatesServerInfo &a, const UpdatesServerInfo &b)
{
    return !(a == b);
}

void to_json(nlohmann::json &value, const UpdatesServerInfo &info)
{
    value = nlohmann::json{{Key::Id, info.url}};
}

void from_json(const nlohmann::json &value, UpdatesServerInfo &info)
{
    // at() or get() throws before the assignment, so a refused record leaves url as it was.
    info.url = value.at(Key::Id).get<Tools::String>();
}

} // namespace Discovery
} // namespace Morvex
