/* The device side of the household's configuration service: a local copy of the preferences
 * document at the newest revision known, kept current from the service's change events and a cache
 * file, jobs run once the copy is current, and stores of changed snapshots with revision checks. */
#ifndef SONAVERA_TOOLS_TOOLS_CONFIG_SERVICE_PROXY_H
#define SONAVERA_TOOLS_TOOLS_CONFIG_SERVICE_PROXY_H

#include <glib-object.h>

#include <sonavera/dlna/dlna_service_proxy.h>
#include <sonavera/tools/tools_preferences_snapshot.h>

G_BEGIN_DECLS

#define TOOLS_CONFIG_SERVICE_DEVICE_TYPE "urn:schemas-sonavera-com:device:ConfigDevice:1"
#define TOOLS_CONFIG_SERVICE_SERVICE_TYPE "urn:schemas-sonavera-com:service:ConfigService:1"
/* Cache files "<dir>/<UDN>/revision-<n>.xml"; the reporting option mirrored into a file of its own. */
#define TOOLS_CONFIG_SERVICE_CACHE_DIR "/tmp/preferences"
#define TOOLS_CONFIG_SERVICE_REPORTING_FILE "/etc/sonavera/reporting"

#define TOOLS_TYPE_CONFIG_SERVICE_PROXY (tools_config_service_proxy_get_type())
G_DECLARE_DERIVABLE_TYPE(ToolsConfigServiceProxy, tools_config_service_proxy, TOOLS, CONFIG_SERVICE_PROXY,
                         DlnaServiceProxy)

struct _ToolsConfigServiceProxyClass {
    DlnaServiceProxyClass parent_class;
};

/* snapshot is released after the call: take a reference to keep it. It is NULL when the copy that
 * was fetched could not be read. */
typedef void (*ToolsConfigServiceSyncedCallback)(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot,
                                                 gpointer userData);

/* Signals: "preferences-changed" (the changed path of a new revision, or NULL) and
 * "preferences-synced" (the local copy was just replaced). */
ToolsConfigServiceProxy *tools_config_service_proxy_new(DlnaDeviceProxy *device);
/* A new snapshot of the local copy; the empty document at revision 0 before there is one; NULL when
 * the copy at a later revision could not be read. */
ToolsPreferencesSnapshot *tools_config_service_proxy_get_snapshot(ToolsConfigServiceProxy *proxy);
/* FALSE when the copy is current (now); TRUE when a fetch runs and "preferences-synced" will follow. */
gboolean tools_config_service_proxy_sync(ToolsConfigServiceProxy *proxy);
/* Runs cb from the main loop once the copy is current, then destroy(userData) when both are given. */
void tools_config_service_proxy_do_synced(ToolsConfigServiceProxy *proxy, ToolsConfigServiceSyncedCallback cb,
                                          gpointer userData, GDestroyNotify destroy);
gboolean tools_config_service_proxy_contains_synced_job(ToolsConfigServiceProxy *proxy,
                                                        ToolsConfigServiceSyncedCallback cb, gpointer userData);
/* Drops the queued jobs of cb and userData (destroy notifies run only when userData is given). */
void tools_config_service_proxy_cancel_do_synced_job(ToolsConfigServiceProxy *proxy,
                                                     ToolsConfigServiceSyncedCallback cb, gpointer userData);
/* The outcome arrives as the snapshot's "store-result", possibly before this returns. A store of
 * another snapshot while one runs fails at once; the same snapshot again is stored after the running
 * store succeeded. */
void tools_config_service_proxy_store_preferences(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot,
                                                  gboolean force);
/* The configuration device's serial number (borrowed). */
const gchar *tools_config_service_proxy_get_system_id(ToolsConfigServiceProxy *proxy);

G_END_DECLS

#endif
