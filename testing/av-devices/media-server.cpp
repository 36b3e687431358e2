// Stand-in media server for tests: a "urn:schemas-upnp-org:device:MediaServer:1" with a
// ContentDirectory service (Browse, Search, GetSearchCapabilities, the editing actions and the
// product's RenameQueue; evented SystemUpdateID and ContainerUpdateIDs). The root "0" holds one
// container "1" of music tracks "1/0", "1/1" ...; Search answers like a browse of the container's
// children. Common switches and the line protocol are in StandInDevice.h; its own switch and
// commands:
//   --children=N      tracks in container "1" (default 45)
//   children N        the container holds N tracks from now on
//   endless on|off    answers give TotalMatches 0 and always as many tracks as asked for
//   malformed on|off  Browse and Search answer with a Result that is no XML
//   claim N           Browse and Search answer NumberReturned N, whatever they return (-1: the
//                     true number again)
//   metadata ID DIDL  a BrowseMetadata of the object ID (URI-escaped: "0%2Fa%20b" is "0/a b")
//                     answers DIDL, the rest of the line, as its Result from now on
// The station-button actions keep one object id per renderer and button: AssignStationButton
// (Renderer, Button as i4, ObjectID, OptionalMetadata) stores it, GetStationButtonAssignment
// (Renderer, Button as ui4) answers it as ObjectID (empty when none was stored).
#include "StandInDevice.h"

#include <algorithm>

using StandIn::ActionDescription;
using StandIn::ServiceDescription;

