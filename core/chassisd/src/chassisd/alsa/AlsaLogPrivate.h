#pragma once

// Short forms for the ALSA control layer's log entries, all under the process's name.

#include <sonaveracpp/Tracer.h>

namespace Morvex::AlsaLog
{

constexpr auto NoSpace = Tools::NoSpace;

template <typename... Args> void write(Tools::Tracer::Level level, bool fatal, const Args &...args)
{
    Tools::Tracer::writeEntry(level, Tools::Tracer::getProcessName(), fatal, args...);
}

template <typename... Args> void info(const Args &...args)
{
    write(Tools::Tracer::Info, false, args...);
}

template <typename... Args> void notice(const Args &...args)
{
    write(Tools::Tracer::Notice, false, args...);
}

template <typename... Args> void warning(const Args &...args)
{
    write(Tools::Tracer::Warning, false, args...);
}

template <typename... Args> void error(const Args &...args)
{
    write(Tools::Tracer::Error, false, args...);
}

// Ends the process; returns only where a test has taken the log over.
template <typename... Args> void fatal(const Args &...args)
{
    write(Tools::Tracer::Fatal, true, args...);
}

} // namespace Morvex::AlsaLog
