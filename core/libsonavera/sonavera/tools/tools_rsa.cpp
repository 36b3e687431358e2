// RSA and Blowfish helpers for a device key pair, for hybrid message encryption and for verifying
// update signatures. A 1024-bit key pair is generated into PEM files, and tools_rsa_load_keys
// keeps both keys in memory as Base64 of their whole PEM text once a test message round-trips. To
// encrypt, a random 128-byte session key is RSA-PKCS#1-encrypted into Base64 blocks, and then
// Blowfish-CBC encrypts the message after a little-endian length prefix. Key and cipher operations
// run inside a CryptoUse, which counts users of one shared OpenSSL library context so that
// tools_rsa_static_deinit can defer its release. Signature checks build and free a context of
// their own instead.
#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_rsa.h"
#include "tools/tools_io_private.h"
#include "tools/tools_rsa_private.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr const char *c_keyDirectory = "/var/sonavera-1.0";
constexpr const char *c_publicKeyName = "public.pem";
constexpr const char *c_privateKeyName = "private.pem";
constexpr const char *c_temporarySuffix = ".tmp";
constexpr const char *c_testMessage = "This is a test message.";
constexpr const char *c_defaultUpdateKeyFile = "/etc/sonavera/update-signing-key.pem";
// With this size EVP_PKEY_get_size gives 128-byte blocks, so encryptBlocks takes pieces of at most
// 117 bytes.
constexpr int c_keyBits = 1024;
constexpr unsigned c_publicExponent = 65537;
// Bytes that PKCS#1 v1.5 padding takes from each RSA block.
constexpr size_t c_pkcs1Overhead = 11;
// Random bytes RSA-encrypted per message. With 1024-bit keys they need two blocks (117 + 11
// bytes), which gives a key text of 2 × 172 = 344 Base64 characters.
constexpr size_t c_sessionKeySize = 128;
constexpr size_t c_blowfishKeySize = 16;
constexpr size_t c_blowfishBlockSize = 8;
// Input slice fed to each EVP_CipherUpdate; the output buffer is one cipher block larger because
// an update can emit up to that many extra bytes.
constexpr size_t c_cipherPiece = 512;
// Upper bound that tools_rsa_private_decrypt accepts for the length prefix of the key text.
constexpr guint32 c_maximumKeyTextLength = 1024;
// tools_rsa_load_keys rejects key files shorter than this many bytes.
constexpr gsize c_minimumKeyTextLength = 32;

// The update-signing key (4096-bit RSA, SubjectPublicKeyInfo).
constexpr const char *c_builtinUpdateKey = "-----BEGIN PUBLIC KEY-----\n"
                                           "MIICIjANBgkqhkiG9w0BAQEFAAOCAg8AMIICCgKCAgEAtQFoYaDwUX01X2uhmcEy\n"
                                           "kWY14KRM4CmaADn7/djMdkLEEoCVdqQgt9w2w0F2CeWZzEgZF34RH6bcoJfTcxAA\n"
                                           "lN3ClvXa0t/OCtYjgyLEjLX8NVK0b/ysdZqciUPyj9TfcZb6MonYidqB6lIscus8\n"
                                           "NebdGaZvufk2PsDsXzSHMePeRMDrnuRXru1zUrsC7PqOdy0fPCZWUsgxBjdOjqp4\n"
                                           "pj7K/+O3gAzD215Ls6AKNb7QLt5A+SCl9QdD0XQM2Vg6XiA6go/QSAWIQIOwZ/Wg\n"
                                           "tbO9yVVd7a6Mu0ApyagxaotPhmmy4viUrPnLGWxZxz4Mpq058eQutsYH4EuJXIUU\n"
                                           "iCcY17NOAingrRs76j2W+VtFXqKY/WkwIvR27+qKALpamd+5Bdk1mg8//GjbXPyk\n"
                                           "ssczMh0ct/uLX/iQVa71Qnyav9N8qvAMJA5b7W9CM9rjr8XmZE9WH9Iu/ztBpsHD\n"
                                           "qmYwymweE8XYsMsj3vZG2X1D4jypdxHQoiBKe+g9VBo3jXvUn+qMFUA249YVVohA\n"
                                           "KlCYBXYZiP2MPzfZjxdi2CG+cqK7Cj2LqQeiq7WIVufw+NEjFk8noN6kKiULLqtp\n"
                                           "/Xwa5BVGe9Y6+cWCrqIavm7jRKImsIQ53qeen9agsiwGAUtgJOpGH90TWKLa18Jw\n"
                                           "XjhQkDwBBvyUiYwa9wu+r00CAwEAAQ==\n"
                                           "-----END PUBLIC KEY-----\n";

