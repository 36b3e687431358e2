/* The device key pair, hybrid RSA and Blowfish encryption for the configuration service, and
 * RSA-SHA256 signature checks of update images. */
#ifndef SONAVERA_TOOLS_TOOLS_RSA_H
#define SONAVERA_TOOLS_TOOLS_RSA_H

#include <glib.h>

G_BEGIN_DECLS

/* Prepares the cryptography library once; every operation calls it itself. */
void tools_rsa_static_init(void);
/* Releases what tools_rsa_static_init() prepared; a later operation prepares it again. */
void tools_rsa_static_deinit(void);

/* Creates a new device key pair in "/var/sonavera-1.0", replacing the existing files.
 * Does not return on failure (fatal log message). */
void tools_rsa_create_keys(void);
/* TRUE when both key files are read and fit together; the key texts are then cached. */
gboolean tools_rsa_load_keys(void);
/* The cached key texts (Base64 of the PEM files), or NULL before a successful load. Borrowed. */
const gchar *tools_rsa_get_public_key(void);
const gchar *tools_rsa_get_private_key(void);

/* Hybrid encryption: a Base64 blob the holder of the private key decrypts, or NULL. */
gchar *tools_rsa_public_encrypt(const gchar *keyBase64, const gchar *message);
/* The decrypted, NUL-terminated message, or NULL when the blob or key is not right. */
gchar *tools_rsa_private_decrypt(const gchar *keyBase64, const gchar *messageBase64);

/* RSA PKCS #1 v1.5 block encryption of any length: joined Base64 block texts, or NULL. */
gchar *tools_rsa_public_encrypt_binary(const gchar *keyBase64, const guint8 *data, gsize length);
/* The bytes of a block text, or NULL when any block fails. */
GByteArray *tools_rsa_private_decrypt_binary(const gchar *keyBase64, const gchar *blockText);

/* TRUE only for a valid RSA PKCS #1 v1.5 signature over the SHA-256 of data under the PEM key. */
gboolean sonavera_rsa_verify_with_pubkey(const guint8 *data, gsize length, const guint8 *signature,
                                         gsize signature_length, const gchar *pem_public_key);
/* As above with the update-signing key (see sonavera_rsa_get_update_key_file()). */
gboolean sonavera_rsa_verify(const guint8 *data, gsize length, const guint8 *signature, gsize signature_length);

/* The update-signing key is read from this PEM file when it exists, else the built-in key is
 * used. Default "/etc/sonavera/update-signing-key.pem"; NULL restores the default. */
const gchar *sonavera_rsa_get_update_key_file(void);
void sonavera_rsa_set_update_key_file(const gchar *path);
/* The built-in update-signing key (PEM). */
const gchar *sonavera_rsa_get_builtin_update_key(void);

G_END_DECLS

#endif
