#pragma once

// The signature the maker's backend checks: HMAC-SHA256 of "first:second" under the key made of
// the key part, a colon and a constant the backend shares, as 64 lower-case hex digits.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace Tools
{

class SonaveraBackendHmacCreator
{
public:
    SonaveraBackendHmacCreator(const String &first, const String &second, const String &keyPart);

    String createHmac() const;

    // The constant shared with the backend (25 printable ASCII characters in the built-in value).
    // Setting the empty text restores the built-in one.
    static String getKeyConstant();
    static void setKeyConstant(const String &constant);

private:
    String m_first;
    String m_second;
    String m_keyPart;
};

} // namespace Tools
} // namespace Morvex
