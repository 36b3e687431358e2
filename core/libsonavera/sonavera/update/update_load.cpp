// Runs one update load as a state machine. update_load_start moves from INIT to SIGNATURE, each
// successful download advances the state by one, and runStep acts on the new state; every outcome
// ends in DONE with a result and the "done" signal. The signature is fetched first. Then an image
// file already in the folder is reused, or the folder is cleared of other updates' files and the
// image is downloaded. The scrutinizer then checks the pair, and an existing image that fails is
// deleted and fetched once more. At most one download and one scrutinizer are held, and each is
// dropped with its handlers disconnected before being replaced.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_load.h"
#include "update/update_download.h"
#include "update/update_private.h"
#include "update/update_scrutinizer.h"

#include <glib/gstdio.h>

using namespace UpdatePrivate;

namespace
{

// The values are consecutive because onDownloadFinished advances by adding one: SIGNATURE leads to
// IMAGE, and IMAGE to VERIFY.
enum State { STATE_INIT = 0, STATE_SIGNATURE = 1, STATE_IMAGE = 2, STATE_VERIFY = 3, STATE_DONE = 4 };

} // namespace

struct _UpdateLoad {
    GObject parent_instance;
    SoupSession *session;
    UpdateInfo *update;
    gchar *destination;
    gchar *pubkey;
    gint throttle;
    gchar *device_id;
    gchar *system_id;
    State state;
    UpdateDownload *download;
    UpdateScrutinizer *scrutinizer;
    // TRUE while an image found in the folder, not a fresh download, is being verified; it grants
    // that image one redownload on failure.
    gboolean existing_image;
    // GObject zeroes the instance, so until end() runs the getter reports 0, which is
    // UPDATE_LOAD_RESULT_OK.
    gint result;
};

G_DEFINE_TYPE(UpdateLoad, update_load, G_TYPE_OBJECT)

