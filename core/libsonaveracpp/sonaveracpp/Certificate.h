#pragma once

// The TLS identity HTTPS servers of this library present: a certificate with its private key.
// Each build makes its own self-signed identity (no key is kept in the source tree); a device
// carries its own in a PEM file, read in place of the built-in one when it exists.

#include <sonaveracpp/CPointer.h>

#include <gio/gio.h>

namespace Morvex
{
namespace Tools
{

// The built-in identity: one PEM certificate block directly followed by its PKCS #8 private-key
// block (RSA, 4096 bits), written without line breaks.
extern const char *const c_pem;

class Certificate
{
public:
    // Where a device keeps its own identity (certificate and key blocks, PEM).
    static constexpr const char *c_defaultIdentityFile = "/etc/sonavera/tls-identity.pem";

    virtual ~Certificate();
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;

    // A new reference to the process-wide certificate object, made on first use; empty when the
    // identity does not load. Any thread.
    static CPointer<GTlsCertificate> get();

    // The identity is read from this file when it exists, else the built-in one is used; a file
    // that exists but cannot be read or does not hold an identity gives none. Setting the path
    // (null restores the default) makes the next get() load anew; references handed out before
    // stay valid.
    static const char *getIdentityFile();
    static void setIdentityFile(const char *path);

private:
    Certificate();

    CPointer<GTlsCertificate> m_certificate;
};

} // namespace Tools
} // namespace Morvex