// libcrypto state of this library: a context of its own, so releasing it never disturbs other
// users of OpenSSL in the process. Blowfish lives in the legacy provider, which must be loaded
// explicitly, and loading it switches off the automatic default provider.
struct Crypto {
    OSSL_LIB_CTX *context = nullptr;
    OSSL_PROVIDER *base = nullptr;
    OSSL_PROVIDER *legacy = nullptr;
};

// The shared libcrypto state of the operations below. Prepared once under the mutex; released
// by tools_rsa_static_deinit() only while no operation uses it, else by the last one that does.
std::mutex s_cryptoMutex;
Crypto s_crypto;
bool s_prepared = false;
bool s_releaseRequested = false;
unsigned s_cryptoUsers = 0;
gchar *s_publicKey = nullptr;
gchar *s_privateKey = nullptr;
std::atomic<const gchar *> s_updateKeyFile{nullptr};

// Sets up a fresh library context with the default and legacy providers. Success depends only on
// the default provider; without the legacy one, Blowfish fetches fail later while RSA still works.
bool prepare(Crypto &crypto)
{
    // OPENSSL_INIT_NO_LOAD_CONFIG keeps the system OpenSSL configuration file from being read.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_NO_LOAD_CONFIG,
                        nullptr);
    crypto.context = OSSL_LIB_CTX_new();
    if (!crypto.context)
        return false;
    crypto.base = OSSL_PROVIDER_load(crypto.context, "default");
    crypto.legacy = OSSL_PROVIDER_load(crypto.context, "legacy");
    if (!crypto.legacy)
        g_warning("tools_rsa: the legacy provider could not be loaded, Blowfish is unavailable");
    return crypto.base != nullptr;
}

// Accepts a partly prepared Crypto, skipping providers that were never loaded. It resets every
// member to null, so a later prepare starts clean.
void release(Crypto &crypto)
{
    if (crypto.legacy)
        OSSL_PROVIDER_unload(crypto.legacy);
    if (crypto.base)
        OSSL_PROVIDER_unload(crypto.base);
    OSSL_LIB_CTX_free(crypto.context);
    crypto = Crypto();
}

// Prepares the shared state when needed (the caller holds the mutex).
void prepareShared()
{
    // Called under s_cryptoMutex. A failed preparation is released at once, leaving s_crypto empty
    // and s_prepared false, so the next user tries again.
    if (s_prepared)
        return;
    s_prepared = prepare(s_crypto);
    if (!s_prepared)
        release(s_crypto);
}

// Also clears a pending release request, so a later prepare is not released again by a leftover
// flag.
void releaseShared()
{
    release(s_crypto);
    s_prepared = false;
    s_releaseRequested = false;
}

// The shared libcrypto context for the length of one operation: it cannot be released under it.
class CryptoUse
{
public:
    // Preparation and the user count change together under the mutex, so a concurrent deinit sees
    // either no user or a counted one.
    CryptoUse()
    {
        std::lock_guard<std::mutex> lock(s_cryptoMutex);
        prepareShared();
        ++s_cryptoUsers;
        // This is null when preparation failed, and OpenSSL then uses its default library context
        // for the calls made with it.
        m_context = s_crypto.context;
    }
    ~CryptoUse()
    {
        // libcrypto keeps per-thread state for the context (its random generators) and frees it
        // only when the thread ends; once another thread has released the context, that clean-up
        // would read freed memory. This thread's share goes now, while the context still lives.
        if (m_context)
            OPENSSL_thread_stop_ex(m_context);
        std::lock_guard<std::mutex> lock(s_cryptoMutex);
        // Only the last user to leave performs a release that tools_rsa_static_deinit asked for
        // while users were active.
        if (--s_cryptoUsers == 0 && s_releaseRequested)
            releaseShared();
    }
    CryptoUse(const CryptoUse &) = delete;
    CryptoUse &operator=(const CryptoUse &) = delete;

    OSSL_LIB_CTX *context() const { return m_context; }

private:
    OSSL_LIB_CTX *m_context = nullptr;
};

// Private keys are never encrypted; without this, OpenSSL would ask on the terminal.
int noPassword(char *, int, int, void *)
{
    return 0;
}

