#include <sonaveramessaging/SessionPrivate.h>

namespace Morvex
{
namespace Messaging
{

std::unique_ptr<SessionProvider> s_theSessionProvider;

Tools::Connection Session::registerSimpleFunction(const Tools::String &path, VoidFunction handler)
{
    return registerFunction(
        path,
        [handler = std::move(handler)](const json &arguments, const ResultFunction &reply) {
            handler(arguments);
            if (reply) {
                reply(std::error_code(0, std::system_category()), json());
            }
        },
        EndpointStateFunction());
}

} // namespace Messaging
} // namespace Morvex