namespace
{

gint s_children = 45;
bool s_endless = false;
bool s_malformed = false;
gint64 s_claim = -1;
std::map<std::string, std::string> s_metadata;                            // object id to DIDL-Lite
std::map<std::pair<std::string, std::string>, std::string> s_assignments; // (renderer, button) to object id
const char c_systemUpdateId[] = "7";

const char c_didlOpen[] = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                          "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";

std::string track(guint index)
{
    const std::string n = std::to_string(index);
    return "<item id=\"1/" + n + "\" parentID=\"1\" restricted=\"1\"><dc:title>Track " + n +
           "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
           "<res protocolInfo=\"http-get:*:audio/mpeg:*\">http://127.0.0.1/" +
           n + ".mp3</res></item>";
}

std::string container()
{
    return "<container id=\"1\" parentID=\"0\" restricted=\"1\" childCount=\"" + std::to_string(s_children) +
           "\"><dc:title>Music</dc:title><upnp:class>object.container</upnp:class></container>";
}

std::vector<ServiceDescription> services()
{
    const std::vector<std::string> page = {"Result:string", "NumberReturned:ui4", "TotalMatches:ui4", "UpdateID:ui4"};
    ServiceDescription directory{"ContentDirectory", "urn:schemas-upnp-org:service:ContentDirectory:1", {}, {}, {}};
    directory.actions.push_back({"Browse",
                                 {"ObjectID:string", "BrowseFlag:string", "Filter:string", "StartingIndex:ui4",
                                  "RequestedCount:ui4", "SortCriteria:string"},
                                 page});
    directory.actions.push_back({"Search",
                                 {"ContainerID:string", "SearchCriteria:string", "Filter:string", "StartingIndex:ui4",
                                  "RequestedCount:ui4", "SortCriteria:string"},
                                 page});
    directory.actions.push_back({"GetSearchCapabilities", {}, {"SearchCaps:string"}});
    directory.actions.push_back(
        {"CreateObject", {"ContainerID:string", "Elements:string"}, {"ObjectID:string", "Result:string"}});
    directory.actions.push_back({"DestroyObject", {"ObjectID:string"}, {}});
    directory.actions.push_back(
        {"UpdateObject", {"ObjectID:string", "CurrentTagValue:string", "NewTagValue:string"}, {}});
    directory.actions.push_back({"CreateReference", {"ContainerID:string", "ObjectID:string"}, {"NewID:string"}});
    directory.actions.push_back({"RenameQueue", {"QueueID:string", "DesiredName:string"}, {"GivenName:string"}});
    directory.actions.push_back(
        {"AssignStationButton", {"Renderer:string", "Button:i4", "ObjectID:string", "OptionalMetadata:string"}, {}});
    directory.actions.push_back({"GetStationButtonAssignment", {"Renderer:string", "Button:ui4"}, {"ObjectID:string"}});
    directory.evented = {"SystemUpdateID:ui4", "ContainerUpdateIDs:string"};
    directory.initial["SystemUpdateID"] = c_systemUpdateId;
    return {directory};
}

guint number(const std::map<std::string, std::string> &in, const char *name)
{
    const auto found = in.find(name);
    return found == in.end() ? 0 : static_cast<guint>(g_ascii_strtoull(found->second.c_str(), nullptr, 10));
}

std::string text(const std::map<std::string, std::string> &in, const char *name)
{
    const auto found = in.find(name);
    return found == in.end() ? "" : found->second;
}

void answerPage(const std::map<std::string, std::string> &in, const std::string &id, bool metadata,
                GUPnPServiceAction *invocation)
{
    std::string items;
    guint returned = 0;
    guint total = 0;
    const auto scripted = s_metadata.find(id);
    if (metadata && scripted != s_metadata.end()) {
        gupnp_service_action_set(invocation, "Result", G_TYPE_STRING, scripted->second.c_str(), "NumberReturned",
                                 G_TYPE_UINT, 1u, "TotalMatches", G_TYPE_UINT, 1u, "UpdateID", G_TYPE_UINT, 7u,
                                 nullptr);
        return;
    }
    if (metadata) {
        if (id == "1")
            items = container();
        else if (id.rfind("1/", 0) == 0)
            items = track(static_cast<guint>(g_ascii_strtoull(id.c_str() + 2, nullptr, 10)));
        returned = total = items.empty() ? 0 : 1;
    } else if (id == "0") {
        items = container();
        returned = total = 1;
    } else if (id == "1") {
        const guint start = number(in, "StartingIndex");
        const guint asked = number(in, "RequestedCount");
        const guint children = static_cast<guint>(std::max(s_children, 0));
        guint end = s_endless ? start + asked
                              : (asked == 0 ? children : std::min<guint>(children, start + std::min(asked, children)));
        for (guint i = start; i < end; ++i, ++returned)
            items += track(i);
        total = s_endless ? 0 : children;
    }
    const std::string result = s_malformed ? "no DIDL-Lite here" : c_didlOpen + items + "</DIDL-Lite>";
    if (s_claim >= 0)
        returned = static_cast<guint>(s_claim);
    gupnp_service_action_set(invocation, "Result", G_TYPE_STRING, result.c_str(), "NumberReturned", G_TYPE_UINT,
                             returned, "TotalMatches", G_TYPE_UINT, total, "UpdateID", G_TYPE_UINT, 7u, nullptr);
}

void answer(const std::string &, const std::string &action, const std::map<std::string, std::string> &in,
            GUPnPServiceAction *invocation)
{
    if (action == "Browse")
        answerPage(in, text(in, "ObjectID"), text(in, "BrowseFlag") == "BrowseMetadata", invocation);
    else if (action == "Search")
        answerPage(in, text(in, "ContainerID"), false, invocation);
    else if (action == "GetSearchCapabilities")
        gupnp_service_action_set(invocation, "SearchCaps", G_TYPE_STRING, "dc:title,upnp:class", nullptr);
    else if (action == "CreateObject")
        gupnp_service_action_set(invocation, "ObjectID", G_TYPE_STRING, "1/new", "Result", G_TYPE_STRING, "", nullptr);
    else if (action == "CreateReference")
        gupnp_service_action_set(invocation, "NewID", G_TYPE_STRING, "1/ref", nullptr);
    else if (action == "AssignStationButton")
        s_assignments[{text(in, "Renderer"), text(in, "Button")}] = text(in, "ObjectID");
    else if (action == "GetStationButtonAssignment")
        gupnp_service_action_set(invocation, "ObjectID", G_TYPE_STRING,
                                 s_assignments[{text(in, "Renderer"), text(in, "Button")}].c_str(), nullptr);
    else if (action == "RenameQueue")
        gupnp_service_action_set(invocation, "GivenName", G_TYPE_STRING, (text(in, "DesiredName") + " (2)").c_str(),
                                 nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    StandIn::Device device("urn:schemas-upnp-org:device:MediaServer:1", "Media server stand-in", services(), answer);
    const GOptionEntry entries[] = {
        {"children", 0, 0, G_OPTION_ARG_INT, &s_children, "Tracks in container 1 (default 45)", "N"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    device.addOptions(entries, nullptr);
    device.addCommand([](const std::string &command, const std::string &rest) {
        if (command == "children")
            s_children = atoi(rest.c_str());
        else if (command == "endless")
            s_endless = rest == "on";
        else if (command == "malformed")
            s_malformed = rest == "on";
        else if (command == "claim")
            s_claim = g_ascii_strtoll(rest.c_str(), nullptr, 10);
        else if (command == "metadata") {
            const auto parts = StandIn::split(rest, ' ');
            gchar *id = g_uri_unescape_string(parts.first.c_str(), nullptr);
            if (!id)
                return false;
            s_metadata[id] = parts.second;
            g_free(id);
        } else
            return false;
        return true;
    });
    return device.run(argc, argv);
}
