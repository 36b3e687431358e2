// Abstract base of a Browse request, plus the single-request metadata browser. It holds the
// directory, object id and filter, and at most one pending action. Subclasses supply the start,
// browse, error and result class hooks. start begins a request through
// _dlna_content_browser_browse. The answer comes to _dlna_content_browser_on_answer, which emits
// "result" (with the result hook as its class handler) or calls the error hook. A subclass ends
// the browse with _dlna_content_browser_finish, which drops any pending request and emits
// "finished". Dispose cancels a request still under way.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_content_browser.h"
#include "dlna/dlna_content_browser_private.h"

typedef struct {
    DlnaContentDirectory *directory;
    gchar *object_id;
    gchar *filter;
    // The one request under way, or NULL. It is cleared as its answer arrives, before any handler
    // runs.
    GUPnPServiceProxyAction *action;
} DlnaContentBrowserPrivate;

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE(DlnaContentBrowser, dlna_content_browser, G_TYPE_OBJECT)

namespace
{

enum { PROP_0, PROP_DIRECTORY, PROP_OBJECT_ID, PROP_FILTER };
enum { SIGNAL_RESULT, SIGNAL_FINISHED, N_SIGNALS };
guint s_signals[N_SIGNALS];

DlnaContentBrowserPrivate *privateOf(DlnaContentBrowser *browser)
{
    return static_cast<DlnaContentBrowserPrivate *>(dlna_content_browser_get_instance_private(browser));
}

void cancelPending(DlnaContentBrowser *browser)
{
    DlnaContentBrowserPrivate *priv = privateOf(browser);
    if (!priv->action)
        return;
    dlna_service_proxy_cancel_action(DLNA_SERVICE_PROXY(priv->directory), priv->action);
    priv->action = nullptr;
}

} // namespace

