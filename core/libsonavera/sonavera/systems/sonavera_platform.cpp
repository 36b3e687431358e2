// Works out which hardware model the process runs on and answers questions about it and about
// every model, all from one table indexed by hardware type. Detection runs once, under its own
// mutex. The environment override comes first, then a device-tree model matched against the table,
// then a CPU-information check. The result stays until the test reset. Identity texts (device id,
// system id, software and kernel version) are read from small files on first success and interned
// under a second lock. The system id can also be written, which drops its cache. The per-type
// predicates are fixed sets of table indices or the table's family column.
#define G_LOG_DOMAIN "Sonavera:Platform"

#include "systems/sonavera_platform.h"
#include "systems/sonavera_platform_private.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// sonavera_get_system_id_file picks the test path whenever GLib's test framework is initialised,
// so tests read and write there instead.
constexpr const char *c_systemIdFile = "/var/sonavera-1.0/system-id";
constexpr const char *c_testSystemIdFile = "/tmp/test-system-id";
// Returned by sonavera_get_system_id when no id can be read; sonavera_is_system_id_available
// treats it as no id.
constexpr const char *c_emptySystemId = "00:00:00:00:00:00";
constexpr const char *c_softwareVersionFile = "/etc/sonavera-version";
constexpr const char *c_kernelVersionFile = "/proc/version";
// The Ethernet address is tried first; the Wi-Fi address is read only when the Ethernet file
// cannot be read.
constexpr const char *c_ethernetAddressFile = "/sys/class/net/eth0/address";
constexpr const char *c_wifiAddressFile = "/sys/class/net/wlan0/address";
constexpr const char *c_imageDirectory = "/usr/share/sonavera-1.0/images";
constexpr const char *c_fallbackImage = "morvex.jpg";
constexpr gsize c_identityBufferSize = 255;
// Read limit for the system id, and also the longest id sonavera_set_system_id accepts, so a
// written id always reads back whole.
constexpr gsize c_systemIdBufferSize = 63;

// The files detection reads on a device; _sonavera_platform_reset_for_tests can swap in others.
const SonaveraPlatformSources c_deviceSources = {
    "/proc/device-tree/model",
    "/proc/device-tree/hw-revision",
    "/proc/cpuinfo",
};

// A model's chip family; NoFamily for slot 0, the prototype and, through familyOf, any type
// outside the table.
enum Family { NoFamily, Pxa300, Geode, SueQ240, SueQ250 };

// One table row per hardware type. A NULL deviceTreeModel means the type is never found from the
// device tree, and a NULL mcuFirmware means the model has no MCU image.
struct Model {
    const char *name;
    const char *alias;
    const char *modelNumber;
    const char *description; // NULL: the display name
    const char *hostname;
    const char *image;
    const char *deviceTreeModel;
    const char *mcuFirmware;
    Family family;
};

