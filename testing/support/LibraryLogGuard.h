#pragma once

// Every GoogleTest program of the tree links the library log guard (sonavera_add_gtest): a case
// fails when a library outside the project (GLib, GObject, GIO, libsoup, GUPnP, GSSDP: any log
// domain that is not ours) logs a critical or a warning while it runs, on any thread. Such a
// message is a misuse of the library until shown otherwise, and AddressSanitizer does not see
// inside those libraries. Our own domains ("Sonavera...", and messages without a domain) are not
// judged, so the argument checks of our code stay usable in tests.
//
// A case that provokes a library message on purpose (a hostile peer, a bad argument it tests)
// declares it for as long as an ExpectedLibraryLog lives. A test's own g_log_set_handler for a
// library domain also takes that domain's messages before the guard sees them.
//
// How it sees everything: the guard is GLib's default log handler for the whole run and passes
// each message on to whichever handler the program installs (g_log_set_default_handler is taken
// over in the test program, so the tracer's handler ends up behind the guard instead of in front
// of it), and it is GLib's structured-log writer, for libraries built with structured logging.
// A message is reported as a failure of the case that runs when the guard next looks: at the end
// of every case, suite and the whole run.

#include <string>

namespace LibraryLogGuard
{

class ExpectedLibraryLog
{
public:
    // Criticals and warnings of that domain whose text contains part (any text when empty).
    explicit ExpectedLibraryLog(std::string domain, std::string part = std::string());
    ~ExpectedLibraryLog();
    ExpectedLibraryLog(const ExpectedLibraryLog &) = delete;
    ExpectedLibraryLog &operator=(const ExpectedLibraryLog &) = delete;

    // How many messages it has taken so far.
    int count() const;

    // Called by the guard, under its lock.
    bool takes(const std::string &domain, const std::string &message);

private:
    std::string m_domain;
    std::string m_part;
    int m_count = 0;
};

} // namespace LibraryLogGuard
