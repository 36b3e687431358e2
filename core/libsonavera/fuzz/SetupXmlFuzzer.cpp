// Setup XML as apps send it: any bytes read as a setup tree. What is read must write out and read
// back to the same text.
#include "sonavera/setup/setup_conf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    SetupConf *conf = setup_conf_new_from_xml(reinterpret_cast<const gchar *>(data), static_cast<gint>(size));
    if (!conf)
        return 0;
    gchar *written = setup_conf_to_xml(conf);
    g_object_unref(conf);
    if (!written)
        std::abort();
    SetupConf *again = setup_conf_new_from_xml(written, -1);
    gchar *rewritten = again ? setup_conf_to_xml(again) : nullptr;
    if (!rewritten || strcmp(written, rewritten) != 0)
        std::abort();
    g_free(rewritten);
    g_object_unref(again);
    g_free(written);
    return 0;
}
