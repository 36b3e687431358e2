/* The platform library's public interface. */
#ifndef SONAVERA_SONAVERA_H
#define SONAVERA_SONAVERA_H

#include <sonavera/systems/sonavera_platform.h>
#include <sonavera/systems/sonavera_software_version.h>
#include <sonavera/tools/tools_enum.h>
#include <sonavera/tools/tools_enum_types.h>
#include <sonavera/tools/tools_gobjectlist.h>
#include <sonavera/tools/tools_marshal.h>
#include <sonavera/tools/tools_rsa.h>
#include <sonavera/tools/tools_uri.h>
#include <sonavera/trace/sonavera_report.h>
#include <sonavera/trace/sonavera_trace.h>
#include <sonavera/update/update_check.h>
#include <sonavera/update/update_checker.h>
#include <sonavera/update/update_download.h>
#include <sonavera/update/update_error.h>
#include <sonavera/update/update_info.h>
#include <sonavera/update/update_load.h>
#include <sonavera/update/update_scrutinizer.h>

#endif
