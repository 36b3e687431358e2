/*
 * Turns a relative cloud API path into its absolute URI through the platform API library.
 */
#include <sonaveracpp/ServicesHelper.h>

#include <sonavera/api/sonavera_api.h>

namespace Morvex
{
namespace Tools
{

String ServicesHelper::getUri(const String &path)
{
    CPointer<GUri> uri(sonavera_api_get_uri(path.c_str()));
    return String(uri.get(), false);
}

} // namespace Tools
} // namespace Morvex
