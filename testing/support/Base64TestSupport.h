#pragma once

// Base64 both ways with GLib's coder, for tests and test programs that build or read encoded
// texts (key files, stored passwords) without the tools library.

#include <glib.h>

#include <string>

namespace Base64TestSupport
{

inline std::string base64(const std::string &data)
{
    gchar *text = g_base64_encode(reinterpret_cast<const guchar *>(data.data()), data.size());
    std::string result(text);
    g_free(text);
    return result;
}

inline std::string unbase64(const std::string &text)
{
    gsize length = 0;
    guchar *data = g_base64_decode(text.c_str(), &length);
    std::string result(reinterpret_cast<char *>(data), length);
    g_free(data);
    return result;
}

} // namespace Base64TestSupport
