/* What the two preferences tools share: the command line with its -i option, one main loop that
 * SIGINT and the tools end with a goodbye, and the search for the configuration service. */
#ifndef SONAVERA_TOOLS_PREFS_TOOL_H
#define SONAVERA_TOOLS_PREFS_TOOL_H

#include <sonavera/tools/tools_config_service_discovery.h>

#include <glib.h>

G_BEGIN_DECLS

/* Sets the locale and parses the options; words receives the remaining arguments (NULL when there
 * are none). A parse error is printed and answers FALSE. name is used in the goodbye. */
gboolean prefs_tool_init(int *argc, char ***argv, const gchar *name, const gchar *parameter, const gchar *summary,
                         gchar ***words);
/* Creates the UPnP context on the -i interface, lets SIGINT end the main loop, loads the device key
 * pair and starts the search, with the handlers of "config-service-discovered" and
 * "config-service-lost" connected. NULL after printing why there is no context. */
ToolsConfigServiceDiscovery *prefs_tool_start(GCallback discovered, GCallback lost);
/* Runs the main loop unless its end was asked for already. */
void prefs_tool_run(void);
/* Says goodbye and ends the main loop; nothing once that was asked for. */
void prefs_tool_quit(void);
gboolean prefs_tool_quitting(void);
/* Releases what init and start kept. */
void prefs_tool_done(void);

G_END_DECLS

#endif
