/*
 * Each severity helper passes its own fixed level number, the process name and false to
 * Tracer::writeEntry, and forwards every caller argument unchanged in order.
 */
#pragma once

// Short forms for the link's log entries, all under the process's name.

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU::Log
{

// Re-exported so that callers can put Log::NoSpace among the arguments without naming Tools.
constexpr auto NoSpace = Tools::NoSpace;

template <typename... Args> void info(const Args &...args)
{
    Tools::Tracer::writeEntry(static_cast<Tools::Tracer::Level>(2), Tools::Tracer::getProcessName(), false, args...);
}

template <typename... Args> void notice(const Args &...args)
{
    Tools::Tracer::writeEntry(static_cast<Tools::Tracer::Level>(3), Tools::Tracer::getProcessName(), false, args...);
}

template <typename... Args> void warning(const Args &...args)
{
    Tools::Tracer::writeEntry(static_cast<Tools::Tracer::Level>(4), Tools::Tracer::getProcessName(), false, args...);
}

template <typename... Args> void error(const Args &...args)
{
    Tools::Tracer::writeEntry(static_cast<Tools::Tracer::Level>(5), Tools::Tracer::getProcessName(), false, args...);
}

} // namespace Morvex::HW::MCU::Log
