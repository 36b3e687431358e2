// Checks on a worker thread that an image file has the expected SHA-256 hex digest and a valid RSA
// signature under a given PEM key, then reports the outcome on the default main context.
// update_scrutinizer_start spawns a thread running work, which calls verify, stores the result in
// the private data and attaches an idle source whose callback, report, joins the thread and emits
// "finished". The private data is shared by both threads; the thread and report fields stay set
// while a run is in flight and block a second start. dispose joins the thread and removes a queued
// report, so nothing is emitted after disposal begins.
#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/update_scrutinizer.h"
#include "tools/tools_rsa.h"
#include "update/update_private.h"

#include <cstring>
#include <sys/prctl.h>

using namespace UpdatePrivate;

namespace
{

// The four strings are set at construction and only read by the worker. result is written by the
// worker before its idle source exists. thread and report are nonzero while a run is in flight.
struct UpdateScrutinizerPrivate {
    gchar *filename;
    gchar *signature;
    gchar *checksum;
    gchar *pubkey;
    guint report;
    gboolean result;
    GThread *thread;
};

} // namespace

G_DEFINE_TYPE_WITH_PRIVATE(UpdateScrutinizer, update_scrutinizer, G_TYPE_OBJECT)

namespace
{

enum { PROP_0, PROP_FILENAME, PROP_SIGNATURE, PROP_CHECKSUM, PROP_PUBKEY, N_PROPS };
enum { SIGNAL_FINISHED, N_SIGNALS };

GParamSpec *s_properties[N_PROPS];
guint s_signals[N_SIGNALS];

constexpr const char *c_threadName = "update scruntinizer thread";
// GChecksum takes lengths as gssize: large images are hashed in pieces.
constexpr gsize c_hashPiece = 1 << 20;

UpdateScrutinizerPrivate *privateOf(UpdateScrutinizer *self)
{
    return static_cast<UpdateScrutinizerPrivate *>(update_scrutinizer_get_instance_private(self));
}

// Returns TRUE only when all four strings are set, the signature file can be read, the image maps
// to a non-empty file, its SHA-256 hex digest equals checksum exactly, and the RSA check of the
// whole image against the signature passes. Every other case yields FALSE. The comparison is
// byte-for-byte, so checksum must use the same lower-case hex that GChecksum produces.
gboolean verify(const UpdateScrutinizerPrivate *p)
{
    if (!p->filename || !p->signature || !p->checksum || !p->pubkey)
        return FALSE;
    gchar *signature = nullptr;
    gsize signatureLength = 0;
    if (!g_file_get_contents(p->signature, &signature, &signatureLength, nullptr))
        return FALSE;
    gboolean result = FALSE;
    // The image is mapped read-only. A missing or unreadable file leaves image NULL and length 0,
    // which skips hashing and keeps result FALSE.
    GMappedFile *image = g_mapped_file_new(p->filename, FALSE, nullptr);
    const gsize length = image ? g_mapped_file_get_length(image) : 0;
    if (length > 0) {
        const auto *bytes = reinterpret_cast<const guint8 *>(g_mapped_file_get_contents(image));
        GChecksum *sha256 = g_checksum_new(G_CHECKSUM_SHA256);
        // Example: a 2.5 MiB image is fed as 1 MiB, 1 MiB and 0.5 MiB, so every length passed
        // stays within gssize.
        for (gsize offset = 0; offset < length; offset += c_hashPiece)
            g_checksum_update(sha256, bytes + offset, gssize(MIN(c_hashPiece, length - offset)));
        // The signature is examined only for the image the id names.
        if (strcmp(g_checksum_get_string(sha256), p->checksum) == 0)
            result = sonavera_rsa_verify_with_pubkey(bytes, length, reinterpret_cast<const guint8 *>(signature),
                                                     signatureLength, p->pubkey);
        g_checksum_free(sha256);
    }
    if (image)
        g_mapped_file_unref(image);
    g_free(signature);
    return result;
}

void joinWorker(UpdateScrutinizerPrivate *p)
{
    if (p->thread) {
        g_thread_join(p->thread);
        p->thread = nullptr;
    }
}

// Runs on the default main context as the idle callback that the worker attached.
gboolean report(gpointer data)
{
    UpdateScrutinizer *self = UPDATE_SCRUTINIZER(data);
    UpdateScrutinizerPrivate *p = privateOf(self);
    // Joined first: the worker stores the source id after adding the source, and only the
    // join makes that store visible here.
    joinWorker(p);
    // Cleared before emitting so that a "finished" handler may call update_scrutinizer_start
    // again, whose guard needs both thread and report to be clear.
    p->report = 0;
    // The extra reference keeps the object alive if a handler drops the last one during emission.
    g_object_ref(self);
    g_signal_emit(self, s_signals[SIGNAL_FINISHED], 0, p->result);
    g_object_unref(self);
    return G_SOURCE_REMOVE;
}

// Computes the result and then queues report on the default main context. The result is stored
// before the source is attached, so report reads the final value.
gpointer work(gpointer data)
{
    // GLib 2.74 leaves names longer than the kernel's 15 characters unset; the kernel cuts them.
    prctl(PR_SET_NAME, c_threadName, 0, 0, 0);
    UpdateScrutinizer *self = UPDATE_SCRUTINIZER(data);
    UpdateScrutinizerPrivate *p = privateOf(self);
    p->result = verify(p);
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, report, self, nullptr);
    p->report = g_source_attach(source, nullptr);
    g_source_unref(source);
    return nullptr;
}