// NULL values are ignored. A second non-NULL value warns and keeps the first, so each field is set
// at most once.
static void dlna_content_browser_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DlnaContentBrowserPrivate *priv = privateOf(DLNA_CONTENT_BROWSER(object));
    switch (id) {
    case PROP_DIRECTORY: {
        auto *directory = static_cast<DlnaContentDirectory *>(g_value_get_object(value));
        if (!directory)
            break;
        g_return_if_fail(priv->directory == NULL);
        priv->directory = DLNA_CONTENT_DIRECTORY(g_object_ref(directory));
        break;
    }
    case PROP_OBJECT_ID:
        if (!g_value_get_string(value))
            break;
        g_return_if_fail(priv->object_id == NULL);
        priv->object_id = g_value_dup_string(value);
        break;
    case PROP_FILTER:
        if (!g_value_get_string(value))
            break;
        g_return_if_fail(priv->filter == NULL);
        priv->filter = g_value_dup_string(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_content_browser_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    auto *browser = DLNA_CONTENT_BROWSER(object);
    DlnaContentBrowserPrivate *priv = privateOf(browser);
    switch (id) {
    case PROP_DIRECTORY:
        g_value_set_object(value, priv->directory);
        break;
    case PROP_OBJECT_ID:
        g_value_set_string(value, priv->object_id);
        break;
    case PROP_FILTER:
        // Reports "*" when no filter was given.
        g_value_set_string(value, dlna_content_browser_get_filter(browser));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_content_browser_dispose(GObject *object)
{
    // The answer of a request under way never comes: nothing is emitted for it.
    cancelPending(DLNA_CONTENT_BROWSER(object));
    G_OBJECT_CLASS(dlna_content_browser_parent_class)->dispose(object);
}

static void dlna_content_browser_finalize(GObject *object)
{
    DlnaContentBrowserPrivate *priv = privateOf(DLNA_CONTENT_BROWSER(object));
    g_clear_object(&priv->directory);
    g_free(priv->object_id);
    g_free(priv->filter);
    G_OBJECT_CLASS(dlna_content_browser_parent_class)->finalize(object);
}

static void dlna_content_browser_class_init(DlnaContentBrowserClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = dlna_content_browser_set_property;
    objectClass->get_property = dlna_content_browser_get_property;
    objectClass->dispose = dlna_content_browser_dispose;
    objectClass->finalize = dlna_content_browser_finalize;
    const auto construct =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PROP_DIRECTORY,
        g_param_spec_object("directory", "directory", "The directory asked", DLNA_TYPE_CONTENT_DIRECTORY, construct));
    g_object_class_install_property(
        objectClass, PROP_OBJECT_ID,
        g_param_spec_string("object-id", "object-id", "The container or object asked for", nullptr, construct));
    g_object_class_install_property(
        objectClass, PROP_FILTER,
        g_param_spec_string("filter", "filter", "The DIDL-Lite property filter", nullptr, construct));
    // Connected handlers run before the class result hook, which may ask for the next page or
    // finish.
    s_signals[SIGNAL_RESULT] = g_signal_new("result", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                            G_STRUCT_OFFSET(DlnaContentBrowserClass, result), nullptr, nullptr,
                                            dlna_marshal_VOID__STRING_UINT_UINT_UINT, G_TYPE_NONE, 4, G_TYPE_STRING,
                                            G_TYPE_UINT, G_TYPE_UINT, G_TYPE_UINT);
    // The error is NULL when the browse ended without failure.
    s_signals[SIGNAL_FINISHED] = g_signal_new("finished", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                                              G_STRUCT_OFFSET(DlnaContentBrowserClass, finished), nullptr, nullptr,
                                              nullptr, G_TYPE_NONE, 1, G_TYPE_ERROR);
}

static void dlna_content_browser_init(DlnaContentBrowser *) {}

// Refuses a second request while one is pending and keeps the action that the subclass hook
// returns.
void _dlna_content_browser_browse(DlnaContentBrowser *browser, guint32 start_index, guint32 requested_count)
{
    DlnaContentBrowserPrivate *priv = privateOf(browser);
    if (priv->action) {
        g_warning("ContentBrowser is already active");
        return;
    }
    priv->action = DLNA_CONTENT_BROWSER_GET_CLASS(browser)->browse(browser, start_index, requested_count);
}

void _dlna_content_browser_finish(DlnaContentBrowser *browser, const GError *error)
{
    // Cancelling first means no answer can arrive after "finished".
    cancelPending(browser);
    g_signal_emit(browser, s_signals[SIGNAL_FINISHED], 0, error);
}

void _dlna_content_browser_on_answer(GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data)
{
    auto *browser = DLNA_CONTENT_BROWSER(data);
    DlnaContentBrowserPrivate *priv = privateOf(browser);
    // A handler may drop the last other reference to the browser.
    g_object_ref(browser);
    // Clearing the action before emitting lets the result hook start the next page through
    // _dlna_content_browser_browse without being refused.
    priv->action = nullptr;
    DlnaServiceProxy *service = DLNA_SERVICE_PROXY(priv->directory);
    gchar *result = nullptr;
    guint numberReturned = 0, totalMatches = 0, updateId = 0;
    GError *error = nullptr;
    if (dlna_service_proxy_end_action(service, action, &error, "Result", G_TYPE_STRING, &result, "NumberReturned",
                                      G_TYPE_UINT, &numberReturned, "TotalMatches", G_TYPE_UINT, &totalMatches,
                                      "UpdateID", G_TYPE_UINT, &updateId, nullptr)) {
        g_signal_emit(browser, s_signals[SIGNAL_RESULT], 0, result, numberReturned, totalMatches, updateId);
    } else {
        // The service is held because the error hook may drop the last reference to the browser,
        // and with it the directory that is reported on next.
        g_object_ref(service);
        DLNA_CONTENT_BROWSER_GET_CLASS(browser)->error(browser, error);
        dlna_service_proxy_action_error(service, "Browse", error);
        g_object_unref(service);
    }
    g_free(result);
    g_clear_error(&error);
    g_object_unref(browser);
}

extern "C" {

GQuark dlna_content_browser_error_quark(void)
{
    return g_quark_from_static_string("dlna-content-browser-error-quark");
}

// Refused while a request is pending. Otherwise the subclass's start hook decides what is asked
// for.
void dlna_content_browser_start(DlnaContentBrowser *browser)
{
    g_return_if_fail(DLNA_IS_CONTENT_BROWSER(browser));
    if (privateOf(browser)->action) {
        g_warning("ContentBrowser is already active");
        return;
    }
    DLNA_CONTENT_BROWSER_GET_CLASS(browser)->start(browser);
}

DlnaContentDirectory *dlna_content_browser_get_directory(DlnaContentBrowser *browser)
{
    g_return_val_if_fail(DLNA_IS_CONTENT_BROWSER(browser), NULL);
    return privateOf(browser)->directory;
}

const gchar *dlna_content_browser_get_object_id(DlnaContentBrowser *browser)
{
    g_return_val_if_fail(DLNA_IS_CONTENT_BROWSER(browser), NULL);
    return privateOf(browser)->object_id;
}

const gchar *dlna_content_browser_get_filter(DlnaContentBrowser *browser)
{
    g_return_val_if_fail(DLNA_IS_CONTENT_BROWSER(browser), NULL);
    const gchar *filter = privateOf(browser)->filter;
    // "*" asks the server for every property.
    return filter ? filter : "*";
}

} // extern "C"

// The metadata browser: one request for one object.

struct _DlnaMetadataBrowser {
    DlnaContentBrowser parent_instance;
};

G_DEFINE_TYPE(DlnaMetadataBrowser, dlna_metadata_browser, DLNA_TYPE_CONTENT_BROWSER)

namespace
{

void metadataStart(DlnaContentBrowser *browser)
{
    // BrowseMetadata takes StartingIndex and RequestedCount of 0.
    _dlna_content_browser_browse(browser, 0, 0);
}

GUPnPServiceProxyAction *metadataBrowse(DlnaContentBrowser *browser, guint32 start_index, guint32 requested_count)
{
    // The sort criteria is sent as NULL, since one object has nothing to sort.
    return dlna_service_proxy_begin_action(
        DLNA_SERVICE_PROXY(dlna_content_browser_get_directory(browser)), "Browse", _dlna_content_browser_on_answer,
        browser, "ObjectID", G_TYPE_STRING, dlna_content_browser_get_object_id(browser), "BrowseFlag", G_TYPE_STRING,
        "BrowseMetadata", "Filter", G_TYPE_STRING, dlna_content_browser_get_filter(browser), "StartingIndex",
        G_TYPE_UINT, start_index, "RequestedCount", G_TYPE_UINT, requested_count, "SortCriteria", G_TYPE_STRING,
        nullptr, nullptr);
}

void metadataError(DlnaContentBrowser *browser, const GError *error)
{
    _dlna_content_browser_finish(browser, error);
}

// The DIDL-Lite reaches callers only through "result" handlers. This hook just ends the browse
// with success.
void metadataResult(DlnaContentBrowser *browser, const gchar *, guint32, guint32, guint32)
{
    _dlna_content_browser_finish(browser, nullptr);
}

} // namespace

static void dlna_metadata_browser_class_init(DlnaMetadataBrowserClass *klass)
{
    DlnaContentBrowserClass *browserClass = DLNA_CONTENT_BROWSER_CLASS(klass);
    browserClass->start = metadataStart;
    browserClass->browse = metadataBrowse;
    browserClass->error = metadataError;
    browserClass->result = metadataResult;
}

static void dlna_metadata_browser_init(DlnaMetadataBrowser *) {}

extern "C" DlnaContentBrowser *dlna_metadata_browser_new(DlnaContentDirectory *service, const gchar *object_id,
                                                         const gchar *filter)
{
    g_return_val_if_fail(DLNA_IS_CONTENT_DIRECTORY(service), NULL);
    g_return_val_if_fail(object_id != NULL, NULL);
    return DLNA_CONTENT_BROWSER(g_object_new(DLNA_TYPE_METADATA_BROWSER, "directory", service, "object-id", object_id,
                                             "filter", filter, nullptr));
}