// Second-generation models share the display name of the first and differ by model number.
// clang-format off
const Model c_models[PLATFORM_LAST + 1] = {
    /* 0 */ {nullptr, nullptr, nullptr, nullptr, nullptr, c_fallbackImage, nullptr, nullptr, NoFamily},
    /* 1 */ {"Sonavera Prototype", nullptr, "0", nullptr, nullptr, c_fallbackImage, nullptr, nullptr, NoFamily},
    /* 2 */ {"Sonavera Remote", nullptr, "1", nullptr, "sonavera-remote", c_fallbackImage, "Sonavera Remote board", nullptr, Pxa300},
    /* 3 */ {"Sonavera Stream", nullptr, "1", nullptr, "sonavera-stream", "stream.jpg", "Sonavera Stream board", nullptr, Pxa300},
    /* 4 */ {"Sonavera Duo", "Duo", "1", nullptr, "sonavera-duo", "duo.jpg", "Sonavera Duo board", nullptr, Pxa300},
    /* 5 */ {"Sonavera Host", "Media Host", "1", nullptr, "sonavera-host", "host.jpg", nullptr, nullptr, Geode},
    /* 6 */ {"Sonavera Tower", "Tower Pair", "1", nullptr, "sonavera-tower", "tower.jpg", "Sonavera Tower board", nullptr, Pxa300},
    /* 7 */ {"Sonavera Shelf", "Shelf Pair", "1", nullptr, "sonavera-shelf", "shelf.jpg", "Sonavera Shelf board", nullptr, Pxa300},
    /* 8 */ {"Sonavera One", "One Speaker", "1", nullptr, "sonavera-one", "one.jpg", "Sonavera One board", nullptr, Pxa300},
    /* 9 */ {"Sonavera Stream", nullptr, "2", "Sonavera Stream (second generation)", "sonavera-stream", "stream-2.jpg", "Sonavera Stream II board", nullptr, SueQ240},
    /* 10 */ {"Sonavera Cube", "Cube Pair", "1", nullptr, "sonavera-cube", "cube.jpg", "Sonavera Cube board", nullptr, SueQ240},
    /* 11 */ {"Sonavera One", "One Speaker", "2", "Sonavera One (second generation)", "sonavera-one", "one-2.jpg", "Sonavera One II board", nullptr, SueQ240},
    /* 12 */ {"Sonavera Shelf", "Shelf Pair", "2", "Sonavera Shelf (second generation)", "sonavera-shelf", "shelf-2.jpg", "Sonavera Shelf II board", nullptr, SueQ240},
    /* 13 */ {"Sonavera Mono", "Mono Speaker", "1", nullptr, "sonavera-mono", "mono.jpg", "Sonavera Mono board", nullptr, SueQ240},
    /* 14 */ {"Sonavera Tower", "Tower Pair II", "2", "Sonavera Tower (second generation)", "sonavera-tower", "tower-2.jpg", "Sonavera Tower II board", nullptr, SueQ240},
    /* 15 */ {"Sonavera Host", "Media Host", "2", "Sonavera Host (second generation)", "sonavera-host", "host-2.jpg", "Sonavera Host II board", nullptr, SueQ240},
    /* 16 */ {"Sonavera Bar", nullptr, "1", nullptr, "sonavera-bar", "bar.jpg", "Sonavera Bar board", nullptr, SueQ240},
    /* 17 */ {"Sonavera Base", nullptr, "1", nullptr, "sonavera-base", "base.jpg", "Sonavera Base board", nullptr, SueQ240},
    /* 18 */ {"Sonavera Studio", nullptr, "1", nullptr, "sonavera-studio", "studio.jpg", "Sonavera Studio board", nullptr, SueQ240},
    /* 19 */ {"Sonavera Stream Mini", nullptr, "1", nullptr, "sonavera-stream-mini", "stream-mini.jpg", "Sonavera Stream Mini board", "mcu-stream-mini.bin", SueQ250},
    /* 20 */ {"Sonavera Stream Plus", nullptr, "1", nullptr, "sonavera-stream", "stream-plus.jpg", "Sonavera Stream Plus board", nullptr, SueQ240},
    /* 21 */ {"Sonavera One Mk3", nullptr, "1", nullptr, "sonavera-one", "one-3.jpg", "Sonavera One Mk3 board", "mcu-one-3.bin", SueQ250},
    /* 22 */ {"Sonavera Shelf Mk3", nullptr, "1", nullptr, "sonavera-shelf", "shelf-3.jpg", "Sonavera Shelf Mk3 board", "mcu-shelf-3.bin", SueQ250},
    /* 23 */ {"Sonavera Mono Mk3", nullptr, "1", nullptr, "sonavera-mono", "mono-3.jpg", "Sonavera Mono Mk3 board", "mcu-mono-3.bin", SueQ250},
    /* 24 */ {"Sonavera Tower Mk3", nullptr, "1", nullptr, "sonavera-tower", "tower-3.jpg", "Sonavera Tower Mk3 board", "mcu-tower-3.bin", SueQ250},
    /* 25 */ {"Sonavera Bar Mk2", nullptr, "1", nullptr, "sonavera-bar", "bar.jpg", "Sonavera Bar Mk2 board", nullptr, SueQ240},
    /* 26 */ {"Sonavera Base Mk2", nullptr, "1", nullptr, "sonavera-base", "base.jpg", "Sonavera Base Mk2 board", nullptr, SueQ240},
    /* 27 */ {"Sonavera Bar Studio", nullptr, "1", nullptr, "sonavera-bar-studio", "bar-studio.jpg", "Sonavera Bar Studio board", "mcu-bar-studio.bin", SueQ250},
};
// clang-format on

const char *const c_componentFirmware[] = {"dsp-bar-studio.bin", "hdmi-bar-studio.bin"};

// Slot 0 is excluded, so every lookup guarded by this reads a real model row and never past the
// table.
inline bool isModel(gint type)
{
    return type >= 1 && type <= PLATFORM_LAST;
}

