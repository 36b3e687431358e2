/*
 * Watches the main loop from a thread of its own. A one-shot timer's callback on the main thread
 * stamps the monotonic second into m_lastLifeSign and re-arms itself; the thread wakes about every
 * second and measures the gap since that stamp. After enough late checks reaching the timeout it
 * sends aboutToKill, then traps the main thread or kills the process. The two threads share the
 * stamp and the suspension flag.
 */
#include <sonaveracpp/WatchDog.h>

#include <sonaveracpp/Tracer.h>

#include <sonavera/trace/sonavera_trace.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace Morvex
{

// Runs on the thread the watchdog aims SIGTRAP at, so the logged callers are the stuck main
// thread's.
void sigTrap(int)
{
    sonavera_trace_callers();
    std::abort();
}

namespace Tools
{

namespace
{

const unsigned c_checkIntervalMs = 1000;
// The watchdog thread sleeps in slices, so that destruction need not wait a whole interval.
const unsigned c_sleepSliceMs = 50;

} // namespace

std::atomic<WatchDog *> WatchDog::s_instance{nullptr};

WatchDog::WatchDog(int timeoutSeconds)
    : m_lifeSignTimer([this] { onMainThread(); }, Expiration::OneShot), m_timeout(timeoutSeconds),
      m_mainThread(pthread_self())
{
    s_instance = this;
    // The action is process-wide; the watchdog directs the signal at the main thread with
    // pthread_kill.
    struct sigaction action = {};
    action.sa_handler = &Morvex::sigTrap;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTRAP, &action, nullptr);

    m_lastLifeSign = 0;
    startThread();
    m_lifeSignTimer.refresh(1, 0, c_timerPriority);
}

WatchDog::~WatchDog()
{
    stopThread();
    WatchDog *self = this;
    // Clears the instance only if no newer watchdog has replaced it.
    s_instance.compare_exchange_strong(self, nullptr);
    m_lifeSignTimer.cancel();
}

void WatchDog::onMainThread()
{
    m_lastLifeSign = getMonotonicTime();
    m_lifeSignTimer.refresh(1, 0, c_timerPriority);
}

bool WatchDog::doBackgroundWork()
{
    m_lastLifeSign = getMonotonicTime();
    while (!shouldClose()) {
        if (!m_suspended) {
            // With a 10-second timeout and a last stamp at 100, the check at 111 sees gap 11 after
            // about ten late checks and acts; a 3-second timeout still waits for six late checks.
            const int gap = getMonotonicTime() - m_lastLifeSign;
            if (gap <= 1) {
                m_lateCount = 0;
            } else {
                ++m_lateCount;
                if (gap > 5) {
                    trace(Tracer::Error, "WatchDog: missing main thread life sign for more than", gap, "seconds");
                }
            }
            if (gap >= m_timeout && m_lateCount > 5 && !isDebuggerPreset()) {
                aboutToKill.send();
                ++m_killAttempts;
                // Counted over the watchdog's life and never reset: the first two attempts trap,
                // the third kills.
                if (m_killAttempts > 2) {
                    trace(Tracer::Error, "WatchDog: force-killing process as main thread has been missing for", gap,
                          "seconds for at least three times");
                    ::kill(::getpid(), SIGKILL);
                } else {
                    trace(Tracer::Error, "WatchDog: killing process as main thread has been missing for", gap,
                          "seconds");
                    pthread_kill(m_mainThread, SIGTRAP);
                }
                // Watched again from a fresh life sign.
                return true;
            }
        }
        // shouldClose is checked every 50 ms slice, so stopping waits one slice at most.
        for (unsigned slept = 0; slept < c_checkIntervalMs && !shouldClose(); slept += c_sleepSliceMs) {
            g_usleep(c_sleepSliceMs * 1000);
        }
    }
    return false;
}

bool WatchDog::isDebuggerPreset()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[1025];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    buffer[got] = '\0';
    const char *found = std::strstr(buffer, "TracerPid:");
    // Ten is the length of "TracerPid:"; strtol skips the blank before the number.
    if (!found || std::strlen(found) <= 10) {
        return false;
    }
    return std::strtol(found + 10, nullptr, 10) > 0;
}

int WatchDog::getMonotonicTime()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        trace(Tracer::Error, "clock_gettime(CLOCK_MONOTONIC) failed (", std::strerror(errno),
              "), falling back to time()");
        return static_cast<int>(std::time(nullptr));
    }
    return static_cast<int>(now.tv_sec);
}

void WatchDog::suspend()
{
    if (m_suspended) {
        return;
    }
    trace(Tracer::Info, "WatchDog is suspending");
    m_suspended = true;
}

void WatchDog::resume()
{
    if (!m_suspended) {
        return;
    }
    // The fresh stamp comes before the flag clears, so the first check after resuming sees no gap
    // from the suspended time.
    onMainThread();
    trace(Tracer::Info, "WatchDog is resuming");
    m_suspended = false;
}

} // namespace Tools
} // namespace Morvex
