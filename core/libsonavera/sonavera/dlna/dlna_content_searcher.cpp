// Runs UPnP Search requests below a container by giving the children browser its own browse
// function, so paging and sort handling come from the parent classes. The search criteria arrive
// once as a construct-only property. searchBrowse sends them with the container id, filter, paging
// window and the parent's sort criteria, and every answer goes to the browsers' shared answer
// handler with the searcher as user data.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_content_searcher.h"
#include "dlna/dlna_content_browser_private.h"

struct _DlnaContentSearcher {
    DlnaChildrenBrowser parent_instance;
    // Owned; it stays NULL when the constructor was given no criteria, and NULL is then what the
    // request sends.
    gchar *search_criteria;
};

G_DEFINE_TYPE(DlnaContentSearcher, dlna_content_searcher, DLNA_TYPE_CHILDREN_BROWSER)

namespace
{

enum { PROP_0, PROP_SEARCH_CRITERIA };

// Returns the action from begin_action, which the browser base keeps as the request under way.
GUPnPServiceProxyAction *searchBrowse(DlnaContentBrowser *content, guint32 start_index, guint32 requested_count)
{
    return dlna_service_proxy_begin_action(
        DLNA_SERVICE_PROXY(dlna_content_browser_get_directory(content)), "Search", _dlna_content_browser_on_answer,
        content, "ContainerID", G_TYPE_STRING, dlna_content_browser_get_object_id(content), "SearchCriteria",
        G_TYPE_STRING, DLNA_CONTENT_SEARCHER(content)->search_criteria, "Filter", G_TYPE_STRING,
        dlna_content_browser_get_filter(content), "StartingIndex", G_TYPE_UINT, start_index, "RequestedCount",
        G_TYPE_UINT, requested_count, "SortCriteria", G_TYPE_STRING,
        dlna_children_browser_get_sort_criteria(DLNA_CHILDREN_BROWSER(content)), nullptr);
}

} // namespace

static void dlna_content_searcher_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    auto *searcher = DLNA_CONTENT_SEARCHER(object);
    switch (id) {
    case PROP_SEARCH_CRITERIA:
        // A NULL value is skipped, so constructing with NULL criteria leaves the field NULL
        // instead of storing an empty copy.
        if (!g_value_get_string(value))
            break;
        // Construct-only means one set per instance; a second non-NULL value warns and keeps the
        // first.
        g_return_if_fail(searcher->search_criteria == NULL);
        searcher->search_criteria = g_value_dup_string(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_content_searcher_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    switch (id) {
    case PROP_SEARCH_CRITERIA:
        g_value_set_string(value, DLNA_CONTENT_SEARCHER(object)->search_criteria);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_content_searcher_finalize(GObject *object)
{
    g_free(DLNA_CONTENT_SEARCHER(object)->search_criteria);
    G_OBJECT_CLASS(dlna_content_searcher_parent_class)->finalize(object);
}

static void dlna_content_searcher_class_init(DlnaContentSearcherClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = dlna_content_searcher_set_property;
    objectClass->get_property = dlna_content_searcher_get_property;
    objectClass->finalize = dlna_content_searcher_finalize;
    // Only browse is replaced; start, paging and result handling stay those of the children
    // browser.
    DLNA_CONTENT_BROWSER_CLASS(klass)->browse = searchBrowse;
    g_object_class_install_property(
        objectClass, PROP_SEARCH_CRITERIA,
        g_param_spec_string(
            "search-criteria", "search-criteria", "The search criteria sent", nullptr,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

static void dlna_content_searcher_init(DlnaContentSearcher *) {}

extern "C" DlnaContentBrowser *dlna_content_searcher_new(DlnaContentDirectory *service, const gchar *container_id,
                                                         const gchar *search_criteria, const gchar *filter,
                                                         const gchar *sort_criteria, gint start_index)
{
    g_return_val_if_fail(DLNA_IS_CONTENT_DIRECTORY(service), NULL);
    g_return_val_if_fail(container_id != NULL, NULL);
    // start_index is passed as a gint to the parent's "start-index" property, and a NULL filter or
    // sort criteria is left for the parent classes to handle.
    return DLNA_CONTENT_BROWSER(g_object_new(DLNA_TYPE_CONTENT_SEARCHER, "directory", service, "object-id",
                                             container_id, "search-criteria", search_criteria, "filter", filter,
                                             "sort-criteria", sort_criteria, "start-index", start_index, nullptr));
}