inline Family familyOf(gint type)
{
    return isModel(type) ? c_models[type].family : NoFamily;
}

// Detection state. A plain once-guard cannot be undone, and tests must detect again, so a
// mutex and a flag stand in for it.
GMutex s_detectionLock;
// Meaningful only once s_detected is true, and changed only under s_detectionLock.
bool s_detected = false;
gint s_hardwareType = 0;
guint32 s_hardwareRevision = 0;
gboolean s_virtualised = FALSE;
// Replaced only by the test reset; ensureDetected reads it under the same lock.
SonaveraPlatformSources s_sources = c_deviceSources;

// The small identity caches. Their texts are interned, so a text handed out stays valid for
// the life of the process even when another thread drops the system-id cache meanwhile.
GMutex s_cacheLock;
const gchar *s_deviceId = nullptr;
const gchar *s_systemId = nullptr;
const gchar *s_softwareVersion = nullptr;
const gchar *s_kernelVersion = nullptr;

// Reads at most `limit` bytes of a small file in one read, retried on EINTR, cut at the
// first newline (and at the first NUL). False when the file cannot be opened or read.
bool readSmallFile(const char *path, gsize limit, std::string &text)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A single read into limit zeroed bytes, so anything past limit bytes is never seen; the size
    // is then cut to what was actually read.
    std::string buffer(limit, '\0');
    ssize_t n;
    do {
        n = read(fd, &buffer[0], limit);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0)
        return false;
    buffer.resize(static_cast<size_t>(n));
    // The pattern is built with an explicit length of 2 so that it holds the NUL; built from the
    // literal alone it would stop at the NUL and hold only the newline. For example, "abc\nxyz"
    // yields "abc".
    size_t end = buffer.find_first_of(std::string("\n\0", 2));
    if (end != std::string::npos)
        buffer.resize(end);
    // The caller's text is touched only on success.
    text = buffer;
    return true;
}

// Leaves type and revision untouched when the model file is missing or matches no row. strnlen
// stops at the first NUL, so a terminator stored in the file is not part of the compared text.
void detectFromDeviceTree(const SonaveraPlatformSources &sources, gint &type, guint32 &revision)
{
    gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(sources.device_tree_model, &contents, &length, nullptr))
        return;
    std::string model(contents, strnlen(contents, length));
    g_free(contents);
    gint found = platform_hardware_type_from_device_tree_model(model.c_str());
    if (found == 0)
        return;
    type = found;
    // Once a model matches, the revision starts at 0 and is set only by a full four-byte read,
    // taken big-endian. For example, bytes 00 00 01 02 give 258, and
    // sonavera_get_hardware_revision then reports 2.
    revision = 0;
    int fd = open(sources.device_tree_revision, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    guint8 bytes[4];
    ssize_t n;
    do {
        n = read(fd, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n == 4)
        revision = (guint32(bytes[0]) << 24) | (guint32(bytes[1]) << 16) | (guint32(bytes[2]) << 8) | bytes[3];
}

// Only the first "model name" line is looked at. If it mentions Geode, the result is type 5, the
// table's Geode row; otherwise the result is 0.
gint detectFromCpuinfo(const SonaveraPlatformSources &sources)
{
    gchar *contents = nullptr;
    if (!g_file_get_contents(sources.cpuinfo, &contents, nullptr, nullptr))
        return 0;
    gint type = 0;
    if (const char *model = strstr(contents, "model name")) {
        const char *end = strchr(model, '\n');
        std::string line = end ? std::string(model, end) : std::string(model);
        if (line.find("Geode") != std::string::npos)
            type = 5;
    }
    g_free(contents);
    return type;
}

// The override makes the process count as virtualised even when its value does not parse (strtol
// then gives type 0), and it skips the files entirely, leaving the revision at 0. The CPU
// information is consulted only when the device tree found nothing. Every result is stored before
// s_detected is set, all under the lock.
void ensureDetected()
{
    g_mutex_lock(&s_detectionLock);
    if (!s_detected) {
        gint type = 0;
        guint32 revision = 0;
        gboolean virtualised = FALSE;
        if (const char *forced = g_getenv("SONAVERA_VIRTUALISED_HARDWARE_ID")) {
            type = static_cast<gint>(strtol(forced, nullptr, 10));
            virtualised = TRUE;
        } else {
            detectFromDeviceTree(s_sources, type, revision);
            if (type == 0)
                type = detectFromCpuinfo(s_sources);
        }
        s_hardwareType = type;
        s_hardwareRevision = revision;
        s_virtualised = virtualised;
        s_detected = true;
    }
    g_mutex_unlock(&s_detectionLock);
}

// Fills a cache slot from a file on first success; failures are not cached, so a later call
// tries again.
const gchar *cachedFileText(const gchar *&slot, const char *path, gsize limit)
{
    // The lock is held across the file read, so concurrent first callers read the file once and a
    // reset cannot slip in between the read and the store.
    g_mutex_lock(&s_cacheLock);
    const gchar *result = slot;
    if (!result) {
        std::string text;
        if (readSmallFile(path, limit, text))
            result = slot = g_intern_string(text.c_str());
    }
    g_mutex_unlock(&s_cacheLock);
    return result;
}

bool inTable(gint type, std::initializer_list<gint> types)
{
    for (gint t : types)
        if (t == type)
            return true;
    return false;
}

} // namespace

