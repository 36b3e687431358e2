#pragma once

// Helpers the discovery classes share and do not offer.

#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

namespace Morvex
{
namespace Discovery
{
namespace Detail
{

// The value indented by two, for log lines. Never throws: texts that are not UTF-8 have their bad
// bytes replaced.
Tools::String printIndented(const nlohmann::json &value);

// The value in its compact form, the size a broker measures. Never throws.
Tools::String printCompact(const nlohmann::json &value);

} // namespace Detail
} // namespace Discovery
} // namespace Morvex
