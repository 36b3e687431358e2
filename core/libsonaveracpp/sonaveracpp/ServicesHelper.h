#pragma once

// Absolute URIs of the cloud API's relative paths, as the platform library's services files map
// them.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace Tools
{

class ServicesHelper
{
public:
    // The whole URI as text; empty when the path maps to none.
    static String getUri(const String &path);
};

} // namespace Tools
} // namespace Morvex