struct Deleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
    void operator()(EVP_CIPHER *cipher) const { EVP_CIPHER_free(cipher); }
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    void operator()(BIO *bio) const { BIO_free(bio); }
};
template <typename T> using Owned = std::unique_ptr<T, Deleter>;

// Reads an unencrypted PEM private key or a SubjectPublicKeyInfo public key from memory. It
// returns NULL for anything that is not RSA.
EVP_PKEY *readPem(OSSL_LIB_CTX *libraryContext, const void *pem, size_t length, bool isPrivate)
{
    Owned<BIO> bio(BIO_new_mem_buf(pem, static_cast<int>(length)));
    if (!bio)
        return nullptr;
    EVP_PKEY *key = isPrivate
                        ? PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, noPassword, nullptr, libraryContext, nullptr)
                        : PEM_read_bio_PUBKEY_ex(bio.get(), nullptr, noPassword, nullptr, libraryContext, nullptr);
    if (key && !EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    // Errors from a failed read are dropped here so they do not remain queued for unrelated
    // OpenSSL calls on this thread.
    ERR_clear_error();
    return key;
}

// A key text is the Base64 encoding of a whole PEM file.
Owned<EVP_PKEY> readKey(OSSL_LIB_CTX *libraryContext, const gchar *keyBase64, bool isPrivate)
{
    gsize length = 0;
    // The decoded PEM may hold a private key; it is wiped before it is freed.
    guchar *pem = g_base64_decode(keyBase64, &length);
    EVP_PKEY *key = readPem(libraryContext, pem, length, isPrivate);
    OPENSSL_cleanse(pem, length);
    g_free(pem);
    return Owned<EVP_PKEY>(key);
}

// Size of the modulus in bytes, which is also the RSA block size; a non-positive answer becomes 0,
// so callers reject the key.
size_t rsaSize(EVP_PKEY *key)
{
    const int size = EVP_PKEY_get_size(key);
    return size > 0 ? static_cast<size_t>(size) : 0;
}