extern "C" {

gint sonavera_get_hardware_type(void)
{
    ensureDetected();
    return s_hardwareType;
}

// Only the low 8 bits of the 32-bit device-tree revision are reported.
guint8 sonavera_get_hardware_revision(void)
{
    ensureDetected();
    return static_cast<guint8>(s_hardwareRevision & 0xff);
}

gboolean sonavera_is_virtualised_environment(void)
{
    ensureDetected();
    return s_virtualised;
}

const gchar *sonavera_get_hardware_name(void)
{
    return sonavera_hardware_name_from_type(sonavera_get_hardware_type());
}

const gchar *sonavera_get_hardware_model_number(void)
{
    return sonavera_hardware_model_number_from_type(sonavera_get_hardware_type());
}

const gchar *sonavera_get_hardware_description(void)
{
    gint type = sonavera_get_hardware_type();
    // NULL for type 0 and any type outside the table; otherwise the description, falling back to
    // the display name.
    if (!isModel(type))
        return nullptr;
    return c_models[type].description ? c_models[type].description : c_models[type].name;
}

gboolean sonavera_hardware_is_geode(void)
{
    return sonavera_hardware_type_is_geode(sonavera_get_hardware_type());
}
gboolean sonavera_hardware_is_pxa300(void)
{
    return sonavera_hardware_type_is_pxa300(sonavera_get_hardware_type());
}
gboolean sonavera_hardware_is_sue_q240(void)
{
    return sonavera_hardware_type_is_sue_q240(sonavera_get_hardware_type());
}
gboolean sonavera_hardware_is_sue_q250(void)
{
    return sonavera_hardware_type_is_sue_q250(sonavera_get_hardware_type());
}

const gchar *sonavera_get_device_id(void)
{
    g_mutex_lock(&s_cacheLock);
    const gchar *result = s_deviceId;
    // Ethernet first, then Wi-Fi. When neither file is readable the result is NULL and nothing is
    // cached, so the next call tries again.
    if (!result) {
        std::string text;
        if (readSmallFile(c_ethernetAddressFile, c_identityBufferSize, text) ||
            readSmallFile(c_wifiAddressFile, c_identityBufferSize, text))
            result = s_deviceId = g_intern_string(text.c_str());
    }
    g_mutex_unlock(&s_cacheLock);
    return result;
}

const gchar *sonavera_get_system_id_file(void)
{
    return g_test_initialized() ? c_testSystemIdFile : c_systemIdFile;
}

const gchar *sonavera_get_system_id(void)
{
    const gchar *id = cachedFileText(s_systemId, sonavera_get_system_id_file(), c_systemIdBufferSize);
    // Never NULL: callers get the placeholder while the file is unreadable.
    return id ? id : c_emptySystemId;
}

gboolean sonavera_is_system_id_available(void)
{
    const gchar *id = sonavera_get_system_id();
    // An id counts as available only when it is non-empty and differs from the placeholder.
    return id[0] != '\0' && strcmp(id, c_emptySystemId) != 0;
}

const gchar *sonavera_get_empty_system_id(void)
{
    return c_emptySystemId;
}

gboolean sonavera_set_system_id(const gchar *id, GError **error)
{
    g_return_val_if_fail(id != NULL, FALSE);
    // The file keeps at most 63 bytes; a longer id would come back cut on the next read.
    if (strlen(id) > c_systemIdBufferSize) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "System id is longer than %u characters",
                    static_cast<unsigned>(c_systemIdBufferSize));
        return FALSE;
    }
    const gchar *file = sonavera_get_system_id_file();
    gchar *directory = g_path_get_dirname(file);
    // g_mkdir_with_parents also succeeds when the directory already exists. errno is saved at
    // once, because the calls that build the error could change it.
    if (g_mkdir_with_parents(directory, 0755) != 0) {
        int saved = errno;
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "Could not create %s: %s", directory,
                    g_strerror(saved));
        g_free(directory);
        return FALSE;
    }
    g_free(directory);
    // Dropping the cache before the write means no id cached before this call survives it; the
    // second reset below covers reads made while the file was being replaced.
    sonavera_reset_system_id();
    const gboolean written = g_file_set_contents(file, id, -1, error);
    // Another thread may have read the old file while it was being replaced; reads happen under
    // the cache lock, so dropping the cache once more leaves only the new id to be read.
    sonavera_reset_system_id();
    return written;
}

