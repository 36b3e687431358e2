// Fetches the update description for this device's hardware type from an update location and
// judges whether it may be used. update_check_start builds the URL, creates a size-limited
// download into the temporary folder and connects onDownloadFinished. That handler loads the file
// as a key file, passes it to _update_check_accept, deletes the file and emits done with the
// accepted UpdateInfo or NULL. done stores the result code before emitting, so a handler can read
// it with update_check_get_error. Properties are read and written through the c_fields offset
// table.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_check.h"
#include "systems/sonavera_platform.h"
#include "systems/sonavera_software_version.h"
#include "update/update_check_private.h"
#include "update/update_download.h"
#include "update/update_private.h"

#include <glib/gstdio.h>

using namespace UpdatePrivate;

// result holds the code of the last done; download is the transfer begun by the latest
// update_check_start.
struct _UpdateCheck {
    GObject parent_instance;
    SoupSession *session;
    gchar *location;
    gchar *destination;
    gboolean version_check;
    UpdateDownload *download;
    gint result;
};

G_DEFINE_TYPE(UpdateCheck, update_check, G_TYPE_OBJECT)

namespace
{

enum { PROP_0, PROP_SESSION, PROP_LOCATION, PROP_DESTINATION, PROP_VERSION_CHECK, N_PROPS };
enum { SIGNAL_DONE, N_SIGNALS };

// Index 0 (PROP_0) stays NULL, as g_object_class_install_properties requires.
GParamSpec *s_properties[N_PROPS];
guint s_signals[N_SIGNALS];

// URLs are formed in a buffer of this size, as the update servers have always seen them.
constexpr gsize c_urlSize = 512;

void done(UpdateCheck *self, gint result, UpdateInfo *info)
{
    // Stored before emitting, so a handler calling update_check_get_error sees this run's result.
    self->result = result;
    g_signal_emit(self, s_signals[SIGNAL_DONE], 0, info);
}

// Returns a new reference, or NULL when the file is not a readable key file or
// _update_check_accept rejects it; with no installed version given, the running software is the
// comparison base.
UpdateInfo *judge(UpdateCheck *self, const gchar *file)
{
    GKeyFile *keyfile = g_key_file_new();
    GError *error = nullptr;
    UpdateInfo *info = nullptr;
    if (g_key_file_load_from_file(keyfile, file, G_KEY_FILE_NONE, &error))
        info = _update_check_accept(self->location, keyfile, self->version_check, nullptr);
    else
        g_warning("%s", error->message);
    g_clear_error(&error);
    g_key_file_free(keyfile);
    return info;
}

void onDownloadFinished(UpdateDownload *download, gboolean success, gpointer data)
{
    UpdateCheck *self = UPDATE_CHECK(data);
    if (!success) {
        const GError *error = update_download_get_error(download);
        g_warning("%s", error ? error->message : "");
        // A failure after the server answered counts as DOWNLOAD_FAILED; one that never reached
        // the server counts as UNREACHABLE.
        done(self,
             update_download_has_reached_server(download) ? UPDATE_CHECK_RESULT_DOWNLOAD_FAILED
                                                          : UPDATE_CHECK_RESULT_UNREACHABLE,
             nullptr);
        return;
    }
    const gchar *file = update_download_get_filename(download);
    UpdateInfo *info = judge(self, file);
    // The description is deleted whether or not it was accepted; judge has already freed the key
    // file read from it.
    g_unlink(file);
    done(self, info ? UPDATE_CHECK_RESULT_OK : UPDATE_CHECK_RESULT_UNUSABLE, info);
    // Drops the reference judge returned; a handler of done that keeps the info must take its own.
    g_clear_object(&info);
}

void update_check_dispose(GObject *object)
{
    UpdateCheck *self = UPDATE_CHECK(object);
    drop(self->download, self);
    g_clear_object(&self->session);
    G_OBJECT_CLASS(update_check_parent_class)->dispose(object);
}

void update_check_finalize(GObject *object)
{
    UpdateCheck *self = UPDATE_CHECK(object);
    g_free(self->location);
    g_free(self->destination);
    G_OBJECT_CLASS(update_check_parent_class)->finalize(object);
}

// Maps each property id to its struct field and kind for setField and getField; ids missing here
// trigger the invalid-property warning.
const Field c_fields[] = {
    {PROP_SESSION, G_STRUCT_OFFSET(UpdateCheck, session), Field::Object},
    {PROP_LOCATION, G_STRUCT_OFFSET(UpdateCheck, location), Field::String},
    {PROP_DESTINATION, G_STRUCT_OFFSET(UpdateCheck, destination), Field::String},
    {PROP_VERSION_CHECK, G_STRUCT_OFFSET(UpdateCheck, version_check), Field::Boolean},
};

void update_check_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    if (!setField(object, c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void update_check_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    if (!getField(object, c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

} // namespace

static void update_check_class_init(UpdateCheckClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->dispose = update_check_dispose;
    objectClass->finalize = update_check_finalize;
    objectClass->set_property = update_check_set_property;
    objectClass->get_property = update_check_get_property;

    s_properties[PROP_SESSION] = sessionProperty();
    s_properties[PROP_LOCATION] = stringProperty("location", "Update location");
    s_properties[PROP_DESTINATION] = stringProperty("destination", "Folder of the update files");
    s_properties[PROP_VERSION_CHECK] = versionCheckProperty();
    g_object_class_install_properties(objectClass, N_PROPS, s_properties);

    s_signals[SIGNAL_DONE] = g_signal_new("done", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0, nullptr, nullptr,
                                          nullptr, G_TYPE_NONE, 1, UPDATE_TYPE_INFO);
}

static void update_check_init(UpdateCheck *self)
{
    // Versions are checked unless the version-check property is set otherwise.
    self->version_check = TRUE;
}

extern "C" {

UpdateInfo *_update_check_accept(const gchar *location, GKeyFile *keyfile, gboolean version_check,
                                 const gchar *installed_version)
{
    UpdateInfo *info = update_info_new_from_keyfile(location, keyfile);
    if (!info) {
        g_warning("Can not extract update information for %s", location);
        return nullptr;
    }
    // The id becomes a file name and part of URLs: any other text makes the description unusable.
    if (!update_info_is_valid_id(update_info_get_id(info))) {
        g_warning("Update information for %s names no valid update id", location);
        g_object_unref(info);
        return nullptr;
    }
    // With version_check FALSE a description with a valid id is accepted whatever its version,
    // even none.
    if (version_check) {
        // Without a version an update cannot be newer.
        const gchar *version = update_info_get_version(info);
        // installed_version, when given, replaces the running software's version as the base; a
        // description without a version is never newer and yields NULL.
        const gboolean newer =
            version && (installed_version ? _sonavera_software_version_is_newer_than(version, installed_version)
                                          : sonavera_software_version_is_newer(version));
        if (!newer)
            g_clear_object(&info);
    }
    return info;
}

UpdateCheck *update_check_new(SoupSession *session, const gchar *location, const gchar *destination,
                              gboolean version_check)
{
    g_return_val_if_fail(SOUP_IS_SESSION(session), NULL);
    g_return_val_if_fail(location != NULL, NULL);
    g_return_val_if_fail(destination != NULL, NULL);
    return UPDATE_CHECK(g_object_new(UPDATE_TYPE_CHECK, "session", session, "location", location, "destination",
                                     destination, "version-check", version_check, nullptr));
}

void update_check_start(UpdateCheck *check, const gchar *device_id, const gchar *system_id)
{
    g_return_if_fail(UPDATE_IS_CHECK(check));
    g_return_if_fail(check->session != NULL && check->location != NULL);
    // drop is given any earlier download before the field is replaced, so one check has only one
    // download at a time.
    drop(check->download, check);
    gchar url[c_urlSize];
    g_snprintf(url, sizeof url, "%s/%d.updates", check->location, sonavera_get_hardware_type());
    GError *error = nullptr;
    check->download = update_download_new(check->session, url, g_get_tmp_dir(), 0, device_id, system_id, &error);
    if (!check->download) {
        g_warning("Could not start download of '%s': %s", url, error ? error->message : "");
        g_clear_error(&error);
        // A download that cannot be created is still reported through done, before start returns.
        done(check, UPDATE_CHECK_RESULT_NOT_STARTED, nullptr);
        return;
    }
    setSizeLimit(check->download, c_descriptionSizeLimit);
    g_message("Checking %s ...", url);
    // Connected before the download starts, so its finish always reaches onDownloadFinished.
    g_signal_connect(check->download, "finished", G_CALLBACK(onDownloadFinished), check);
    update_download_start(check->download);
}

gint update_check_get_error(UpdateCheck *check)
{
    g_return_val_if_fail(UPDATE_IS_CHECK(check), 0);
    // Zero until the first done, or for an argument that is not an UpdateCheck.
    return check->result;
}

} // extern "C"
