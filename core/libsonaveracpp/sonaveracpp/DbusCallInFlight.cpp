#include <sonaveracpp/DbusCallInFlight.h>

namespace Morvex
{
namespace Tools
{

DbusCallInFlight::~DbusCallInFlight() = default;

} // namespace Tools
} // namespace Morvex
