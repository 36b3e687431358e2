// The "LastChange" values the configuration service sends: any bytes, parsed for revisions.
#include "sonavera/tools/tools_config_service_proxy_private.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    guint64 sum = 0;
    _tools_config_service_parse_last_change(
        reinterpret_cast<const gchar *>(data), size,
        [](guint32 revision, const gchar *node, gpointer total) {
            *static_cast<guint64 *>(total) += revision + (node ? strlen(node) : 0);
        },
        &sum);
    return 0;
}
