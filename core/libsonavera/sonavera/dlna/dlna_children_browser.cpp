// Pages through the direct children of a container with Browse requests, built on the content
// browser's start, browse, error and result hooks. childrenStart resets the position and asks for
// the first page. Each answer's DIDL-Lite goes through one parser whose "object-available" handler
// emits "object-found" with a running index. childrenResult then either finishes, stops with the
// endless error, honours a cancel, or asks for the next page. The state runs IDLE, BROWSING, then
// optionally CANCEL_REQUESTED, and ends at DONE; a cancel takes effect only when the next answer
// arrives.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_children_browser.h"
#include "dlna/dlna_children_browser_private.h"
#include "dlna/dlna_content_browser_private.h"

#include <algorithm>

namespace
{

// IDLE until started; BROWSING while pages are asked for; CANCEL_REQUESTED is set by
// dlna_children_browser_cancel and read only in childrenResult; DONE after any end.
enum State { STATE_IDLE, STATE_BROWSING, STATE_CANCEL_REQUESTED, STATE_DONE };

} // namespace

typedef struct {
    gint start_index;
    gchar *sort_criteria;
    gint chunk_size;
    gint first_chunk_size;
    State state;
    GUPnPDIDLLiteParser *parser;
    // Index of the next object handed out: starts at start_index, is capped at G_MAXINT, and after
    // each page is set from the server's count.
    gint position;
    // Objects a browse without a total may hand out, counted from start_index, before it ends with
    // the endless error.
    gint object_bound;
} DlnaChildrenBrowserPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(DlnaChildrenBrowser, dlna_children_browser, DLNA_TYPE_CONTENT_BROWSER)