// The next sonavera_get_system_id rereads the file; texts already handed out stay valid because
// they are interned.
void sonavera_reset_system_id(void)
{
    g_mutex_lock(&s_cacheLock);
    s_systemId = nullptr;
    g_mutex_unlock(&s_cacheLock);
}

const gchar *sonavera_get_software_version(void)
{
    return cachedFileText(s_softwareVersion, c_softwareVersionFile, c_identityBufferSize);
}

const gchar *sonavera_get_kernel_version(void)
{
    g_mutex_lock(&s_cacheLock);
    const gchar *result = s_kernelVersion;
    if (!result) {
        std::string line;
        static const char c_prefix[] = "Linux version ";
        // sizeof c_prefix - 1 is the 14 prefix characters without the NUL. A file that does not
        // start with the prefix caches nothing, and returns NULL.
        if (readSmallFile(c_kernelVersionFile, c_identityBufferSize, line) &&
            line.compare(0, sizeof c_prefix - 1, c_prefix) == 0) {
            std::string release = line.substr(sizeof c_prefix - 1);
            // Keeps the first word after the prefix: "Linux version 5.10.0 #1 SMP" gives "5.10.0".
            // With no space left, the whole remainder is kept.
            release = release.substr(0, release.find(' '));
            result = s_kernelVersion = g_intern_string(release.c_str());
        }
    }
    g_mutex_unlock(&s_cacheLock);
    return result;
}

const gchar *sonavera_get_device_image_directory(void)
{
    return c_imageDirectory;
}

const gchar *sonavera_get_mcu_firmware_image_filename(void)
{
    gint type = sonavera_get_hardware_type();
    // Only rows 19, 21 to 24 and 27 name an image, so every other type, and any type outside the
    // table, gets NULL.
    return isModel(type) ? c_models[type].mcuFirmware : nullptr;
}

const gchar *sonavera_get_component_firmware_image_filename(gint component)
{
    // Component images exist only for type 27, and component 0 or 1 indexes c_componentFirmware;
    // anything else gives NULL.
    if (sonavera_get_hardware_type() != 27 || component < 0 || component > 1)
        return nullptr;
    return c_componentFirmware[component];
}

gboolean sonavera_hardware_type_is_streambox(gint type)
{
    return inTable(type, {3, 9, 19, 20});
}

gboolean sonavera_hardware_type_is_speaker(gint type)
{
    // The range 4 to 27, minus the media hosts (5, 15) and the stream boxes inside that range (9,
    // 19, 20). So 8 is a speaker, and 3 is not.
    return type >= 4 && type <= 27 && !inTable(type, {5, 9, 15, 19, 20});
}

gboolean sonavera_hardware_type_is_renderer(gint type)
{
    // Type 3 is a renderer only as a stream box. Types 1, 2, 5 and 15 are neither.
    return sonavera_hardware_type_is_streambox(type) || sonavera_hardware_type_is_speaker(type);
}

