// Cases for tests/library-log-guard.sh, which runs them one at a time and checks which pass: the
// library log guard's own test. Not a test by itself (several cases here fail on purpose).

#include "LibraryLogGuard.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace
{

// GLib's own argument check: a critical in the domain "GLib".
void provokeGlibCritical()
{
    g_hash_table_insert(nullptr, nullptr, nullptr);
}

TEST(LibraryLogProbe, GlibCriticalFails)
{
    provokeGlibCritical();
}

TEST(LibraryLogProbe, DeclaredCriticalPasses)
{
    LibraryLogGuard::ExpectedLibraryLog expected("GLib", "hash_table != NULL");
    provokeGlibCritical();
    EXPECT_EQ(expected.count(), 1);
}

TEST(LibraryLogProbe, DeclarationOfAnotherMessageDoesNotCover)
{
    LibraryLogGuard::ExpectedLibraryLog expected("GLib", "some other text");
    provokeGlibCritical();
}

TEST(LibraryLogProbe, OwnDomainCriticalPasses)
{
    g_log("Sonavera:Tools", G_LOG_LEVEL_CRITICAL, "our own argument check");
    g_log("Sonaveracpp", G_LOG_LEVEL_WARNING, "our own warning");
}

TEST(LibraryLogProbe, LibraryMessageBelowWarningPasses)
{
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
    g_log("GLib-GIO", G_LOG_LEVEL_INFO, "an info");
}

TEST(LibraryLogProbe, CriticalOnAnotherThreadFails)
{
    GThread *thread = g_thread_new(
        "probe",
        [](gpointer) -> gpointer {
            provokeGlibCritical();
            return nullptr;
        },
        nullptr);
    g_thread_join(thread);
}

TEST(LibraryLogProbe, StructuredWarningFails)
{
    g_log_structured("libsoup", G_LOG_LEVEL_WARNING, "MESSAGE", "a structured warning");
}

// A program that installs its own default handler (the tracer does) still has the guard in front.
TEST(LibraryLogProbe, WarningBehindTheProgramsHandlerFails)
{
    static int handled = 0;
    g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) { ++handled; }, nullptr);
    g_log("gupnp-service-proxy", G_LOG_LEVEL_WARNING, "a warning of an unknown domain");
    g_log_set_default_handler(g_log_default_handler, nullptr);
    EXPECT_EQ(handled, 1);
}

} // namespace