namespace
{

enum { PROP_0, PROP_START_INDEX, PROP_SORT_CRITERIA, PROP_CHUNK_SIZE, PROP_FIRST_CHUNK_SIZE };
enum { SIGNAL_OBJECT_FOUND, SIGNAL_CANCELLED, N_SIGNALS };
guint s_signals[N_SIGNALS];

DlnaChildrenBrowserPrivate *privateOf(DlnaChildrenBrowser *browser)
{
    return static_cast<DlnaChildrenBrowserPrivate *>(dlna_children_browser_get_instance_private(browser));
}

// Emits the current index, then advances it. At G_MAXINT it stops advancing, so any later objects
// share that index instead of wrapping negative.
void onObjectAvailable(GUPnPDIDLLiteParser *, GUPnPDIDLLiteObject *object, gpointer data)
{
    auto *browser = DLNA_CHILDREN_BROWSER(data);
    DlnaChildrenBrowserPrivate *priv = privateOf(browser);
    g_signal_emit(browser, s_signals[SIGNAL_OBJECT_FOUND], 0, object, static_cast<guint32>(priv->position));
    if (priv->position < G_MAXINT)
        ++priv->position;
}

// The first page asks for first_chunk_size objects when that is at least 1, else chunk_size. With
// the defaults and start_index 0, the pages are (0, 12), then (12, 20), (32, 20) and so on.
void childrenStart(DlnaContentBrowser *content)
{
    auto *browser = DLNA_CHILDREN_BROWSER(content);
    DlnaChildrenBrowserPrivate *priv = privateOf(browser);
    priv->state = STATE_BROWSING;
    priv->position = priv->start_index;
    const gint first = priv->first_chunk_size >= 1 ? priv->first_chunk_size : priv->chunk_size;
    _dlna_content_browser_browse(content, static_cast<guint32>(priv->start_index), static_cast<guint32>(first));
}

// Builds a BrowseDirectChildren request. The base browser keeps the returned action as its one
// pending request. sort_criteria may be NULL.
GUPnPServiceProxyAction *childrenBrowse(DlnaContentBrowser *content, guint32 start_index, guint32 requested_count)
{
    return dlna_service_proxy_begin_action(
        DLNA_SERVICE_PROXY(dlna_content_browser_get_directory(content)), "Browse", _dlna_content_browser_on_answer,
        content, "ObjectID", G_TYPE_STRING, dlna_content_browser_get_object_id(content), "BrowseFlag", G_TYPE_STRING,
        "BrowseDirectChildren", "Filter", G_TYPE_STRING, dlna_content_browser_get_filter(content), "StartingIndex",
        G_TYPE_UINT, start_index, "RequestedCount", G_TYPE_UINT, requested_count, "SortCriteria", G_TYPE_STRING,
        privateOf(DLNA_CHILDREN_BROWSER(content))->sort_criteria, nullptr);
}

// Marking DONE makes a later cancel do nothing before the failure is reported through "finished".
void childrenError(DlnaContentBrowser *content, const GError *error)
{
    privateOf(DLNA_CHILDREN_BROWSER(content))->state = STATE_DONE;
    _dlna_content_browser_finish(content, error);
}

// Called as the class handler of "result". Objects are emitted while parsing, and the page's
// outcome is decided after that.
void childrenResult(DlnaContentBrowser *content, const gchar *text, guint32 number_returned, guint32 total_matches,
                    guint32)
{
    auto *browser = DLNA_CHILDREN_BROWSER(content);
    DlnaChildrenBrowserPrivate *priv = privateOf(browser);
    // The server's numbers are counted wide: they must not wrap the position.
    const gint64 next = std::min<gint64>(static_cast<gint64>(priv->position) + number_returned, G_MAXINT);
    // A parse failure only warns: the browse goes on and still moves past number_returned objects.
    if (text && number_returned != 0) {
        GError *error = nullptr;
        if (!gupnp_didl_lite_parser_parse_didl(priv->parser, text, &error)) {
            g_warning(
                "Error parsing browse results from '%s': %s",
                dlna_service_proxy_get_device_name(DLNA_SERVICE_PROXY(dlna_content_browser_get_directory(content))),
                error ? error->message : "no DIDL-Lite");
            g_clear_error(&error);
        }
    }
    // The position follows the server's count, not the objects parsed, so a page whose DIDL-Lite
    // holds more or fewer objects does not shift the next start index.
    priv->position = static_cast<gint>(next);
    // With no total (0), a full chunk is assumed to remain. Example: total 45 and next 32 give
    // remaining 13, so the next request is (32, 13).
    const gint64 remaining = total_matches != 0 ? static_cast<gint64>(total_matches) - next : priv->chunk_size;
    // An empty page ends the browse even when the total says more remain, so a server that stops
    // returning objects cannot keep it asking.
    if (remaining < 1 || number_returned == 0 || next >= G_MAXINT) {
        priv->state = STATE_DONE;
        _dlna_content_browser_finish(content, nullptr);
        return;
    }
    // A server that gives no total and never runs dry would be asked on for ever.
    if (total_matches == 0 && next - priv->start_index >= priv->object_bound) {
        priv->state = STATE_DONE;
        // Example: start_index 100 with the default bound stops once next reaches 10100. The error
        // is freed right after "finished" has been emitted with it.
        GError *error = g_error_new(
            DLNA_CONTENT_BROWSER_ERROR, DLNA_CONTENT_BROWSER_ERROR_ENDLESS,
            "Browsing '%s' stopped after %d objects: the server gives no total and does not "
            "run dry",
            dlna_service_proxy_get_device_name(DLNA_SERVICE_PROXY(dlna_content_browser_get_directory(content))),
            priv->object_bound);
        _dlna_content_browser_finish(content, error);
        g_error_free(error);
        return;
    }
    // This is checked only after the end checks, so a cancel during the last page still ends with
    // "finished". A cancelled browse emits "cancelled" and neither asks again nor emits
    // "finished".
    if (priv->state == STATE_CANCEL_REQUESTED) {
        priv->state = STATE_DONE;
        g_signal_emit(browser, s_signals[SIGNAL_CANCELLED], 0);
        return;
    }
    // Example: remaining 13 with chunk_size 20 asks for 13.
    const gint64 count = std::min<gint64>(remaining, priv->chunk_size);
    _dlna_content_browser_browse(content, static_cast<guint32>(next), static_cast<guint32>(count));
}

} // namespace