gboolean sonavera_hardware_type_is_speaker_pair(gint type)
{
    return inTable(type, {4, 6, 7, 10, 12, 14, 18, 22, 24});
}
gboolean sonavera_hardware_type_is_mono_speaker(gint type)
{
    return inTable(type, {13, 23});
}
gboolean sonavera_hardware_type_is_stereo_box(gint type)
{
    return inTable(type, {8, 11, 16, 17, 21, 25, 26, 27});
}
gboolean sonavera_hardware_type_is_monobox(gint type)
{
    // This set overlaps the stereo-box set: 8, 11 and 21 are in both.
    return inTable(type, {8, 11, 13, 21, 23});
}
gboolean sonavera_hardware_type_is_soundbar(gint type)
{
    return inTable(type, {16, 25, 27});
}
gboolean sonavera_hardware_type_is_soundbase(gint type)
{
    return inTable(type, {17, 26});
}
gboolean sonavera_hardware_type_is_mediahost(gint type)
{
    return inTable(type, {5, 15});
}
gboolean sonavera_hardware_type_has_internal_disk(gint type)
{
    return type == 5;
}

gboolean sonavera_hardware_type_has_auto_standby_feature(gint type)
{
    // Every SueQ240 or SueQ250 model except 15: type 10 qualifies, 15 does not, and Pxa300 type 8
    // does not.
    return (sonavera_hardware_type_is_sue_q240(type) || sonavera_hardware_type_is_sue_q250(type)) && type != 15;
}

gboolean sonavera_hardware_type_is_geode(gint type)
{
    // Through familyOf, so type 0 and any type outside the table match no family.
    return familyOf(type) == Geode;
}
gboolean sonavera_hardware_type_is_pxa300(gint type)
{
    return familyOf(type) == Pxa300;
}
gboolean sonavera_hardware_type_is_sue_q240(gint type)
{
    return familyOf(type) == SueQ240;
}
gboolean sonavera_hardware_type_is_sue_q250(gint type)
{
    return familyOf(type) == SueQ250;
}

const gchar *sonavera_hardware_name_from_type(gint type)
{
    return isModel(type) ? c_models[type].name : nullptr;
}

const gchar *sonavera_hardware_model_number_from_type(gint type)
{
    return isModel(type) ? c_models[type].modelNumber : nullptr;
}

gint sonavera_hardware_type_from_name(const gchar *name, const gchar *model_number)
{
    if (!name)
        return 0;
    // Rows are tried in table order, and the name must match either the display name or the alias.
    // Example: "Sonavera One" with model number "2" skips row 8 (its number "1" is not a prefix of
    // "2") and returns 11. With no model number, the same name returns 8.
    for (gint type = 1; type <= PLATFORM_LAST; ++type) {
        const Model &model = c_models[type];
        bool named = g_strcmp0(name, model.name) == 0 || (model.alias && strcmp(name, model.alias) == 0);
        if (!named)
            continue;
        // The row's model number only has to be a prefix of the given one, so "2" also matches
        // "2A" and "21".
        if (!model_number || !model.modelNumber || g_str_has_prefix(model_number, model.modelNumber))
            return type;
    }
    return 0;
}

const gchar *sonavera_get_hostname_from_type(gint type)
{
    return isModel(type) ? c_models[type].hostname : nullptr;
}

const gchar *sonavera_get_device_image_filename(gint type)
{
    // Type 0 is allowed here and yields the fallback image from its row. A type outside the table
    // warns and returns the same fallback.
    g_return_val_if_fail(type >= 0 && type <= PLATFORM_LAST, c_fallbackImage);
    return c_models[type].image;
}

gint platform_hardware_type_from_device_tree_model(const gchar *model)
{
    g_return_val_if_fail(model != NULL, 0);
    // Needs an exact, whole-string match. Types 1 and 5 have no device-tree model, so this never
    // returns them.
    for (gint type = 1; type <= PLATFORM_LAST; ++type)
        if (c_models[type].deviceTreeModel && strcmp(model, c_models[type].deviceTreeModel) == 0)
            return type;
    return 0;
}

void _sonavera_platform_reset_for_tests(const SonaveraPlatformSources *sources)
{
    // Detection state is cleared first, then the caches, each under its own lock, so the two locks
    // are never held at once. Texts handed out earlier stay valid because they are interned.
    g_mutex_lock(&s_detectionLock);
    s_sources = sources ? *sources : c_deviceSources;
    s_detected = false;
    s_hardwareType = 0;
    s_hardwareRevision = 0;
    s_virtualised = FALSE;
    g_mutex_unlock(&s_detectionLock);
    g_mutex_lock(&s_cacheLock);
    s_deviceId = s_systemId = s_softwareVersion = s_kernelVersion = nullptr;
    g_mutex_unlock(&s_cacheLock);
}

} // extern "C"
