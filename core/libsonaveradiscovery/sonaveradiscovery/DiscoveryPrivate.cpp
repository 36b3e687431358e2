/*
 * Turns JSON values into text for log lines and for size measurement, and catches any exception
 * from dump so that a fixed fallback text is returned instead.
 */
#include "DiscoveryPrivate.h"

namespace Morvex
{
namespace Discovery
{
namespace Detail
{

Tools::String printIndented(const nlohmann::json &value)
{
    try {
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception &) {
        return "<unprintable JSON value>";
    }
}

Tools::String printCompact(const nlohmann::json &value)
{
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception &) {
        // The empty text has size zero, and that size is what the subscriber's bound check then
        // compares.
        return Tools::String();
    }
}

} // namespace Detail
} // namespace Discovery
} // namespace Morvex
