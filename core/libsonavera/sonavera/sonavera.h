/* The platform library's public interface. */
#ifndef SONAVERA_SONAVERA_H
#define SONAVERA_SONAVERA_H

#include <sonavera/api/api_configuration.h>
#include <sonavera/api/sonavera_api.h>
#include <sonavera/dlna/dlna_device_description.h>
#include <sonavera/dlna/dlna_device_proxy.h>
#include <sonavera/dlna/dlna_enum_types.h>
#include <sonavera/dlna/dlna_marshal.h>
#include <sonavera/dlna/dlna_root_device.h>
#include <sonavera/dlna/dlna_service_proxy.h>
#include <sonavera/setup/setup_conf.h>
#include <sonavera/setup/setup_udn.h>
#include <sonavera/setup/setup_utils.h>
#include <sonavera/setup/zone_config.h>
#include <sonavera/systems/sonavera_platform.h>
#include <sonavera/systems/sonavera_software_version.h>
#include <sonavera/time/time_browser.h>
#include <sonavera/time/time_client.h>
#include <sonavera/tools/tools_config_service_discovery.h>
#include <sonavera/tools/tools_config_service_proxy.h>
#include <sonavera/tools/tools_control_point.h>
#include <sonavera/tools/tools_discovery_plugin.h>
#include <sonavera/tools/tools_enum.h>
#include <sonavera/tools/tools_enum_types.h>
#include <sonavera/tools/tools_gobjectlist.h>
#include <sonavera/tools/tools_marshal.h>
#include <sonavera/tools/tools_preferences_snapshot.h>
#include <sonavera/tools/tools_prefs_utils.h>
#include <sonavera/tools/tools_rsa.h>
#include <sonavera/tools/tools_uri.h>
#include <sonavera/trace/sonavera_report.h>
#include <sonavera/trace/sonavera_trace.h>
#include <sonavera/update/sonavera_update.h>
#include <sonavera/update/update_check.h>
#include <sonavera/update/update_checker.h>
#include <sonavera/update/update_download.h>
#include <sonavera/update/update_error.h>
#include <sonavera/update/update_info.h>
#include <sonavera/update/update_load.h>
#include <sonavera/update/update_scrutinizer.h>
#include <sonavera/update/update_service.h>

#endif