namespace
{

enum {
    PROP_0,
    PROP_SESSION,
    PROP_UPDATE,
    PROP_DESTINATION,
    PROP_PUBKEY,
    PROP_THROTTLE,
    PROP_DEVICE_ID,
    PROP_SYSTEM_ID,
    PROP_DOWNLOAD_PROGRESS,
    N_PROPS
};
enum { SIGNAL_DOWNLOAD, SIGNAL_DONE, N_SIGNALS };

GParamSpec *s_properties[N_PROPS];
guint s_signals[N_SIGNALS];

// URLs are formed in a buffer of this size, as the update servers have always seen them.
constexpr gsize c_urlSize = 512;

// Declared ahead because the download and verification callbacks call back into it.
void runStep(UpdateLoad *self);

gchar *imagePath(UpdateLoad *self)
{
    return g_strdup_printf("%s/%s", self->destination, update_info_get_id(self->update));
}

gchar *signaturePath(UpdateLoad *self)
{
    return g_strdup_printf("%s/%s.sign", self->destination, update_info_get_id(self->update));
}

// The state and result are set before emitting, so a "done" handler already sees the final values;
// the update is passed only on success.
void end(UpdateLoad *self, gint result)
{
    self->state = STATE_DONE;
    self->result = result;
    g_signal_emit(self, s_signals[SIGNAL_DONE], 0, result == UPDATE_LOAD_RESULT_OK ? self->update : nullptr);
}

// Relays each change of the image download's progress as a change of this object's
// download-progress.
void onProgress(GObject *, GParamSpec *, gpointer data)
{
    g_object_notify_by_pspec(G_OBJECT(data), s_properties[PROP_DOWNLOAD_PROGRESS]);
}

// On failure, a download that got any HTTP reply counts as DOWNLOAD_FAILED, and one that got none
// counts as UNREACHABLE.
void onDownloadFinished(UpdateDownload *download, gboolean success, gpointer data)
{
    UpdateLoad *self = UPDATE_LOAD(data);
    if (success) {
        self->state = State(self->state + 1);
        runStep(self);
        return;
    }
    const GError *error = update_download_get_error(download);
    const gchar *message = error ? error->message : "";
    if (self->state == STATE_SIGNATURE)
        g_warning("Unable to download update signature: %s", message);
    else
        g_warning("Unable to download update image: %s", message);
    end(self, update_download_has_reached_server(download) ? UPDATE_LOAD_RESULT_DOWNLOAD_FAILED
                                                           : UPDATE_LOAD_RESULT_UNREACHABLE);
}

// FALSE when the download could not be made; "done" has then been emitted.
bool startDownload(UpdateLoad *self, const gchar *url)
{
    // Releases the previous download, such as the finished signature download, with its handlers,
    // before the new one takes its place.
    drop(self->download, self);
    GError *error = nullptr;
    self->download = update_download_new(self->session, url, self->destination, self->throttle, self->device_id,
                                         self->system_id, &error);
    if (!self->download) {
        g_warning("Could not start download of '%s': %s", url, error ? error->message : "");
        g_clear_error(&error);
        end(self, UPDATE_LOAD_RESULT_NOT_STARTED);
        return false;
    }
    // Only the signature download gets the 4 KiB cap here; the image download gets no limit from
    // this code.
    if (self->state == STATE_SIGNATURE)
        setSizeLimit(self->download, c_signatureSizeLimit);
    g_message("Downloading %s ...", url);
    // Progress is relayed only for the image, matching update_load_get_download_progress, which
    // reports progress only in STATE_IMAGE.
    if (self->state == STATE_IMAGE)
        g_signal_connect(self->download, "notify::progress", G_CALLBACK(onProgress), self);
    g_signal_connect(self->download, "finished", G_CALLBACK(onDownloadFinished), self);
    update_download_start(self->download);
    return true;
}

// Makes room for the image: every other update's files go.
void cleanDestination(UpdateLoad *self)
{
    GError *error = nullptr;
    GDir *dir = g_dir_open(self->destination, 0, &error);
    if (!dir) {
        g_warning("Could not open directory '%s': %s", self->destination, error->message);
        g_error_free(error);
        return;
    }
    const gchar *id = update_info_get_id(self->update);
    while (const gchar *name = g_dir_read_name(dir)) {
        // Keeps each entry whose name starts with the id, so the image and its ".sign" stay; every
        // other entry is removed, and a failed removal is ignored.
        if (g_str_has_prefix(name, id))
            continue;
        gchar *path = g_build_filename(self->destination, name, nullptr);
        g_remove(path);
        g_free(path);
    }
    g_dir_close(dir);
}

void onVerified(UpdateScrutinizer *, gboolean verified, gpointer data)
{
    UpdateLoad *self = UPDATE_LOAD(data);
    // Releases the finished scrutinizer before either outcome, including the retry that makes a
    // new one.
    drop(self->scrutinizer, self);
    if (verified) {
        end(self, UPDATE_LOAD_RESULT_OK);
        return;
    }
    gchar *image = imagePath(self);
    // The signature is kept because it was just downloaded; clearing existing_image means a second
    // failure ends the load instead of looping.
    if (self->existing_image) {
        g_message("Existing update image could not be verified, downloading it again...");
        g_unlink(image);
        g_free(image);
        self->existing_image = FALSE;
        self->state = STATE_IMAGE;
        runStep(self);
        return;
    }
    g_warning("Update image could not be verified !!");
    gchar *signature = signaturePath(self);
    g_unlink(image);
    g_unlink(signature);
    g_free(image);
    g_free(signature);
    end(self, UPDATE_LOAD_RESULT_NOT_VERIFIED);
}

// Its "finished" signal leads to onVerified, which ends the load or retries the image.
void verify(UpdateLoad *self)
{
    gchar *image = imagePath(self);
    gchar *signature = signaturePath(self);
    const gchar *id = update_info_get_id(self->update);
    drop(self->scrutinizer, self);
    self->scrutinizer = update_scrutinizer_new(image, signature, id, self->pubkey);
    if (self->scrutinizer) {
        g_signal_connect(self->scrutinizer, "finished", G_CALLBACK(onVerified), self);
        update_scrutinizer_start(self->scrutinizer);
    } else {
        g_warning("Unable to create scrutinizer: filename '%s' signature '%s' update_id '%s'", image, signature, id);
    }
    g_free(image);
    g_free(signature);
    // A load that cannot verify fails like one whose image is not right, instead of waiting forever.
    if (!self->scrutinizer)
        end(self, UPDATE_LOAD_RESULT_NOT_VERIFIED);
}

void runStep(UpdateLoad *self)
{
    const gchar *location = update_info_get_location(self->update);
    const gchar *id = update_info_get_id(self->update);
    // g_snprintf truncates a longer location and id to 511 characters plus the terminator.
    gchar url[c_urlSize];
    switch (self->state) {
    case STATE_SIGNATURE:
        g_snprintf(url, sizeof url, "%s/%s.sign", location, id);
        startDownload(self, url);
        break;
    case STATE_IMAGE: {
        gchar *image = imagePath(self);
        // Any file named by the id is taken as a candidate image and goes straight to
        // verification, with no download and no "download" signal.
        const bool present = g_file_test(image, G_FILE_TEST_EXISTS);
        g_free(image);
        if (present) {
            self->existing_image = TRUE;
            self->state = STATE_VERIFY;
            verify(self);
            break;
        }
        // Other updates' files are removed only when a download is needed, after the
        // existing-image check.
        cleanDestination(self);
        g_snprintf(url, sizeof url, "%s/%s", location, id);
        // "download" is emitted only when the download was made; otherwise startDownload has
        // already ended the load.
        if (startDownload(self, url))
            g_signal_emit(self, s_signals[SIGNAL_DOWNLOAD], 0);
        break;
    }
    case STATE_VERIFY:
        verify(self);
        break;
    // INIT and DONE have no step.
    default:
        break;
    }
}

// Children are dropped with their handlers disconnected, so a child that outlives this object
// never calls into it.
void update_load_dispose(GObject *object)
{
    UpdateLoad *self = UPDATE_LOAD(object);
    drop(self->download, self);
    drop(self->scrutinizer, self);
    g_clear_object(&self->session);
    g_clear_object(&self->update);
    G_OBJECT_CLASS(update_load_parent_class)->dispose(object);
}

void update_load_finalize(GObject *object)
{
    UpdateLoad *self = UPDATE_LOAD(object);
    g_free(self->destination);
    g_free(self->pubkey);
    g_free(self->device_id);
    g_free(self->system_id);
    G_OBJECT_CLASS(update_load_parent_class)->finalize(object);
}

// Maps property ids to struct fields for setField and getField; download-progress is left out
// because it is computed.
const Field c_fields[] = {
    {PROP_SESSION, G_STRUCT_OFFSET(UpdateLoad, session), Field::Object},
    {PROP_UPDATE, G_STRUCT_OFFSET(UpdateLoad, update), Field::Object},
    {PROP_DESTINATION, G_STRUCT_OFFSET(UpdateLoad, destination), Field::String},
    {PROP_PUBKEY, G_STRUCT_OFFSET(UpdateLoad, pubkey), Field::String},
    {PROP_THROTTLE, G_STRUCT_OFFSET(UpdateLoad, throttle), Field::Int},
    {PROP_DEVICE_ID, G_STRUCT_OFFSET(UpdateLoad, device_id), Field::String},
    {PROP_SYSTEM_ID, G_STRUCT_OFFSET(UpdateLoad, system_id), Field::String},
};

void update_load_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    if (!setField(object, c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void update_load_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    // download-progress is read-only and derived, so it is handled before the table lookup.
    if (id == PROP_DOWNLOAD_PROGRESS)
        g_value_set_int(value, update_load_get_download_progress(UPDATE_LOAD(object)));
    else if (!getField(object, c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

} // namespace

static void update_load_class_init(UpdateLoadClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->dispose = update_load_dispose;
    objectClass->finalize = update_load_finalize;
    objectClass->set_property = update_load_set_property;
    objectClass->get_property = update_load_get_property;

    s_properties[PROP_SESSION] = sessionProperty();
    s_properties[PROP_UPDATE] =
        g_param_spec_object("update", "Update", "The update to load", UPDATE_TYPE_INFO, c_constructOnly);
    s_properties[PROP_DESTINATION] = stringProperty("destination", "Folder of images and signatures");
    s_properties[PROP_PUBKEY] = stringProperty("pubkey", "PEM update-signing key");
    s_properties[PROP_THROTTLE] = throttleProperty();
    s_properties[PROP_DEVICE_ID] = stringProperty("device-id", "Sent as X-DeviceId");
    s_properties[PROP_SYSTEM_ID] = stringProperty("system-id", "Sent as X-SystemId");
    s_properties[PROP_DOWNLOAD_PROGRESS] = progressProperty("download-progress");
    g_object_class_install_properties(objectClass, N_PROPS, s_properties);

    s_signals[SIGNAL_DOWNLOAD] = g_signal_new("download", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0, nullptr,
                                              nullptr, nullptr, G_TYPE_NONE, 0);
    s_signals[SIGNAL_DONE] = g_signal_new("done", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, 0, nullptr, nullptr,
                                          nullptr, G_TYPE_NONE, 1, UPDATE_TYPE_INFO);
}

static void update_load_init(UpdateLoad *self)
{
    self->state = STATE_INIT;
}

extern "C" {

UpdateLoad *update_load_new(SoupSession *session, UpdateInfo *update, const gchar *destination, const gchar *pubkey,
                            gint throttle, const gchar *device_id, const gchar *system_id)
{
    g_return_val_if_fail(SOUP_IS_SESSION(session), NULL);
    g_return_val_if_fail(UPDATE_IS_INFO(update), NULL);
    g_return_val_if_fail(destination != NULL, NULL);
    g_return_val_if_fail(pubkey != NULL, NULL);
    // Matches the throttle property's range of 0 to G_MAXINT.
    g_return_val_if_fail(throttle >= 0, NULL);
    return UPDATE_LOAD(g_object_new(UPDATE_TYPE_LOAD, "session", session, "update", update, "destination", destination,
                                    "pubkey", pubkey, "throttle", throttle, "device-id", device_id, "system-id",
                                    system_id, nullptr));
}

void update_load_start(UpdateLoad *load)
{
    g_return_if_fail(UPDATE_IS_LOAD(load));
    // Only a fresh load can start; a second call logs a critical warning and emits nothing.
    g_return_if_fail(load->state == STATE_INIT);
    // The id names files in the update folder and is part of the URLs: nothing but a checked
    // SHA-256 text may get there.
    if (!load->session || !load->update || !load->destination || !load->pubkey ||
        !update_info_is_valid_id(update_info_get_id(load->update))) {
        g_warning("Can not load an update without a valid update id");
        // Failing through end() still emits "done", with NULL, so callers waiting on the signal
        // are always answered.
        end(load, UPDATE_LOAD_RESULT_NOT_STARTED);
        return;
    }
    load->state = STATE_SIGNATURE;
    runStep(load);
}

gint update_load_get_error(UpdateLoad *load)
{
    g_return_val_if_fail(UPDATE_IS_LOAD(load), 0);
    return load->result;
}

gint update_load_get_download_progress(UpdateLoad *load)
{
    g_return_val_if_fail(UPDATE_IS_LOAD(load), 0);
    // Once the image download succeeds the state becomes VERIFY, so progress falls back to 0 from
    // then on.
    if (load->state != STATE_IMAGE || !load->download)
        return 0;
    return update_download_get_progress(load->download);
}

} // extern "C"