// Block text of the data; NULL when any block fails, never a part of it.
gchar *encryptBlocks(OSSL_LIB_CTX *libraryContext, EVP_PKEY *key, const guint8 *data, gsize length)
{
    // Keys too small to hold the padding overhead are rejected before any context is built.
    const size_t blockSize = rsaSize(key);
    if (blockSize <= c_pkcs1Overhead)
        return nullptr;
    const size_t pieceSize = blockSize - c_pkcs1Overhead;
    Owned<EVP_PKEY_CTX> operation(EVP_PKEY_CTX_new_from_pkey(libraryContext, key, nullptr));
    if (!operation || EVP_PKEY_encrypt_init(operation.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(operation.get(), RSA_PKCS1_PADDING) <= 0)
        return nullptr;

    // Reserves room for every block's Base64 up front; for 128 bytes of data and a 128-byte key
    // this is (1 + 1) × (170 + 4) = 348 bytes.
    GString *text = g_string_sized_new((length / pieceSize + 1) * (blockSize * 4 / 3 + 4));
    std::vector<guint8> block(blockSize);
    // Each piece becomes one RSA block, Base64-encoded by itself and appended, so the text is a
    // run of fixed-size encodings. Empty data yields an empty string, not NULL.
    for (gsize offset = 0; offset < length; offset += pieceSize) {
        const size_t piece = MIN(pieceSize, length - offset);
        size_t written = block.size();
        if (EVP_PKEY_encrypt(operation.get(), block.data(), &written, data + offset, piece) <= 0) {
            ERR_clear_error();
            g_string_free(text, TRUE);
            return nullptr;
        }
        gchar *encoded = g_base64_encode(block.data(), written);
        g_string_append(text, encoded);
        g_free(encoded);
    }
    return g_string_free(text, FALSE);
}

// Plain bytes of a block text; NULL when the text is not whole blocks or any block fails.
GByteArray *decryptBlocks(OSSL_LIB_CTX *libraryContext, EVP_PKEY *key, const gchar *blockText)
{
    // The whole text is Base64-decoded at once, and the decoded length must be an exact multiple
    // of the block size. An empty text thus decodes to an empty array.
    const size_t blockSize = rsaSize(key);
    if (blockSize == 0)
        return nullptr;
    gsize length = 0;
    guchar *blocks = g_base64_decode(blockText, &length);
    Owned<EVP_PKEY_CTX> operation(EVP_PKEY_CTX_new_from_pkey(libraryContext, key, nullptr));
    if (length % blockSize != 0 || !operation || EVP_PKEY_decrypt_init(operation.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(operation.get(), RSA_PKCS1_PADDING) <= 0) {
        g_free(blocks);
        return nullptr;
    }
    // Newer OpenSSL answers a wrong key with random bytes instead of an error; this format needs the error.
    unsigned implicitRejection = 0;
    OSSL_PARAM parameters[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection),
                               OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX_set_params(operation.get(), parameters);

    GByteArray *plain = g_byte_array_sized_new(static_cast<guint>(length));
    std::vector<guint8> block(blockSize);
    for (gsize offset = 0; offset < length; offset += blockSize) {
        size_t written = block.size();
        if (EVP_PKEY_decrypt(operation.get(), block.data(), &written, blocks + offset, blockSize) <= 0) {
            ERR_clear_error();
            // Bytes already decrypted are wiped before the array is dropped, so a failed call
            // leaves no partial plaintext.
            OPENSSL_cleanse(plain->data, plain->len);
            g_byte_array_unref(plain);
            plain = nullptr;
            break;
        }
        g_byte_array_append(plain, block.data(), static_cast<guint>(written));
    }
    OPENSSL_cleanse(block.data(), block.size());
    g_free(blocks);
    return plain;
}

// Blowfish-CBC with the first 16 bytes of the session key as key and its first 8 as vector.
bool blowfish(OSSL_LIB_CTX *libraryContext, bool encrypt, const guint8 *sessionKey, const guint8 *input, size_t length,
              GByteArray *output)
{
    // The cipher is fetched from the given context, and the legacy provider must be loaded there
    // for BF-CBC to be found.
    Owned<EVP_CIPHER> cipher(EVP_CIPHER_fetch(libraryContext, "BF-CBC", nullptr));
    Owned<EVP_CIPHER_CTX> operation(EVP_CIPHER_CTX_new());
    if (!cipher || !operation) {
        ERR_clear_error();
        g_warning("tools_rsa: Blowfish-CBC is not available");
        return false;
    }
    // Both pointers point to the session key; OpenSSL reads as many bytes as the cipher's key and
    // IV lengths, taking them from the start.
    const unsigned char *key = sessionKey;
    const unsigned char *vector = sessionKey;
    if (EVP_CipherInit_ex2(operation.get(), cipher.get(), key, vector, encrypt ? 1 : 0, nullptr) <= 0) {
        ERR_clear_error();
        return false;
    }
    // Buffer on the stack, reused for every update and for the final block, and wiped only on the
    // success path.
    guint8 out[c_cipherPiece + c_blowfishBlockSize];
    int written = 0;
    for (size_t offset = 0; offset < length; offset += c_cipherPiece) {
        const int piece = static_cast<int>(MIN(c_cipherPiece, length - offset));
        if (EVP_CipherUpdate(operation.get(), out, &written, input + offset, piece) <= 0) {
            ERR_clear_error();
            return false;
        }
        g_byte_array_append(output, out, static_cast<guint>(written));
    }
    // On encryption this emits the final padded block; on decryption it checks and strips the
    // padding, and bad padding or truncated input fails here.
    if (EVP_CipherFinal_ex(operation.get(), out, &written) <= 0) {
        ERR_clear_error();
        return false;
    }
    g_byte_array_append(output, out, static_cast<guint>(written));
    OPENSSL_cleanse(out, sizeof out);
    return true;
}

// g_error aborts the process, so a short write never leaves a caller with a half-written key file
// to handle.
void writeAllOrDie(int fd, const char *path, const void *data, size_t length)
{
    if (_tools_write_all(fd, data, length, -1) != length)
        g_error("Could not write key file '%s': %s", path, g_strerror(errno));
}

// A new file that nobody can have prepared: a stale one is removed first, links are refused.
int createFresh(const char *path, mode_t mode)
{
    // Any existing file or link at the path is removed first; the open with O_EXCL then fails if
    // something was created there in between.
    if (unlink(path) != 0 && errno != ENOENT)
        return -1;
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Writes the PEM text held in a memory BIO to the descriptor and flushes it to disk before
// closing; every failure is fatal.
void writePem(BIO *pem, int fd, const char *path)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(pem, &data);
    if (length <= 0)
        g_error("Could not write key file '%s': %s", path, "no PEM data");
    writeAllOrDie(fd, path, data, static_cast<size_t>(length));
    if (fsync(fd) != 0 || close(fd) != 0)
        g_error("Could not write key file '%s': %s", path, g_strerror(errno));
}

// Returns the file's bytes with their length, or NULL when the file cannot be read.
gchar *readKeyFile(const char *name, gsize *length)
{
    gchar *path = g_build_filename(c_keyDirectory, name, nullptr);
    gchar *contents = nullptr;
    if (!g_file_get_contents(path, &contents, length, nullptr))
        contents = nullptr;
    g_free(path);
    return contents;
}

// Wipes exactly length bytes before freeing; NULL is accepted.
void freeSecret(gchar *secret, gsize length)
{
    if (secret)
        OPENSSL_cleanse(secret, length);
    g_free(secret);
}

} // namespace

// Prepares the shared context ahead of use and cancels a release that is still pending from an
// earlier deinit.
void tools_rsa_static_init(void)
{
    std::lock_guard<std::mutex> lock(s_cryptoMutex);
    prepareShared();
    s_releaseRequested = false;
}

// Releases at once when no operation holds a CryptoUse; otherwise the last ~CryptoUse does it.
void tools_rsa_static_deinit(void)
{
    std::lock_guard<std::mutex> lock(s_cryptoMutex);
    if (!s_prepared)
        return;
    if (s_cryptoUsers == 0)
        releaseShared();
    else
        s_releaseRequested = true;
}

// Generates a new key pair and replaces both key files. Each key is first written and synced under
// a .tmp name and then renamed over its final path, so readers see either the old file or the
// complete new one. Any failure aborts the process.
void tools_rsa_create_keys(void)
{
    gchar *publicPath = g_build_filename(c_keyDirectory, c_publicKeyName, nullptr);
    gchar *privatePath = g_build_filename(c_keyDirectory, c_privateKeyName, nullptr);
    gchar *publicTemporary = g_strconcat(publicPath, c_temporarySuffix, nullptr);
    gchar *privateTemporary = g_strconcat(privatePath, c_temporarySuffix, nullptr);
    g_mkdir_with_parents(c_keyDirectory, 0755);

    // Both temporary files are created before the key is generated.
    const int publicFd = createFresh(publicTemporary, 0644);
    if (publicFd < 0)
        g_error("Could not create public key file at '%s': %s", c_keyDirectory, g_strerror(errno));
    // The private key goes only into a file that is 0600 from its first byte on.
    const int privateFd = createFresh(privateTemporary, 0600);
    if (privateFd < 0)
        g_error("Could not create private key file at '%s': %s", c_keyDirectory, g_strerror(errno));

    CryptoUse crypto;
    EVP_PKEY *generated = nullptr;
    {
        Owned<EVP_PKEY_CTX> generator(EVP_PKEY_CTX_new_from_name(crypto.context(), "RSA", nullptr));
        // EVP parameters take pointers, so the bit count and exponent need lvalues of the exact C
        // types that the constructors expect.
        size_t bits = c_keyBits;
        unsigned exponent = c_publicExponent;
        OSSL_PARAM parameters[] = {OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_BITS, &bits),
                                   OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
                                   OSSL_PARAM_construct_end()};
        if (!generator || EVP_PKEY_keygen_init(generator.get()) <= 0 ||
            EVP_PKEY_CTX_set_params(generator.get(), parameters) <= 0 ||
            EVP_PKEY_generate(generator.get(), &generated) <= 0)
            g_error("Could not generate RSA key pair: %lu", ERR_get_error());
    }
    Owned<EVP_PKEY> key(generated);

    Owned<BIO> publicPem(BIO_new(BIO_s_mem()));
    // The private PEM is built in a secure-memory BIO; it is written in the traditional RSA
    // format, with no cipher or password.
    Owned<BIO> privatePem(BIO_new(BIO_s_secmem()));
    if (!publicPem || !privatePem || PEM_write_bio_PUBKEY(publicPem.get(), key.get()) <= 0 ||
        PEM_write_bio_PrivateKey_traditional(privatePem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) <= 0)
        g_error("Could not generate RSA key pair: %lu", ERR_get_error());
    writePem(publicPem.get(), publicFd, publicTemporary);
    writePem(privatePem.get(), privateFd, privateTemporary);

    // The public key is renamed first, so a crash between the two renames leaves a new public file
    // beside an old private one, which tools_rsa_load_keys detects.
    if (rename(publicTemporary, publicPath) != 0)
        g_error("Could not write key file '%s': %s", publicPath, g_strerror(errno));
    if (rename(privateTemporary, privatePath) != 0)
        g_error("Could not write key file '%s': %s", privatePath, g_strerror(errno));
    // Syncing the directory makes the renames themselves durable; failing to open it is tolerated.
    const int directoryFd = open(c_keyDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        fsync(directoryFd);
        close(directoryFd);
    }

    g_free(publicPath);
    g_free(privatePath);
    g_free(publicTemporary);
    g_free(privateTemporary);
}

