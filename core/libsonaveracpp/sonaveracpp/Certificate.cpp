/*
 * Loads the process-wide TLS identity lazily: get() builds a single Certificate under s_mutex on
 * its first call. setIdentityFile() swaps the path and drops that instance, so the next get()
 * reads again. The constructor prefers the configured or default file and falls back to the
 * built-in PEM only when that file does not exist.
 */
#include <sonaveracpp/Certificate.h>

#include <sonaveracpp/Tracer.h>

#include "TlsIdentityBuiltin.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace Morvex
{
namespace Tools
{

const char *const c_pem = SONAVERACPP_BUILTIN_TLS_IDENTITY;

namespace
{

std::mutex s_mutex;
// Both guarded by s_mutex.
std::unique_ptr<std::string> s_identityFile;
std::unique_ptr<Certificate> s_instance;

} // namespace

Certificate::Certificate()
{
    // Made under s_mutex (get()).
    const std::string path = s_identityFile ? *s_identityFile : c_defaultIdentityFile;
    GError *error = nullptr;
    char *contents = nullptr;
    gsize length = 0;
    // Any other read failure leaves error set, so the identity ends up empty rather than falling
    // back to the built-in one.
    if (g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        m_certificate.reset(g_tls_certificate_new_from_pem(contents, -1, &error));
        // The text holds a private key: leave no copy of it behind.
        explicit_bzero(contents, length);
        g_free(contents);
    } else if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        g_clear_error(&error);
        m_certificate.reset(g_tls_certificate_new_from_pem(c_pem, -1, &error));
    }
    if (error) {
        Tracer::handleError("Certificate", error);
        m_certificate.reset();
    }
}

Certificate::~Certificate() = default;

CPointer<GTlsCertificate> Certificate::get()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_instance) {
        s_instance.reset(new Certificate());
    }
    return s_instance->m_certificate;
}

const char *Certificate::getIdentityFile()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Interned, so the text stays valid whatever later calls set.
    return s_identityFile ? g_intern_string(s_identityFile->c_str()) : c_defaultIdentityFile;
}

void Certificate::setIdentityFile(const char *path)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (path) {
        s_identityFile = std::make_unique<std::string>(path);
    } else {
        s_identityFile.reset();
    }
    // Dropping the instance releases only its own reference; certificates already returned by
    // get() stay with their holders.
    s_instance.reset();
}

} // namespace Tools
} // namespace Morvex
