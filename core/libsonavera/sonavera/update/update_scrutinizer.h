/* Proves on a thread of its own that an update image is the one its id names (SHA-256) and
 * that it carries a valid signature under the update-signing key. */
#ifndef SONAVERA_UPDATE_UPDATE_SCRUTINIZER_H
#define SONAVERA_UPDATE_UPDATE_SCRUTINIZER_H

#include <glib-object.h>

G_BEGIN_DECLS

#define UPDATE_TYPE_SCRUTINIZER (update_scrutinizer_get_type())
G_DECLARE_DERIVABLE_TYPE(UpdateScrutinizer, update_scrutinizer, UPDATE, SCRUTINIZER, GObject)

struct _UpdateScrutinizerClass {
    GObjectClass parent_class;
    /* Slot of the "finished" signal (TRUE when the image passed both tests). */
    void (*finished)(UpdateScrutinizer *scrutinizer, gboolean verified);
};

/* filename: the image; signature: its raw RSA PKCS #1 v1.5 SHA-256 signature file; checksum:
 * the expected SHA-256 of the image as lower-case hexadecimal; pubkey: the PEM public key. */
UpdateScrutinizer *update_scrutinizer_new(const gchar *filename, const gchar *signature, const gchar *checksum,
                                          const gchar *pubkey);
/* Starts the verifier thread; "finished" follows once on the default main context. A verifier
 * dropped before that reports nothing. */
void update_scrutinizer_start(UpdateScrutinizer *scrutinizer);
const gchar *update_scrutinizer_get_filename(UpdateScrutinizer *scrutinizer);
const gchar *update_scrutinizer_get_signature(UpdateScrutinizer *scrutinizer);

G_END_DECLS

#endif
