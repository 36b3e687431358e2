#pragma once

// The key a device-to-device API request proves itself with: the SHA-256 of the called host's
// text, a constant every device shares and the shared text, as 64 lower-case hex digits.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace Tools
{

class XAuthKeyCreator
{
public:
    XAuthKeyCreator(const String &sharedText, const String &host);

    String createKey() const;

    // The constant every device makes and checks keys with (15 printable ASCII characters in the
    // built-in value). Setting the empty text restores the built-in one.
    static String getKeyConstant();
    static void setKeyConstant(const String &constant);

private:
    String m_sharedText;
    String m_host;
};

} // namespace Tools
} // namespace Morvex
