// Services files as a device may carry them: any bytes read as one, then paths looked up in it.
#include "sonavera/api/api_configuration.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

void quiet(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A function-local static is initialized once, so the handler is installed on the first input
    // only; from then on every message of the "Sonavera:API" domain is dropped.
    static const guint handler = g_log_set_handler("Sonavera:API", G_LOG_LEVEL_MASK, quiet, nullptr);
    (void)handler;
    const int fd = memfd_create("services", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    // The configuration reads the fuzz bytes as an ordinary file, reaching the memory file by a
    // path through this process's own descriptor table.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ApiConfiguration *configuration = api_configuration_new(path.c_str());
    for (const char *lookup : {"", "systems", "systems/v1/svos", "a", "a/b/../c", "x y"}) {
        GUri *uri = api_configuration_get_uri(configuration, lookup);
        if (uri) {
            // The URI text is built and freed at once so that the conversion runs on every URI the
            // lookup yields.
            g_free(g_uri_to_string(uri));
            g_uri_unref(uri);
        }
    }
    g_object_unref(configuration);
    close(fd);
    return 0;
}
