// The media server's answers as the station-button resolver reads them: the input's first line is
// the object id, the rest the DIDL-Lite document of a BrowseMetadata, both handed to getUri() of a
// resolver on a media server described offline (UDN uuid:5, service id
// urn:upnp-org:serviceId:ContentDirectory).
//
// Oracle: the result is empty; or an http, https or spotify-preset URI; or exactly the dlna-play
// URI of the server with the escaped object id, whose escaped parts decode back to the UDN, the
// service id and the object id. At most one log line per document (a rejected one).

#include <sonaveraupnp/StationButtonResolver.h>

#include <sonaveracpp/Tracer.h>

#include <sonavera/tools/tools_upnp_context.h>

#include <libgupnp/gupnp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using Morvex::Tools::CPointer;
using Morvex::Tools::SharedPointer;
using Morvex::Tools::String;
using Morvex::Tools::Tracer;
using Morvex::Upnp::StationButtonResolver;

namespace
{

const char *const c_udn = "uuid:5";
const char *const c_serviceId = "urn:upnp-org:serviceId:ContentDirectory";

const char c_description[] =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
    "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
    "<friendlyName>Server</friendlyName><UDN>uuid:5</UDN><serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><SCPDURL>/cd.xml</SCPDURL>"
    "<controlURL>/cd/control</controlURL><eventSubURL>/cd/event</eventSubURL></service></serviceList>"
    "</device></root>";

void require(bool condition, const char *what, const std::string &detail)
{
    if (!condition) {
        std::fprintf(stderr, "StationButtonUriFuzzer: %s: %s\n", what, detail.c_str());
        std::abort();
    }
}

// A media server's device proxy made from its description, fetching nothing. GUPnP makes its
// service proxies on a context: one on lo, which sends nothing (the target runs inside
// testing/sandbox --net all the same).
CPointer<DlnaDeviceProxy> offlineMediaServer()
{
    GUPnPContext *context = tools_upnp_context_new("lo", nullptr);
    require(context != nullptr, "no UPnP context on lo", "");
    xmlDoc *xml = xmlReadMemory(c_description, sizeof c_description - 1, nullptr, nullptr, 0);
    GUPnPXMLDoc *doc = gupnp_xml_doc_new(xml);
    xmlNode *device = nullptr;
    for (xmlNode *node = xmlDocGetRootElement(xml)->children; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST "device")) {
            device = node;
        }
    }
    GUri *base = g_uri_parse("http://127.0.0.1:1/", G_URI_FLAGS_NONE, nullptr);
    auto *proxy =
        GUPNP_DEVICE_PROXY(g_object_new(GUPNP_TYPE_DEVICE_PROXY, "context", context, "resource-factory",
                                        gupnp_resource_factory_get_default(), "location", "http://127.0.0.1:1/d.xml",
                                        "udn", c_udn, "url-base", base, "document", doc, "element", device, nullptr));
    g_uri_unref(base);
    g_object_unref(doc);
    CPointer<DlnaDeviceProxy> server(dlna_device_proxy_new(proxy));
    g_object_unref(proxy);
    g_object_unref(context);
    return server;
}

// Kept for the whole run.
StationButtonResolver &resolver()
{
    static auto &s_resolver = *new SharedPointer<StationButtonResolver>(
        SharedPointer<StationButtonResolver>::fromBorrowed(new StationButtonResolver(
            offlineMediaServer(), "renderer",
            Morvex::Tools::ButtonEvent(TRANSPORT_BUTTONS_STATION_1, TRANSPORT_BUTTON_EVENT_SHORTPRESS))));
    return *s_resolver;
}

int s_logLines = 0;

bool decodesTo(const std::string &escaped, const std::string &original)
{
    GBytes *bytes = g_uri_unescape_bytes(escaped.c_str(), static_cast<gssize>(escaped.size()), nullptr, nullptr);
    if (!bytes) {
        return false;
    }
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    const bool same = std::string(data ? data : "", size) == original;
    g_bytes_unref(bytes);
    return same;
}

// "KEY=VALUE" at the start of text, up to the next "&" or the end; the rest after it.
bool take(std::string &text, const std::string &key, std::string &value)
{
    if (text.compare(0, key.size() + 1, key + "=") != 0) {
        return false;
    }
    const size_t end = text.find('&');
    value = text.substr(key.size() + 1, end == std::string::npos ? std::string::npos : end - key.size() - 1);
    text = end == std::string::npos ? std::string() : text.substr(end + 1);
    return true;
}

void checkPlayUri(const std::string &uri, const std::string &objectId)
{
    const bool single = uri.rfind("dlna-playsingle://", 0) == 0;
    std::string rest = uri.substr(uri.find("://") + 3);
    const size_t question = rest.find('?');
    require(question != std::string::npos, "no query", uri);
    require(decodesTo(rest.substr(0, question), c_udn), "UDN does not decode back", uri);
    rest = rest.substr(question + 1);
    std::string sid, oid, fii, md;
    require(take(rest, "sid", sid) && decodesTo(sid, c_serviceId), "service id does not decode back", uri);
    require(take(rest, single ? "iid" : "cid", oid) && decodesTo(oid, objectId), "object id does not decode back", uri);
    if (!single) {
        require(take(rest, "fii", fii) && fii == "0" && take(rest, "md", md) && md == "0", "container query", uri);
    }
    require(rest.empty(), "trailing query", uri);
    require(oid == String(objectId).getURIEscaped(), "object id not escaped as a URI component", uri);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // GUPnP-AV's own complaints about odd documents are not ours to count.
    g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
    Tracer::setExternalEntryHandler([](Tracer::Level, const Morvex::Tools::LogBufferEntry &) { ++s_logLines; });
    Tracer::s_minLevel = Tracer::Info;
    resolver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    // The object id reaches the resolver as a UPnP string argument: a C text, ending at a NUL.
    std::string objectId = input.substr(0, newline);
    objectId = objectId.substr(0, objectId.find('\0'));
    const std::string didl = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    s_logLines = 0;
    const std::string uri = resolver().getUri(objectId, didl);
    require(s_logLines <= 1, "more than one log line", input);
    if (uri.empty()) {
        return 0;
    }
    // No resource URI of these schemes is ever kept: each is the one built for the object.
    if (uri.rfind("dlna-playsingle://", 0) == 0 || uri.rfind("dlna-playcontainer://", 0) == 0) {
        checkPlayUri(uri, objectId);
        return 0;
    }
    const char *scheme = g_uri_peek_scheme(uri.c_str());
    const std::string kind = scheme ? scheme : "";
    require(kind == "http" || kind == "https" || uri.rfind("spotify-preset://", 0) == 0, "unexpected URI", uri);
    return 0;
}