// Loads the key files into the in-memory cache, only when the two keys work together. Once both
// are cached, it returns TRUE without reading the files again.
gboolean tools_rsa_load_keys(void)
{
    if (s_publicKey && s_privateKey)
        return TRUE;

    gsize publicLength = 0;
    gsize privateLength = 0;
    gchar *publicPem = readKeyFile(c_publicKeyName, &publicLength);
    gchar *privatePem = readKeyFile(c_privateKeyName, &privateLength);
    gboolean fit = FALSE;
    // Both files must exist and be at least 32 bytes long; otherwise the function returns FALSE
    // and keeps any cached keys.
    if (publicPem && privatePem && publicLength >= c_minimumKeyTextLength && privateLength >= c_minimumKeyTextLength) {
        // The Base64 of the whole PEM file is the key text form that readKey decodes.
        gchar *publicText = g_base64_encode(reinterpret_cast<const guchar *>(publicPem), publicLength);
        gchar *privateText = g_base64_encode(reinterpret_cast<const guchar *>(privatePem), privateLength);
        // The keys are proven by a full round trip through the public encryption and private
        // decryption below, each of which takes its own CryptoUse.
        gchar *encrypted = tools_rsa_public_encrypt(publicText, c_testMessage);
        gchar *decrypted = encrypted ? tools_rsa_private_decrypt(privateText, encrypted) : nullptr;
        fit = decrypted && strcmp(decrypted, c_testMessage) == 0;
        // Only a pair that decrypts the test message exactly replaces the cached keys. A
        // mismatched pair is discarded, and the old cache is left as it was.
        if (fit) {
            g_free(s_publicKey);
            freeSecret(s_privateKey, s_privateKey ? strlen(s_privateKey) : 0);
            s_publicKey = publicText;
            s_privateKey = privateText;
        } else {
            g_warning("tools_rsa_load_keys: keys don't fit together");
            g_free(publicText);
            freeSecret(privateText, strlen(privateText));
        }
        g_free(encrypted);
        g_free(decrypted);
    }
    g_free(publicPem);
    freeSecret(privatePem, privateLength);
    return fit;
}

