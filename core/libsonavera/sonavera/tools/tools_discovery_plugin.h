/* The table of plain functions through which the platform library reaches the household's service
 * discovery: the discovery plug-in, loaded at run time, exports it under one name. The loader, the
 * real plug-in and the test stand-in all build against this one declaration. */
#ifndef SONAVERA_TOOLS_TOOLS_DISCOVERY_PLUGIN_H
#define SONAVERA_TOOLS_TOOLS_DISCOVERY_PLUGIN_H

#include <glib.h>
#include <libgssdp/gssdp-client.h>

G_BEGIN_DECLS

/* The plug-in's file name (found through the dynamic loader's search path) and its exported names. */
#define DISCOVERY_PLUGIN_FILE_NAME "libsonavera-discovery-plugin.so"
#define DISCOVERY_PLUGIN_TABLE_SYMBOL "sonaveraDiscoveryPlugin"
#define DISCOVERY_PLUGIN_INIT_SYMBOL "initDiscoveryPlugin"

/* A UPnP device of the listened-for type came (appeared) or went (disappeared). */
typedef void (*DiscoveryUpnpResourceCallback)(void *user, const char *usn, const char *location);
/* A time server was announced; the texts live only during the call. */
typedef void (*DiscoveryTimeServerFoundCallback)(void *user, const char *deviceId, const char *ip, guint16 port);
/* An updates server came or went; the text lives only during the call. */
typedef void (*DiscoveryUpdatesServerCallback)(void *user, const char *url);
/* The process's WAMP session is connected from localAddress. */
typedef void (*DiscoveryConnectedCallback)(const char *localAddress);

/* Twelve slots in this order; every slot is called on the main loop and returns nothing. `user` is an
 * opaque key: never dereferenced, handed back as the first argument of every callback. */
typedef struct {
    /* 0: report every device of deviceType (already known ones from within this call), replacing an
     * earlier listener of the same user; client may be NULL. */
    void (*connectUpnpResourceListener)(void *user, GSSDPClient *client, const char *deviceType,
                                        DiscoveryUpnpResourceCallback appeared,
                                        DiscoveryUpnpResourceCallback disappeared);
    /* 1: no callbacks for user after it returns. */
    void (*disconnectUpnpResourceListener)(void *user);
    /* 2, 3 */
    void (*publishTimeServer)(const char *deviceId, const char *ip, guint16 port);
    void (*unpublishTimeServer)(const char *deviceId, const char *ip, guint16 port);
    /* 4, 5 */
    void (*startTimeServerFinder)(void *user, DiscoveryTimeServerFoundCallback found);
    void (*stopTimeServerFinder)(void *user);
    /* 6, 7 */
    void (*publishUpdatesServer)(const char *url);
    void (*unpublishUpdatesServer)(const char *url);
    /* 8, 9: a NULL callback is not called. */
    void (*startUpdatesServerMonitor)(void *user, DiscoveryUpdatesServerCallback appeared,
                                      DiscoveryUpdatesServerCallback disappeared);
    void (*stopUpdatesServerMonitor)(void *user);
    /* 10: connected must not be NULL; the address stays valid until the next call. */
    void (*connectSonaveraSession)(DiscoveryConnectedCallback connected);
    /* 11 */
    void (*startRouter)(void);
} DiscoveryPluginTable;

/* The loaded plug-in's table, or NULL when it cannot be loaded. Only the first call in a process
 * loads; later calls answer the same. The plug-in is never unloaded. */
const DiscoveryPluginTable *get_discovery_plugin(void);

G_END_DECLS

#endif
