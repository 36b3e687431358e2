// Stand-in media renderer for tests: a "urn:schemas-upnp-org:device:MediaRenderer:1" with the
// services AVTransport (with the product's BendAVTransportURI and evented BufferFilled),
// RenderingControl (with SetRoomVolume and SetRoomMute) and ConnectionManager. It keeps no
// transport of its own: the test drives its events and answers. Common switches and the line
// protocol are in StandInDevice.h; its own command:
//   position RELTIME DURATION     what GetPositionInfo answers from now on (default 0:00:00 0:00:00)
//   protocols SOURCE SINK         what GetProtocolInfo answers
#include "StandInDevice.h"

using StandIn::ActionDescription;
using StandIn::ServiceDescription;

namespace
{

// Returned both as RelTime and as AbsTime by GetPositionInfo, so the two always match.
std::string s_relTime = "0:00:00";
std::string s_trackDuration = "0:00:00";
// Starts empty, so GetProtocolInfo answers an empty Source until a "protocols" command sets one.
std::string s_source;
// services() also copies this into the initial SinkProtocolInfo, so a later "protocols" command
// changes GetProtocolInfo's answer but not that initial evented value.
std::string s_sink = "http-get:*:audio/mpeg:*";

// Argument specs are written "Name:type"; every AVTransport and RenderingControl action takes this
// as its first input.
const std::string c_instance = "InstanceID:ui4";

std::vector<ServiceDescription> services()
{
    // Starts with no actions, evented variables or initial values; the lines below fill them in.
    ServiceDescription transport{"AVTransport", "urn:schemas-upnp-org:service:AVTransport:1", {}, {}, {}};
    // These four actions take only the instance id and have no outputs.
    for (const char *name : {"Stop", "Pause", "Next", "Previous"})
        transport.actions.push_back({name, {c_instance}, {}});
    transport.actions.push_back({"Play", {c_instance, "Speed:string"}, {}});
    transport.actions.push_back({"SetPlayMode", {c_instance, "NewPlayMode:string"}, {}});
    // BendAVTransportURI takes the same inputs as SetAVTransportURI; answer has no branch for
    // either, so neither sets any out value.
    for (const char *name : {"SetAVTransportURI", "BendAVTransportURI"})
        transport.actions.push_back({name, {c_instance, "CurrentURI:string", "CurrentURIMetaData:string"}, {}});
    transport.actions.push_back(
        {"SetNextAVTransportURI", {c_instance, "NextURI:string", "NextURIMetaData:string"}, {}});
    transport.actions.push_back({"Seek", {c_instance, "Unit:string", "Target:string"}, {}});
    // One of only two actions here with outputs; answer fills all eight of them.
    transport.actions.push_back({"GetPositionInfo",
                                 {c_instance},
                                 {"Track:ui4", "TrackDuration:string", "TrackMetaData:string", "TrackURI:string",
                                  "RelTime:string", "AbsTime:string", "RelCount:i4", "AbsCount:i4"}});
    transport.evented = {"LastChange:string", "BufferFilled:ui4"};
    // An Event holding only an empty InstanceID 0 element, so LastChange starts with no state
    // changes.
    transport.initial["LastChange"] = "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\">"
                                      "<InstanceID val=\"0\"/></Event>";
    transport.initial["BufferFilled"] = "0";

    ServiceDescription rendering{"RenderingControl", "urn:schemas-upnp-org:service:RenderingControl:1", {}, {}, {}};
    rendering.actions.push_back({"SetVolume", {c_instance, "Channel:string", "DesiredVolume:ui4"}, {}});
    rendering.actions.push_back({"SetMute", {c_instance, "Channel:string", "DesiredMute:boolean"}, {}});
    rendering.actions.push_back({"SetRoomVolume", {c_instance, "Room:string", "DesiredVolume:ui4"}, {}});
    rendering.actions.push_back({"SetRoomMute", {c_instance, "Room:string", "DesiredMute:boolean"}, {}});
    rendering.evented = {"LastChange:string"};
    rendering.initial["LastChange"] = "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\">"
                                      "<InstanceID val=\"0\"/></Event>";

    ServiceDescription connections{"ConnectionManager", "urn:schemas-upnp-org:service:ConnectionManager:1", {}, {}, {}};
    // Takes no inputs; answer sets both outputs from s_source and s_sink as they are at call time.
    connections.actions.push_back({"GetProtocolInfo", {}, {"Source:string", "Sink:string"}});
    connections.evented = {"SourceProtocolInfo:string", "SinkProtocolInfo:string", "CurrentConnectionIDs:string"};
    connections.initial["SinkProtocolInfo"] = s_sink;
    connections.initial["CurrentConnectionIDs"] = "0";
    return {transport, rendering, connections};
}

// The service name and the inputs are ignored. Only GetPositionInfo and GetProtocolInfo get out
// values; every other action leaves the invocation untouched.
void answer(const std::string &, const std::string &action, const std::map<std::string, std::string> &,
            GUPnPServiceAction *invocation)
{
    // After "position 0:01:30 0:03:00" this answers Track 1, TrackDuration 0:03:00, RelTime and
    // AbsTime 0:01:30, empty metadata and URI, and both counts 0.
    if (action == "GetPositionInfo")
        gupnp_service_action_set(invocation, "Track", G_TYPE_UINT, 1u, "TrackDuration", G_TYPE_STRING,
                                 s_trackDuration.c_str(), "TrackMetaData", G_TYPE_STRING, "", "TrackURI", G_TYPE_STRING,
                                 "", "RelTime", G_TYPE_STRING, s_relTime.c_str(), "AbsTime", G_TYPE_STRING,
                                 s_relTime.c_str(), "RelCount", G_TYPE_INT, 0, "AbsCount", G_TYPE_INT, 0, nullptr);
    else if (action == "GetProtocolInfo")
        gupnp_service_action_set(invocation, "Source", G_TYPE_STRING, s_source.c_str(), "Sink", G_TYPE_STRING,
                                 s_sink.c_str(), nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    // services() runs once, here, so the initial SinkProtocolInfo is fixed to s_sink's value at
    // start.
    StandIn::Device device("urn:schemas-upnp-org:device:MediaRenderer:1", "Renderer stand-in", services(), answer);
    // Returns true only for "position" and "protocols"; any other command returns false.
    device.addCommand([](const std::string &command, const std::string &rest) {
        // Neither part is checked: whatever text comes through is answered as it is.
        const auto parts = StandIn::split(rest, ' ');
        if (command == "position") {
            s_relTime = parts.first;
            s_trackDuration = parts.second;
        } else if (command == "protocols") {
            s_source = parts.first;
            s_sink = parts.second;
        } else {
            return false;
        }
        return true;
    });
    return device.run(argc, argv);
}