// Clears the cache, wiping the private key text, so the next tools_rsa_load_keys reads the files
// again.
void _tools_rsa_forget_keys_for_tests(void)
{
    g_free(s_publicKey);
    freeSecret(s_privateKey, s_privateKey ? strlen(s_privateKey) : 0);
    s_publicKey = nullptr;
    s_privateKey = nullptr;
}

// The returned text is owned here. It stays valid until a successful load replaces it or the cache
// is cleared, and it is NULL before any load.
const gchar *tools_rsa_get_public_key(void)
{
    return s_publicKey;
}

const gchar *tools_rsa_get_private_key(void)
{
    return s_privateKey;
}

// Encrypts the bytes straight into RSA block text, with no session key and no Blowfish;
// tools_rsa_private_decrypt_binary reverses it.
gchar *tools_rsa_public_encrypt_binary(const gchar *keyBase64, const guint8 *data, gsize length)
{
    g_return_val_if_fail(keyBase64 != NULL, NULL);
    g_return_val_if_fail(strlen(keyBase64) >= 32, NULL);
    // NULL data returns NULL without a warning, while a NULL or short key fails through
    // g_return_val_if_fail.
    if (!data)
        return nullptr;
    CryptoUse crypto;
    Owned<EVP_PKEY> key = readKey(crypto.context(), keyBase64, false);
    if (!key)
        return nullptr;
    return encryptBlocks(crypto.context(), key.get(), data, length);
}

GByteArray *tools_rsa_private_decrypt_binary(const gchar *keyBase64, const gchar *blockText)
{
    g_return_val_if_fail(keyBase64 != NULL, NULL);
    g_return_val_if_fail(strlen(keyBase64) >= 32, NULL);
    if (!blockText)
        return nullptr;
    CryptoUse crypto;
    Owned<EVP_PKEY> key = readKey(crypto.context(), keyBase64, true);
    if (!key)
        return nullptr;
    return decryptBlocks(crypto.context(), key.get(), blockText);
}

