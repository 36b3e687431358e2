#pragma once

// An updates server (a player serving an update archive over HTTP) as the household announces
// it: the kind "updates-server" below BasePath::UpdatesServer, whose JSON form is {"id": url}.

#include <sonaveradiscovery/Discoverable.h>

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

namespace Morvex
{
namespace Discovery
{

struct UpdatesServerInfo {
    // The server's base URL.
    Tools::String url;
};

bool operator<(const UpdatesServerInfo &a, const UpdatesServerInfo &b);
bool operator==(const UpdatesServerInfo &a, const UpdatesServerInfo &b);
bool operator!=(const UpdatesServerInfo &a, const UpdatesServerInfo &b);

void to_json(nlohmann::json &value, const UpdatesServerInfo &info);
// Throws a JSON library exception when "id" is missing or not a string; info is then unchanged.
void from_json(const nlohmann::json &value, UpdatesServerInfo &info);

template <> inline const char *getDiscoverableType<UpdatesServerInfo>()
{
    return "updates-server";
}

} // namespace Discovery
} // namespace Morvex
