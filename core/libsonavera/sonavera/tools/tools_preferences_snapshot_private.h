/* What the configuration-service client does to a snapshot while it stores it. */
#ifndef SONAVERA_TOOLS_TOOLS_PREFERENCES_SNAPSHOT_PRIVATE_H
#define SONAVERA_TOOLS_TOOLS_PREFERENCES_SNAPSHOT_PRIVATE_H

#include "tools/tools_config_service_proxy.h"
#include "tools/tools_preferences_snapshot.h"

G_BEGIN_DECLS

/* Hands the changed path over to the caller (free with g_free) and leaves none behind. */
gchar *_tools_preferences_snapshot_get_and_reset_least_common_changed_node(ToolsPreferencesSnapshot *snapshot);
/* Ends a store: on success the revision rises by one (also in the document) and a scheduled
 * re-store starts through proxy; then "store-result" is emitted. */
void _tools_preferences_snapshot_emit_store_result(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot,
                                                   ToolsPreferencesSnapshotStoreResult result);
/* The snapshot is stored again once its running store succeeded. */
void _tools_preferences_snapshot_schedule_restore(ToolsPreferencesSnapshot *snapshot);

G_END_DECLS

#endif