// The result is the Base64 of [32-bit little-endian length N][N bytes of RSA block text of the
// session key][Blowfish-CBC ciphertext of the message and its NUL]. For a 1024-bit key and the
// message "abc" that is 4 + 344 + 8 = 356 bytes before encoding.
gchar *tools_rsa_public_encrypt(const gchar *keyBase64, const gchar *message)
{
    g_return_val_if_fail(keyBase64 != NULL, NULL);
    g_return_val_if_fail(strlen(keyBase64) >= 32, NULL);
    g_return_val_if_fail(message != NULL, NULL);

    CryptoUse crypto;
    Owned<EVP_PKEY> key = readKey(crypto.context(), keyBase64, false);
    if (!key)
        return nullptr;
    // All 128 random bytes are RSA-encrypted, even though the cipher reads only its key and IV
    // from the start of them.
    guint8 sessionKey[c_sessionKeySize];
    if (RAND_bytes_ex(crypto.context(), sessionKey, sizeof sessionKey, 0) != 1) {
        ERR_clear_error();
        g_warning("tools_rsa_public_encrypt: no random session key");
        return nullptr;
    }
    gchar *keyText = encryptBlocks(crypto.context(), key.get(), sessionKey, sizeof sessionKey);
    if (!keyText) {
        OPENSSL_cleanse(sessionKey, sizeof sessionKey);
        return nullptr;
    }

    GByteArray *blob = g_byte_array_new();
    // The length is fixed to little-endian so the layout does not depend on the host byte order.
    const guint32 keyTextLength = GUINT32_TO_LE(static_cast<guint32>(strlen(keyText)));
    g_byte_array_append(blob, reinterpret_cast<const guint8 *>(&keyTextLength), sizeof keyTextLength);
    g_byte_array_append(blob, reinterpret_cast<const guint8 *>(keyText), static_cast<guint>(strlen(keyText)));
    g_free(keyText);

    // The terminating NUL is encrypted too, so decryption normally yields a C string already.
    const bool encrypted = blowfish(crypto.context(), true, sessionKey, reinterpret_cast<const guint8 *>(message),
                                    strlen(message) + 1, blob);
    OPENSSL_cleanse(sessionKey, sizeof sessionKey);
    gchar *result = encrypted ? g_base64_encode(blob->data, blob->len) : nullptr;
    g_byte_array_unref(blob);
    return result;
}

// Reverses tools_rsa_public_encrypt with a private key text and returns a newly allocated string,
// or NULL after logging which step failed.
gchar *tools_rsa_private_decrypt(const gchar *keyBase64, const gchar *messageBase64)
{
    g_return_val_if_fail(keyBase64 != NULL, NULL);
    g_return_val_if_fail(strlen(keyBase64) >= 32, NULL);
    g_return_val_if_fail(messageBase64 != NULL, NULL);

    gsize length = 0;
    guchar *blob = g_base64_decode(messageBase64, &length);
    gchar *result = nullptr;
    guint32 keyTextLength = 0;
    // The checks run in order: the length prefix is present, it is at most 1024, the key text
    // fits, and at least four bytes of ciphertext follow.
    if (length < sizeof keyTextLength) {
        g_warning("Crypted Message has wrong format: Could not read keyLen.");
    } else if (memcpy(&keyTextLength, blob, sizeof keyTextLength),
               (keyTextLength = GUINT32_FROM_LE(keyTextLength)) > c_maximumKeyTextLength) {
        g_warning("Crypted Message has wrong format: keyLen > 1024");
    } else if (length - sizeof keyTextLength < keyTextLength) {
        g_warning("Crypted Message has wrong format: Could not read key.");
    } else if (length - sizeof keyTextLength - keyTextLength < 4) {
        g_warning("Crypted Message has wrong format: Could not read msg len.");
    } else {
        // The key text is copied into its own string because decryptBlocks Base64-decodes a
        // NUL-terminated string.
        gchar *keyText = g_strndup(reinterpret_cast<const gchar *>(blob) + sizeof keyTextLength, keyTextLength);
        CryptoUse crypto;
        Owned<EVP_PKEY> key = readKey(crypto.context(), keyBase64, true);
        GByteArray *sessionKey = key ? decryptBlocks(crypto.context(), key.get(), keyText) : nullptr;
        g_free(keyText);
        // The cipher needs 16 key bytes (and the first 8 as vector); a shorter session key is no key.
        if (!sessionKey || sessionKey->len < c_blowfishKeySize) {
            g_warning("Could not decrypt message. The keys might not fit together.");
        } else {
            // The ciphertext starts right after the prefix and the key text, and runs to the end
            // of the decoded data.
            const size_t offset = sizeof keyTextLength + keyTextLength;
            GByteArray *plain = g_byte_array_new();
            if (!blowfish(crypto.context(), false, sessionKey->data, blob + offset, length - offset, plain)) {
                g_warning("Could not decrypt message. The encrypted message is truncated or damaged.");
                OPENSSL_cleanse(plain->data, plain->len);
                g_byte_array_unref(plain);
            } else {
                // A NUL is appended when the plaintext lacks one, for example when it was produced
                // without its terminator, so the result is always a valid C string.
                if (plain->len == 0 || plain->data[plain->len - 1] != '\0') {
                    const guint8 nul = 0;
                    g_byte_array_append(plain, &nul, 1);
                }
                // g_byte_array_free with FALSE hands over the data buffer, and the caller frees it
                // with g_free.
                result = reinterpret_cast<gchar *>(g_byte_array_free(plain, FALSE));
            }
        }
        if (sessionKey) {
            OPENSSL_cleanse(sessionKey->data, sessionKey->len);
            g_byte_array_unref(sessionKey);
        }
    }
    g_free(blob);
    return result;
}

