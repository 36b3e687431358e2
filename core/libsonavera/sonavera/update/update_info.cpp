// Builds immutable UpdateInfo objects, either from given strings or from the first group of a key
// file, and checks update ids. Both constructors go through make(), which takes over strings that
// are already allocated, and finalize frees each of them. The error-after-num-files value comes
// only from a key file; update_info_new always sets it to 0.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_info.h"

struct _UpdateInfo {
    GObject parent_instance;
    gchar *location;
    gchar *id;
    gchar *description;
    gchar *version;
    gint error_after_num_files;
};

G_DEFINE_TYPE(UpdateInfo, update_info, G_TYPE_OBJECT)

namespace
{

constexpr const char *c_descriptionKey = "description";
constexpr const char *c_versionKey = "version";
constexpr const char *c_errorAfterNumFilesKey = "error-after-num-files";

void update_info_finalize(GObject *object)
{
    UpdateInfo *self = UPDATE_INFO(object);
    g_free(self->location);
    g_free(self->id);
    g_free(self->description);
    g_free(self->version);
    G_OBJECT_CLASS(update_info_parent_class)->finalize(object);
}

// Takes ownership of every string without copying it, so callers must pass fresh allocations that
// nothing else frees.
UpdateInfo *make(gchar *location, gchar *id, gchar *description, gchar *version, gint errorAfterNumFiles)
{
    UpdateInfo *self = UPDATE_INFO(g_object_new(UPDATE_TYPE_INFO, nullptr));
    self->location = location;
    self->id = id;
    self->description = description;
    self->version = version;
    self->error_after_num_files = errorAfterNumFiles;
    return self;
}

} // namespace

static void update_info_class_init(UpdateInfoClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = update_info_finalize;
}

static void update_info_init(UpdateInfo *) {}

extern "C" {

UpdateInfo *update_info_new(const gchar *location, const gchar *id, const gchar *description, const gchar *version)
{
    g_return_val_if_fail(location != NULL, NULL);
    g_return_val_if_fail(id != NULL, NULL);
    g_return_val_if_fail(version != NULL, NULL);
    // The description may be NULL, since g_strdup(NULL) gives NULL and the getter then returns
    // NULL.
    return make(g_strdup(location), g_strdup(id), g_strdup(description), g_strdup(version), 0);
}

UpdateInfo *update_info_new_from_keyfile(const gchar *location, GKeyFile *keyfile)
{
    g_return_val_if_fail(location != NULL, NULL);
    g_return_val_if_fail(keyfile != NULL, NULL);
    // The returned group name is a new allocation and becomes the id as written, without any
    // validity check.
    gchar *group = g_key_file_get_start_group(keyfile);
    if (!group)
        return nullptr;
    // A missing description or version key leaves that field NULL, so unlike update_info_new the
    // version can be NULL here.
    gchar *description = g_key_file_get_string(keyfile, group, c_descriptionKey, nullptr);
    gchar *version = g_key_file_get_string(keyfile, group, c_versionKey, nullptr);
    // Absent or not a whole number: 0, the kernel's default.
    GError *error = nullptr;
    gint errorAfterNumFiles = g_key_file_get_integer(keyfile, group, c_errorAfterNumFilesKey, &error);
    if (error) {
        errorAfterNumFiles = 0;
        g_error_free(error);
    }
    // The group string is handed over without a copy because make() owns it from here; the
    // location is copied because the caller keeps its own.
    return make(g_strdup(location), group, description, version, errorAfterNumFiles);
}

gboolean update_info_is_valid_id(const gchar *id)
{
    if (!id)
        return FALSE;
    gsize length = 0;
    // Rejects at the first character past the 64th or at the first one that is not a lower-case
    // hex digit. For example, upper-case 'A' fails at once, a 65-character string fails at index
    // 64, and a 63-character one passes the loop but fails the length test.
    for (; id[length]; ++length) {
        const gchar c = id[length];
        if (length >= UPDATE_INFO_ID_LENGTH || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return FALSE;
    }
    return length == UPDATE_INFO_ID_LENGTH;
}

const gchar *update_info_get_location(UpdateInfo *info)
{
    g_return_val_if_fail(UPDATE_IS_INFO(info), NULL);
    return info->location;
}

const gchar *update_info_get_id(UpdateInfo *info)
{
    g_return_val_if_fail(UPDATE_IS_INFO(info), NULL);
    return info->id;
}

const gchar *update_info_get_description(UpdateInfo *info)
{
    g_return_val_if_fail(UPDATE_IS_INFO(info), NULL);
    return info->description;
}

const gchar *update_info_get_version(UpdateInfo *info)
{
    g_return_val_if_fail(UPDATE_IS_INFO(info), NULL);
    return info->version;
}

gint update_info_get_error_after_num_files(UpdateInfo *info)
{
    g_return_val_if_fail(UPDATE_IS_INFO(info), 0);
    return info->error_after_num_files;
}

} // extern "C"
