/*
 * Resolves a station button into a play URI through two chained ContentDirectory requests. go
 * stores the callback and sends GetStationButtonAssignment. Its ObjectID output feeds a
 * BrowseMetadata request, and getUri parses the returned DIDL-Lite into the URI that reaches the
 * callback together with the document. Each step replaces m_action, so only the latest request is
 * held. A failed step or an empty object id ends in the callback with two empty texts.
 */
#include <sonaveraupnp/StationButtonResolver.h>

#include "StationButtonsPrivate.h"

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <libgupnp-av/gupnp-av.h>

namespace Morvex
{
namespace Upnp
{

using Detail::contentDirectoryOf;
using Detail::newAction;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// The URI of the object's first resource that has one, or the empty text.
String firstResourceUri(GUPnPDIDLLiteObject *object)
{
    String uri;
    GList *resources = gupnp_didl_lite_object_get_resources(object);
    for (GList *item = resources; item; item = item->next) {
        const char *text = gupnp_didl_lite_resource_get_uri(GUPNP_DIDL_LITE_RESOURCE(item->data));
        if (text && *text) {
            uri = text;
            break;
        }
    }
    // The list and its resource references come from the getter and are released here, after the
    // chosen text was copied into uri.
    g_list_free_full(resources, g_object_unref);
    return uri;
}

// Only a resource the renderer fetches over the network may stand for a container.
bool isNetworkUri(const String &uri)
{
    // A text without a scheme, such as "/music/list.m3u", gives null here and so counts as no
    // network URI.
    const char *scheme = g_uri_peek_scheme(uri.c_str());
    return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"));
}

// Parse state reached through the signal's user-data pointer: getUri fills udn, serviceId and
// objectId before parsing, and take writes uri.
struct UriBuilder {
    String udn;
    String serviceId;
    String objectId;
    String uri;

    String playUri(const char *scheme, const String &query) const
    {
        return String(scheme) + udn.getURIEscaped() + "?sid=" + serviceId.getURIEscaped() + query;
    }

    static void onObject(GUPnPDIDLLiteParser *, GUPnPDIDLLiteObject *object, gpointer data)
    {
        Tools::invokeCatching("StationButtonResolver", [&] { static_cast<UriBuilder *>(data)->take(object); });
    }

    // Every object reported sets the result, in document order.
    void take(GUPnPDIDLLiteObject *object)
    {
        const String resource = firstResourceUri(object);
        // A container plays from its own resource only when that resource is http or https.
        // Otherwise, for object id 7, the URI ends in &cid=7&fii=0&md=0.
        if (GUPNP_IS_DIDL_LITE_CONTAINER(object)) {
            uri = isNetworkUri(resource)
                      ? resource
                      : playUri("dlna-playcontainer://", "&cid=" + objectId.getURIEscaped() + "&fii=0&md=0");
        } else if (GUPNP_IS_DIDL_LITE_ITEM(object)) {
            uri = resource.startsWith("spotify-preset://")
                      ? resource
                      : playUri("dlna-playsingle://", "&iid=" + objectId.getURIEscaped());
        }
    }
};

} // namespace

StationButtonResolver::StationButtonResolver(Tools::CPointer<DlnaDeviceProxy> mediaServer, const String &renderer,
                                             const Tools::ButtonEvent &button)
    : m_renderer(renderer), m_button(button), m_contentDirectory(contentDirectoryOf(mediaServer))
{
}

void StationButtonResolver::go(Callback callback)
{
    // Replacing the callback and then the action means a go during an earlier resolution reports
    // only to the new callback.
    m_callback = std::move(callback);
    getAssignment();
}

void StationButtonResolver::getAssignment()
{
    m_action = newAction(m_contentDirectory, "GetStationButtonAssignment");
    m_action->addParameter("Renderer", m_renderer);
    m_action->addParameter("Button", static_cast<unsigned int>(m_button.getButton()));
    // Capturing this is tied to m_action: the resolver owns the action, and a dropped action does
    // not call back.
    m_action->send([this](ServiceProxyAction *action) { onGotAssignment(action); });
}

void StationButtonResolver::onGotAssignment(ServiceProxyAction *action)
{
    const String objectId = action->getString("ObjectID");
    // An empty ObjectID counts as no assignment, so an unassigned button ends in onFailure without
    // any Browse request.
    if (action->wasSuccessful("getting station button assignment") && !objectId.empty()) {
        browseItem(objectId);
    } else {
        onFailure();
    }
}

void StationButtonResolver::browseItem(const String &objectId)
{
    m_action = newAction(m_contentDirectory, "Browse");
    m_action->addParameter("ObjectID", objectId);
    m_action->addParameter("BrowseFlag", "BrowseMetadata");
    m_action->addParameter("Filter", "*");
    m_action->addParameter("StartingIndex", 0u);
    m_action->addParameter("RequestedCount", 0u);
    m_action->addParameter("SortCriteria", "");
    // objectId is captured by value, so the handler has its own copy of the id while the Browse is
    // in flight.
    m_action->send([this, objectId](ServiceProxyAction *action) { onItemBrowsed(action, objectId); });
}

void StationButtonResolver::onItemBrowsed(ServiceProxyAction *action, const String &objectId)
{
    if (!action->wasSuccessful("getting meta data for station buttons assignment")) {
        onFailure();
        return;
    }
    // The DIDL-Lite goes to the callback unchanged, alongside the URI derived from it.
    const String didl = action->getString("Result");
    const String uri = getUri(objectId, didl);
    // A copy: the callback may drop the last reference to this resolver.
    const Callback callback = m_callback;
    if (callback) {
        callback(uri, didl);
    }
}

void StationButtonResolver::onFailure()
{
    // Copied for the same reason as in onItemBrowsed.
    const Callback callback = m_callback;
    if (callback) {
        callback(String(), String());
    }
}

String StationButtonResolver::getUri(const String &objectId, const String &didl) const
{
    UriBuilder builder;
    // Both texts come from the ContentDirectory proxy and are escaped later in playUri.
    builder.udn = String(dlna_service_proxy_get_udn(m_contentDirectory.get()));
    builder.serviceId = String(dlna_service_proxy_get_service_id(m_contentDirectory.get()));
    builder.objectId = objectId;
    Tools::CPointer<GUPnPDIDLLiteParser> parser(gupnp_didl_lite_parser_new());
    // &builder is valid only during this call. Parsing below emits every object-available signal
    // before returning, and the parser is released when getUri returns.
    g_signal_connect(parser.get(), "object-available", G_CALLBACK(&UriBuilder::onObject), &builder);
    GError *error = nullptr;
    // On a parse error the warning is logged, and builder.uri keeps whatever the objects before
    // the fault set. An objectless document leaves it empty.
    if (!gupnp_didl_lite_parser_parse_didl(parser.get(), didl.c_str(), &error)) {
        trace(Tracer::Warning, "StationButtonResolver: DIDL-Lite of", objectId, "not understood -",
              error ? error->message : "no error message supplied");
        g_clear_error(&error);
    }
    return builder.uri;
}

} // namespace Upnp
} // namespace Morvex
