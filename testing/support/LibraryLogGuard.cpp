/*
 * Sends every GLib log message through a judge that records criticals and warnings from domains
 * outside the project, unless a living ExpectedLibraryLog takes them. Messages arrive two ways:
 * the g_log() API reaches defaultHandler, which is installed as GLib's default handler, and
 * structured logging reaches writer. Both paths then pass the message on, to the downstream
 * handler or to GLib's default writer. s_expected and s_unexpected are shared across threads under
 * s_lock. A GoogleTest listener turns s_unexpected into failures at each case start and end, at
 * each suite end and at the end of the run, so a message counts against whichever case runs when
 * the list is next reported.
 */
#include "LibraryLogGuard.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace LibraryLogGuard
{
namespace
{

struct Message {
    std::string domain;
    std::string level;
    std::string text;
};

std::mutex s_lock;
std::vector<ExpectedLibraryLog *> s_expected;
std::vector<Message> s_unexpected;

// The handler the program installed as GLib's default; the guard passes every message on to it.
std::atomic<GLogFunc> s_downstream{g_log_default_handler};
std::atomic<gpointer> s_downstreamData{nullptr};

// A null domain counts as ours. The prefix test covers the first 8 characters, so both
// "Sonavera:Tools" and "Sonaveracpp" match.
bool isOurs(const char *domain)
{
    return !domain || std::strncmp(domain, "Sonavera", 8) == 0;
}

void judge(const char *domain, GLogLevelFlags level, const char *message)
{
    // isOurs returns true for a null domain, so domain is non-null by the time domainText is built
    // from it.
    if (!(level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) || isOurs(domain))
        return;
    const std::string domainText = domain;
    const std::string text = message ? message : "";
    std::lock_guard<std::mutex> lock(s_lock);
    // The first expectation that takes the message counts it, and later ones never see that
    // message.
    for (ExpectedLibraryLog *expected : s_expected) {
        if (expected->takes(domainText, text))
            return;
    }
    s_unexpected.push_back({domainText, (level & G_LOG_LEVEL_CRITICAL) ? "critical" : "warning", text});
}

void defaultHandler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    judge(domain, level, message);
    // The guard judges first and always forwards, so the handler installed through the overriding
    // g_log_set_default_handler still gets every message.
    s_downstream.load()(domain, level, message, s_downstreamData.load());
}

GLogWriterOutput writer(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer data)
{
    const char *domain = nullptr;
    const char *message = nullptr;
    bool oldApi = false;
    for (gsize i = 0; i < count; ++i) {
        // Text fields carry length -1 (nul-terminated).
        if (fields[i].length != -1)
            continue;
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char *>(fields[i].value);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = static_cast<const char *>(fields[i].value);
        else if (std::strcmp(fields[i].key, "GLIB_OLD_LOG_API") == 0)
            oldApi = true;
    }
    // A g_log() message reaches the writer only through g_log_default_handler, after the guard's
    // handler (or a test's own domain handler) has had it.
    if (!oldApi)
        judge(domain, level, message);
    return g_log_writer_default(level, fields, count, data);
}

void report(const char *when)
{
    std::vector<Message> messages;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        // Swapping empties the shared list under the lock, so each message is reported once, and
        // the failures are added without holding s_lock.
        messages.swap(s_unexpected);
    }
    for (const Message &message : messages) {
        ADD_FAILURE() << "A library logged a " << message.level << " " << when << " (domain \"" << message.domain
                      << "\"): " << message.text
                      << "\n(our misuse until shown otherwise; a case that provokes it on purpose declares it with "
                         "LibraryLogGuard::ExpectedLibraryLog)";
    }
}

class Listener : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override { report("before this case started"); }
    void OnTestEnd(const ::testing::TestInfo &) override { report("during this case"); }
    void OnTestSuiteEnd(const ::testing::TestSuite &) override { report("in the suite's set-up or tear-down"); }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest &) override { report("outside the cases"); }
};

struct Installer {
    Installer()
    {
        g_log_set_writer_func(writer, nullptr, nullptr);
        using SetDefault = GLogFunc (*)(GLogFunc, gpointer);
        // RTLD_NEXT finds GLib's own g_log_set_default_handler behind the override at the end of
        // this file. Calling the override would only change s_downstream.
        auto real = reinterpret_cast<SetDefault>(dlsym(RTLD_NEXT, "g_log_set_default_handler"));
        real(defaultHandler, nullptr);
        ::testing::UnitTest::GetInstance()->listeners().Append(new Listener);
    }
};

// Constructed during this file's static initialization, so the writer, handler and listener are in
// place before the cases run.
const Installer s_installer;

} // namespace

ExpectedLibraryLog::ExpectedLibraryLog(std::string domain, std::string part)
    : m_domain(std::move(domain)), m_part(std::move(part))
{
    std::lock_guard<std::mutex> lock(s_lock);
    s_expected.push_back(this);
}

ExpectedLibraryLog::~ExpectedLibraryLog()
{
    std::lock_guard<std::mutex> lock(s_lock);
    // Dropping the pointer keeps judge from calling an expectation that no longer exists.
    s_expected.erase(std::remove(s_expected.begin(), s_expected.end(), this), s_expected.end());
}

int ExpectedLibraryLog::count() const
{
    std::lock_guard<std::mutex> lock(s_lock);
    return m_count;
}

bool ExpectedLibraryLog::takes(const std::string &domain, const std::string &message)
{
    if (domain != m_domain || message.find(m_part) == std::string::npos)
        return false;
    // takes runs only inside judge with s_lock held, which is why count() takes the lock too.
    ++m_count;
    return true;
}

} // namespace LibraryLogGuard

// Taken over in test programs, so that a handler the program installs (the tracer's) comes after
// the guard rather than in its place. Exported from the executable, so that the libraries' calls
// reach it; the guard's own handler stays GLib's.
extern "C" GLogFunc g_log_set_default_handler(GLogFunc handler, gpointer data)
{
    // A null handler falls back to g_log_default_handler, so defaultHandler always has something
    // to call.
    GLogFunc previous = LibraryLogGuard::s_downstream.exchange(handler ? handler : g_log_default_handler);
    LibraryLogGuard::s_downstreamData.store(data);
    return previous;
}