// The chunk sizes are not construct-only, so changing them later affects the next page asked for.
// start_index is read only when the browse starts.
static void dlna_children_browser_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DlnaChildrenBrowserPrivate *priv = privateOf(DLNA_CHILDREN_BROWSER(object));
    switch (id) {
    case PROP_START_INDEX:
        priv->start_index = g_value_get_int(value);
        break;
    case PROP_SORT_CRITERIA:
        if (!g_value_get_string(value))
            break;
        // A NULL sort criteria is ignored. A second non-NULL value warns and keeps the first.
        g_return_if_fail(priv->sort_criteria == NULL);
        priv->sort_criteria = g_value_dup_string(value);
        break;
    case PROP_CHUNK_SIZE:
        priv->chunk_size = g_value_get_int(value);
        break;
    case PROP_FIRST_CHUNK_SIZE:
        priv->first_chunk_size = g_value_get_int(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_children_browser_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    DlnaChildrenBrowserPrivate *priv = privateOf(DLNA_CHILDREN_BROWSER(object));
    switch (id) {
    case PROP_START_INDEX:
        g_value_set_int(value, priv->start_index);
        break;
    case PROP_SORT_CRITERIA:
        g_value_set_string(value, priv->sort_criteria);
        break;
    case PROP_CHUNK_SIZE:
        g_value_set_int(value, priv->chunk_size);
        break;
    case PROP_FIRST_CHUNK_SIZE:
        g_value_set_int(value, priv->first_chunk_size);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_children_browser_finalize(GObject *object)
{
    DlnaChildrenBrowserPrivate *priv = privateOf(DLNA_CHILDREN_BROWSER(object));
    g_free(priv->sort_criteria);
    // Dropping the parser also ends its "object-available" connection, whose data is this browser
    // without a reference.
    g_clear_object(&priv->parser);
    G_OBJECT_CLASS(dlna_children_browser_parent_class)->finalize(object);
}

static void dlna_children_browser_class_init(DlnaChildrenBrowserClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = dlna_children_browser_set_property;
    objectClass->get_property = dlna_children_browser_get_property;
    objectClass->finalize = dlna_children_browser_finalize;
    DlnaContentBrowserClass *browserClass = DLNA_CONTENT_BROWSER_CLASS(klass);
    browserClass->start = childrenStart;
    browserClass->browse = childrenBrowse;
    browserClass->error = childrenError;
    browserClass->result = childrenResult;
    const auto construct =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    // G_PARAM_CONSTRUCT sets the defaults 20 and 12 at construction, the same values that init
    // gives.
    const auto adjustable = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PROP_START_INDEX,
        g_param_spec_int("start-index", "start-index", "The first child asked for", 0, G_MAXINT, 0, construct));
    g_object_class_install_property(
        objectClass, PROP_SORT_CRITERIA,
        g_param_spec_string("sort-criteria", "sort-criteria", "The sort criteria sent", nullptr, construct));
    g_object_class_install_property(
        objectClass, PROP_CHUNK_SIZE,
        g_param_spec_int("chunk-size", "chunk-size", "Children asked for per page", 0, G_MAXINT, 20, adjustable));
    g_object_class_install_property(objectClass, PROP_FIRST_CHUNK_SIZE,
                                    g_param_spec_int("first-chunk-size", "first-chunk-size",
                                                     "Children asked for on the first page (below 1: chunk-size)", 0,
                                                     G_MAXINT, 12, adjustable));
    // The object is passed to handlers during parsing, together with its index as a guint.
    s_signals[SIGNAL_OBJECT_FOUND] =
        g_signal_new("object-found", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(DlnaChildrenBrowserClass, object_found), nullptr, nullptr,
                     dlna_marshal_VOID__OBJECT_UINT, G_TYPE_NONE, 2, GUPNP_TYPE_DIDL_LITE_OBJECT, G_TYPE_UINT);
    s_signals[SIGNAL_CANCELLED] =
        g_signal_new("cancelled", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(DlnaChildrenBrowserClass, cancelled), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

// One parser serves every page of this browser. Its handler holds the browser without a reference,
// which is safe because the browser owns the parser.
static void dlna_children_browser_init(DlnaChildrenBrowser *self)
{
    DlnaChildrenBrowserPrivate *priv = privateOf(self);
    priv->chunk_size = 20;
    priv->first_chunk_size = 12;
    priv->object_bound = DLNA_CHILDREN_BROWSER_OBJECT_BOUND;
    priv->parser = gupnp_didl_lite_parser_new();
    g_signal_connect(priv->parser, "object-available", G_CALLBACK(onObjectAvailable), self);
}

// Lets tests reach the endless-server end without ten thousand objects.
void _dlna_children_browser_set_object_bound(DlnaChildrenBrowser *browser, gint bound)
{
    privateOf(browser)->object_bound = bound;
}

extern "C" {

// start_index must lie in 0 to G_MAXINT, the range of the "start-index" property.
DlnaContentBrowser *dlna_children_browser_new(DlnaContentDirectory *service, const gchar *container_id,
                                              const gchar *filter, const gchar *sort_criteria, gint start_index)
{
    g_return_val_if_fail(DLNA_IS_CONTENT_DIRECTORY(service), NULL);
    g_return_val_if_fail(container_id != NULL, NULL);
    return DLNA_CONTENT_BROWSER(g_object_new(DLNA_TYPE_CHILDREN_BROWSER, "directory", service, "object-id",
                                             container_id, "filter", filter, "sort-criteria", sort_criteria,
                                             "start-index", start_index, nullptr));
}

const gchar *dlna_children_browser_get_sort_criteria(DlnaChildrenBrowser *browser)
{
    g_return_val_if_fail(DLNA_IS_CHILDREN_BROWSER(browser), NULL);
    return privateOf(browser)->sort_criteria;
}

// Only a browsing browser records the request; an idle or done one ignores it. The request under
// way is not cancelled, so its objects are still emitted.
void dlna_children_browser_cancel(DlnaChildrenBrowser *browser)
{
    g_return_if_fail(DLNA_IS_CHILDREN_BROWSER(browser));
    DlnaChildrenBrowserPrivate *priv = privateOf(browser);
    if (priv->state == STATE_BROWSING)
        priv->state = STATE_CANCEL_REQUESTED;
}

} // extern "C"