// Checks a SHA-256 RSA signature over the data against a public key given as plain PEM text, not
// Base64. Only a verification result of exactly 1 counts as valid.
gboolean sonavera_rsa_verify_with_pubkey(const guint8 *data, gsize length, const guint8 *signature,
                                         gsize signature_length, const gchar *pem_public_key)
{
    // NULL data is accepted only together with a zero length.
    g_return_val_if_fail(data != NULL || length == 0, FALSE);
    g_return_val_if_fail(signature != NULL, FALSE);
    g_return_val_if_fail(pem_public_key != NULL, FALSE);

    // Prepared for this call alone: update images are verified on a worker thread, which must not
    // touch the library's shared state while the main thread may set it up or release it.
    Crypto own;
    // When the private context cannot be set up, the function returns FALSE; release still runs,
    // to free anything partly set up.
    OSSL_LIB_CTX *libraryContext = prepare(own) ? own.context : nullptr;
    gboolean valid = FALSE;
    if (libraryContext) {
        Owned<EVP_PKEY> key(readPem(libraryContext, pem_public_key, strlen(pem_public_key), false));
        Owned<EVP_MD_CTX> digest(EVP_MD_CTX_new());
        if (key && digest &&
            EVP_DigestVerifyInit_ex(digest.get(), nullptr, "SHA256", libraryContext, nullptr, key.get(), nullptr) > 0)
            valid = EVP_DigestVerify(digest.get(), signature, signature_length, data, length) == 1;
        ERR_clear_error();
    }
    release(own);
    return valid;
}

// The key file is read on every call. Only an unreadable file falls back to the built-in key; a
// readable file that holds no valid key makes every check fail.
gboolean sonavera_rsa_verify(const guint8 *data, gsize length, const guint8 *signature, gsize signature_length)
{
    gchar *pem = nullptr;
    if (!g_file_get_contents(sonavera_rsa_get_update_key_file(), &pem, nullptr, nullptr))
        pem = nullptr;
    const gboolean valid =
        sonavera_rsa_verify_with_pubkey(data, length, signature, signature_length, pem ? pem : c_builtinUpdateKey);
    g_free(pem);
    return valid;
}

// Returns the configured path, or the default path when none has been set.
const gchar *sonavera_rsa_get_update_key_file(void)
{
    const gchar *path = s_updateKeyFile.load();
    return path ? path : c_defaultUpdateKeyFile;
}

// g_intern_string gives a copy that is never freed, so the pointer stored in the atomic stays
// valid for any reader; NULL restores the default path.
void sonavera_rsa_set_update_key_file(const gchar *path)
{
    s_updateKeyFile.store(path ? g_intern_string(path) : nullptr);
}

// The built-in PEM text, with static storage.
const gchar *sonavera_rsa_get_builtin_update_key(void)
{
    return c_builtinUpdateKey;
}