// Joining first ensures that the worker has finished and stored its source id. Removing that
// source then means no "finished" follows once disposal has started.
void update_scrutinizer_dispose(GObject *object)
{
    UpdateScrutinizerPrivate *p = privateOf(UPDATE_SCRUTINIZER(object));
    joinWorker(p);
    if (p->report) {
        g_source_remove(p->report);
        p->report = 0;
    }
    G_OBJECT_CLASS(update_scrutinizer_parent_class)->dispose(object);
}

void update_scrutinizer_finalize(GObject *object)
{
    UpdateScrutinizerPrivate *p = privateOf(UPDATE_SCRUTINIZER(object));
    g_free(p->filename);
    g_free(p->signature);
    g_free(p->checksum);
    g_free(p->pubkey);
    G_OBJECT_CLASS(update_scrutinizer_parent_class)->finalize(object);
}

// Property-to-field table for setField and getField. Each entry pairs a property id with the
// offset of a string in the private data.
const Field c_fields[] = {
    {PROP_FILENAME, G_STRUCT_OFFSET(UpdateScrutinizerPrivate, filename), Field::String},
    {PROP_SIGNATURE, G_STRUCT_OFFSET(UpdateScrutinizerPrivate, signature), Field::String},
    {PROP_CHECKSUM, G_STRUCT_OFFSET(UpdateScrutinizerPrivate, checksum), Field::String},
    {PROP_PUBKEY, G_STRUCT_OFFSET(UpdateScrutinizerPrivate, pubkey), Field::String},
};

void update_scrutinizer_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    // A false return means the id matched no entry in the table.
    if (!setField(privateOf(UPDATE_SCRUTINIZER(object)), c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void update_scrutinizer_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    if (!getField(privateOf(UPDATE_SCRUTINIZER(object)), c_fields, id, value))
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

} // namespace

static void update_scrutinizer_class_init(UpdateScrutinizerClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->dispose = update_scrutinizer_dispose;
    objectClass->finalize = update_scrutinizer_finalize;
    objectClass->set_property = update_scrutinizer_set_property;
    objectClass->get_property = update_scrutinizer_get_property;

    s_properties[PROP_FILENAME] = stringProperty("filename", "The image");
    s_properties[PROP_SIGNATURE] = stringProperty("signature", "The image's signature file");
    s_properties[PROP_CHECKSUM] = stringProperty("checksum", "Expected SHA-256 of the image");
    s_properties[PROP_PUBKEY] = stringProperty("pubkey", "PEM signing key");
    g_object_class_install_properties(objectClass, N_PROPS, s_properties);

    // The signal carries one boolean, TRUE only when verify passed. As RUN_FIRST, the class slot
    // runs before connected handlers.
    s_signals[SIGNAL_FINISHED] = g_signal_new("finished", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                                              G_STRUCT_OFFSET(UpdateScrutinizerClass, finished), nullptr, nullptr,
                                              nullptr, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
}

static void update_scrutinizer_init(UpdateScrutinizer *) {}

extern "C" {

// All four arguments are required. A NULL one makes the call return NULL with a critical warning.
UpdateScrutinizer *update_scrutinizer_new(const gchar *filename, const gchar *signature, const gchar *checksum,
                                          const gchar *pubkey)
{
    g_return_val_if_fail(filename != NULL, NULL);
    g_return_val_if_fail(signature != NULL, NULL);
    g_return_val_if_fail(checksum != NULL, NULL);
    g_return_val_if_fail(pubkey != NULL, NULL);
    return UPDATE_SCRUTINIZER(g_object_new(UPDATE_TYPE_SCRUTINIZER, "filename", filename, "signature", signature,
                                           "checksum", checksum, "pubkey", pubkey, nullptr));
}

void update_scrutinizer_start(UpdateScrutinizer *scrutinizer)
{
    g_return_if_fail(UPDATE_IS_SCRUTINIZER(scrutinizer));
    UpdateScrutinizerPrivate *p = privateOf(scrutinizer);
    // A second start is refused while a worker runs or while its report is still queued.
    g_return_if_fail(p->thread == NULL && p->report == 0);
    p->result = FALSE;
    p->thread = g_thread_new(c_threadName, work, scrutinizer);
}

// The returned string stays owned by the scrutinizer.
const gchar *update_scrutinizer_get_filename(UpdateScrutinizer *scrutinizer)
{
    g_return_val_if_fail(UPDATE_IS_SCRUTINIZER(scrutinizer), NULL);
    return privateOf(scrutinizer)->filename;
}

const gchar *update_scrutinizer_get_signature(UpdateScrutinizer *scrutinizer)
{
    g_return_val_if_fail(UPDATE_IS_SCRUTINIZER(scrutinizer), NULL);
    return privateOf(scrutinizer)->signature;
}

} // extern "C"
