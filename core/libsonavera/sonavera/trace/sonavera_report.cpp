// Writes diagnostic reports, each into a file that is created exclusively in a "temporary" folder
// under /tmp/reports or /var/lib/reports. A /bin/gzip child compresses the data it reads from a
// pipe into that file. The data starts with the report type as a 32-bit value, followed by records
// that each have a native-order id and length header and then their bytes. sonavera_report_open,
// the write functions and sonavera_report_publish must run in that order on one thread, because
// SIGPIPE is blocked for that thread in between. Publishing waits for gzip and moves the file into
// "forced" (user reports) or "unfinished". The first failed write sets write_error, which skips
// every later write, but publish still runs. Standard aspects are command outputs, files, /proc
// entries and masked preferences; a mask selects them and they are written in a fixed order.
#define G_LOG_DOMAIN "Sonavera:Trace"

#include "trace/sonavera_report.h"
#include "trace/sonavera_report_private.h"

#include "systems/sonavera_platform.h"
#include "tools/tools_io_private.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace
{

constexpr const char *c_volatileBase = "/tmp/reports";
constexpr const char *c_persistentBase = "/var/lib/reports";
constexpr const char *c_temporaryFolder = "temporary";
constexpr const char *c_forcedFolder = "forced";
constexpr const char *c_unfinishedFolder = "unfinished";
// A persistent report always has this name, so a new one replaces the previous one.
constexpr const char *c_persistentName = "report.log";
constexpr const char *c_compressor = "/bin/gzip";
constexpr const char *c_defaultPreferencesFile = "/var/sonavera-1.0/sonavera-preferences.xml";
constexpr const char *c_persistentMessage = "Persistent report triggered by user";
// A size must stay below 2^32 to fit the 32-bit length field of a record header.
constexpr guint64 c_maximumFileSize = G_GUINT64_CONSTANT(1) << 32;
constexpr size_t c_blockSize = 4096;
constexpr guint c_defaultTimeLimitMs = 5000;
// Waits poll every 10 ms, so the default 5000 ms limit allows about 500 polls.
constexpr long c_waitStepNs = 10 * 1000 * 1000;
// A random volatile name is tried this many times, and only while the name already exists.
constexpr int c_nameAttempts = 8;

// Read by every wait and set by _sonavera_report_set_command_time_limit.
std::atomic<guint> s_timeLimitMs{c_defaultTimeLimitMs};
// Interned, so a reader (even the crash handler) never sees a freed name.
std::atomic<const gchar *> s_localPreferencesFile{nullptr};

// Helpers start with no environment variables, and posix_spawn does not search PATH, so every argv
// below names its program by full path.
char *const c_emptyEnvironment[] = {nullptr};

// The order in which the standard aspects are written.
const guint32 c_aspectOrder[] = {
    SONAVERA_REPORT_SOFTWARE_VERSION,
    SONAVERA_REPORT_SYSTEM_ID,
    SONAVERA_REPORT_UPTIME,
    SONAVERA_REPORT_FREE,
    SONAVERA_REPORT_TOP,
    SONAVERA_REPORT_TOP_MEMORY,
    SONAVERA_REPORT_IFCONFIG,
    SONAVERA_REPORT_DATA_LISTING,
    SONAVERA_REPORT_PREFERENCES,
    SONAVERA_REPORT_TIMERS,
    SONAVERA_REPORT_HARDWARE_CONTROL_VALUES,
    SONAVERA_REPORT_LOGREAD,
    SONAVERA_REPORT_CAST_LOGREAD,
    SONAVERA_REPORT_DEVICE_ROLE,
    SONAVERA_REPORT_RENDERER_UDN,
    SONAVERA_REPORT_COMMAND_LINE,
    SONAVERA_REPORT_ENVIRONMENT,
    SONAVERA_REPORT_STATUS,
};
// Mask of the aspects in a crash report; sonavera_report_get_crash_time_limit counts its command
// aspects too.
constexpr guint32 c_crashAspects = 0xfffeff;
constexpr guint c_crashSlackSeconds = 5;

// Aspects that run a command (each waited for within the time limit).
bool isCommandAspect(guint32 id)
{
    switch (id) {
    case SONAVERA_REPORT_UPTIME:
    case SONAVERA_REPORT_FREE:
    case SONAVERA_REPORT_TOP:
    case SONAVERA_REPORT_TOP_MEMORY:
    case SONAVERA_REPORT_IFCONFIG:
    case SONAVERA_REPORT_DATA_LISTING:
    case SONAVERA_REPORT_LOGREAD:
    case SONAVERA_REPORT_CAST_LOGREAD:
        return true;
    default:
        return false;
    }
}

const char *const c_uptime[] = {"/usr/bin/uptime", nullptr};
const char *const c_free[] = {"/usr/bin/free", nullptr};
const char *const c_topMemory[] = {"/usr/bin/top", "-b", "-m", "-n1", nullptr};
const char *const c_top[] = {"/usr/bin/top", "-b", "-n1", nullptr};
const char *const c_ifconfig[] = {"/sbin/ifconfig", nullptr};
const char *const c_logread[] = {"/usr/bin/logread", "-l", "info", nullptr};
const char *const c_castLogread[] = {"/usr/bin/gc4a-logread", nullptr};
const char *const c_dataListing[] = {"/bin/ls", "-lh", "/var/sonavera-1.0", nullptr};

// Sets fd to -1, so a second call does nothing.
void closeIfOpen(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Creates (0700) or opens a folder of the report tree. A symlink, or a folder that belongs to
// another user, is refused: reports may live in world-writable /tmp.
int openOwnFolder(int parentFd, const char *name)
{
    // EEXIST is accepted so that a folder from an earlier report is reused.
    if (mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST)
        return -1;
    // O_NOFOLLOW makes openat fail when name is a symlink.
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    // The check runs fstat on the opened descriptor, so the folder checked is the folder then
    // used. EPERM is set so callers can log the refusal with strerror(errno).
    if (fstat(fd, &status) != 0 || status.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// A fresh file that nobody else can have prepared.
int createExclusive(int folderFd, const char *name)
{
    // O_EXCL with O_NOFOLLOW fails for any existing name, a symlink included, and the mode 0600
    // leaves the file readable only by its owner.
    return openat(folderFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int replaceExclusive(int folderFd, const char *name)
{
    int fd = createExclusive(folderFd, name);
    // An existing name is removed and creation is tried once more; if that also fails, -1 is
    // returned with errno from the second attempt.
    if (fd < 0 && errno == EEXIST && unlinkat(folderFd, name, 0) == 0)
        fd = createExclusive(folderFd, name);
    return fd;
}

// Waits for a child within the time limit; a child that overruns it is killed with its group.
void waitWithinLimit(pid_t pid, const char *what)
{
    // The limit is read once, so a change made during the wait does not affect it.
    const guint limitMs = s_timeLimitMs.load();
    const struct timespec step = {0, c_waitStepNs};
    guint64 waitedNs = 0;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // The child was reaped, or waitpid failed with something other than EINTR (ECHILD, say);
        // either way there is nothing left to wait for.
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        // The product is taken in 64 bits: 5000 ms is 5,000,000,000 ns, which is more than a
        // 32-bit value holds.
        if (waitedNs >= static_cast<guint64>(limitMs) * 1000000u)
            break;
        nanosleep(&step, nullptr);
        waitedNs += c_waitStepNs;
    }
    syslog(LOG_ERR, "%s did not end within %u ms, stopping it", what, limitMs);
    // spawnHelper gave the child a group whose id is its pid, so -pid reaches the processes it
    // started as well.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    // The blocking wait reaps the killed child so that it does not stay a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts a helper program with an empty environment, standard input and output redirected,
// in a process group of its own so that a time-out can stop all of it.
int spawnHelper(pid_t *pid, const char *const *argv, int inputFd, int outputFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    // dup2 onto 0 and 1 drops the O_CLOEXEC of the source descriptors, so only these copies
    // survive exec.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);

    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The caller has SIGPIPE blocked (see holdSigpipe), and a child would inherit that; the child
    // starts with no signal blocked instead.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Resets SIGPIPE to its default action in the child, even when this process ignores it.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 puts the child in a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const int rc =
        posix_spawn(pid, argv[0], &actions, &attributes, const_cast<char *const *>(argv), c_emptyEnvironment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Blocks SIGPIPE on the calling thread, so that writing to a compressor that has ended fails with
// EPIPE instead of ending the process. It records whether SIGPIPE was already blocked or pending,
// so that releaseSigpipe can restore that state.
void holdSigpipe(SonaveraReport *report)
{
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    sigset_t pending;
    // Read before blocking, so that it shows only a SIGPIPE that came before the report.
    sigpending(&pending);
    if (pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) != 0)
        return;
    report->sigpipe_held = TRUE;
    report->sigpipe_was_blocked = sigismember(&previous, SIGPIPE) == 1;
    report->sigpipe_was_pending = sigismember(&pending, SIGPIPE) == 1;
}

// Discards a SIGPIPE that writing the report raised, then lets SIGPIPE through as before.
void releaseSigpipe(SonaveraReport *report)
{
    if (!report->sigpipe_held)
        return;
    report->sigpipe_held = FALSE;
    // SIGPIPE was blocked before the report, so it stays blocked and anything pending is kept.
    if (report->sigpipe_was_blocked)
        return;
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // A SIGPIPE that was pending before the report is not the report's to drop; it is delivered
    // when the mask is lifted.
    if (!report->sigpipe_was_pending) {
        const struct timespec now = {0, 0};
        // A zero timeout makes sigtimedwait take every pending SIGPIPE without waiting.
        while (sigtimedwait(&pipeOnly, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

// After the first failure every later write is skipped, so the stream ends at the last complete
// write.
void writeAll(SonaveraReport *report, const void *data, size_t length)
{
    if (report->write_error || report->pipe_fd < 0)
        return;
    if (_tools_write_all(report->pipe_fd, data, length, -1) != length) {
        syslog(LOG_ERR, "Error writing to report: %s", strerror(errno));
        report->write_error = TRUE;
    }
}

// Eight bytes: the 32-bit id followed by the 32-bit payload length.
void writeHeader(SonaveraReport *report, guint32 id, guint32 length)
{
    // Native byte order, as the collector on the device reads it.
    const guint32 header[2] = {id, length};
    writeAll(report, header, sizeof header);
}

// FALSE when path is NULL, the file cannot be read, or masking leaves nothing; the caller then
// tries the default file.
gboolean writePreferences(SonaveraReport *report, const char *path)
{
    gchar *contents = nullptr;
    gsize length = 0;
    if (!path || !g_file_get_contents(path, &contents, &length, nullptr))
        return FALSE;
    GString *masked = sonavera_report_mask_preferences(contents, length);
    g_free(contents);
    const gboolean made = masked->len > 0;
    if (made) {
        writeHeader(report, SONAVERA_REPORT_PREFERENCES, static_cast<guint32>(masked->len));
        writeAll(report, masked->str, masked->len);
    }
    g_string_free(masked, TRUE);
    return made;
}

// Printer state of the masked preferences copy.
struct MaskPrinter {
    GString *output;
    int depth;
};

gboolean isMaskedElement(const char *name)
{
    // Only these exact, case-sensitive element names have their text hidden.
    return strcmp(name, "Username") == 0 || strcmp(name, "Password") == 0 || strcmp(name, "Passphrase") == 0;
}

void appendIndent(GString *output, int depth)
{
    for (int i = 0; i < depth; ++i)
        g_string_append(output, "  ");
}

// Starts each element on a new line, indented by depth. Attribute names and values are escaped
// again, since GMarkup passes them unescaped.
void maskStart(GMarkupParseContext *, const gchar *name, const gchar **attributeNames, const gchar **attributeValues,
               gpointer data, GError **)
{
    auto *printer = static_cast<MaskPrinter *>(data);
    GString *output = printer->output;
    if (output->len == 0 || output->str[output->len - 1] != '\n')
        g_string_append_c(output, '\n');
    appendIndent(output, printer->depth);
    g_string_append_c(output, '<');
    g_string_append(output, name);
    for (int i = 0; attributeNames[i]; ++i) {
        gchar *attribute = g_markup_escape_text(attributeNames[i], -1);
        gchar *value = g_markup_escape_text(attributeValues[i], -1);
        g_string_append_printf(output, " %s=\"%s\"", attribute, value);
        g_free(attribute);
        g_free(value);
    }
    g_string_append_c(output, '>');
    ++printer->depth;
}

void maskText(GMarkupParseContext *context, const gchar *text, gsize length, gpointer data, GError **)
{
    auto *printer = static_cast<MaskPrinter *>(data);
    if (length == 0)
        return;
    const gchar *element = g_markup_parse_context_get_element(context);
    // The innermost open element decides; its whole text becomes six asterisks, whatever its
    // length.
    if (element && isMaskedElement(element))
        g_string_append(printer->output, "******");
    else
        g_string_append_len(printer->output, text, static_cast<gssize>(length));
}

void maskEnd(GMarkupParseContext *, const gchar *name, gpointer data, GError **)
{
    auto *printer = static_cast<MaskPrinter *>(data);
    GString *output = printer->output;
    --printer->depth;
    // Only a closing tag that begins a line (after a child's closing tag) is indented. For
    // example, <a><b>x</b></a> prints "\n<a>\n  <b>x</b>\n</a>\n".
    if (output->len > 0 && output->str[output->len - 1] == '\n' && printer->depth >= 1)
        appendIndent(output, printer->depth);
    g_string_append_printf(output, "</%s>\n", name);
}

// An id without a case writes nothing. Each file aspect writes nothing when its file is missing,
// empty or not regular.
void writeStandardAspect(SonaveraReport *report, guint32 id)
{
    switch (id) {
    case SONAVERA_REPORT_SOFTWARE_VERSION:
        sonavera_report_write_text(report, id, sonavera_get_software_version());
        break;
    case SONAVERA_REPORT_SYSTEM_ID:
        sonavera_report_write_text(report, id, sonavera_get_system_id());
        break;
    case SONAVERA_REPORT_UPTIME:
        sonavera_report_write_command(report, id, c_uptime);
        break;
    case SONAVERA_REPORT_FREE:
        sonavera_report_write_command(report, id, c_free);
        break;
    case SONAVERA_REPORT_TOP:
        sonavera_report_write_command(report, id, c_top);
        break;
    case SONAVERA_REPORT_TOP_MEMORY:
        sonavera_report_write_command(report, id, c_topMemory);
        break;
    case SONAVERA_REPORT_IFCONFIG:
        sonavera_report_write_command(report, id, c_ifconfig);
        break;
    case SONAVERA_REPORT_DATA_LISTING:
        sonavera_report_write_command(report, id, c_dataListing);
        break;
    case SONAVERA_REPORT_PREFERENCES: {
        // Preferences hold account credentials: they are only ever reported masked.
        const gchar *local = s_localPreferencesFile.load();
        if (!local || !writePreferences(report, local))
            writePreferences(report, c_defaultPreferencesFile);
        break;
    }
    case SONAVERA_REPORT_TIMERS:
        // The copy in /tmp is preferred, and the one under /var is used only when it yields no
        // record.
        if (!sonavera_report_write_file(report, id, "/tmp/timers.json"))
            sonavera_report_write_file(report, id, "/var/sonavera-1.0/timers.json");
        break;
    case SONAVERA_REPORT_HARDWARE_CONTROL_VALUES:
        sonavera_report_write_file(report, id, "/var/sonavera-1.0/hardware-control-values.json");
        break;
    case SONAVERA_REPORT_LOGREAD:
        sonavera_report_write_command(report, id, c_logread);
        break;
    case SONAVERA_REPORT_CAST_LOGREAD:
        sonavera_report_write_command(report, id, c_castLogread);
        break;
    case SONAVERA_REPORT_DEVICE_ROLE:
        sonavera_report_write_file(report, id, "/var/sonavera-1.0/device-role.json");
        break;
    case SONAVERA_REPORT_RENDERER_UDN:
        sonavera_report_write_file(report, id, "/var/sonavera-1.0/udn/renderer");
        break;
    case SONAVERA_REPORT_COMMAND_LINE:
        // cmdline separates arguments with NULs, shown as spaces; environ entries are shown one
        // per line; status is copied as it is, since '\0' means no replacement.
        sonavera_report_write_process_file(report, id, "cmdline", ' ');
        break;
    case SONAVERA_REPORT_ENVIRONMENT:
        sonavera_report_write_process_file(report, id, "environ", '\n');
        break;
    case SONAVERA_REPORT_STATUS:
        sonavera_report_write_process_file(report, id, "status", '\0');
        break;
    default:
        break;
    }
}

} // namespace

// Always initialises all of report before any failure return, so sonavera_report_publish can be
// called afterwards in every case.
void sonavera_report_open(SonaveraReport *report, int type, gboolean persistent)
{
    memset(report, 0, sizeof *report);
    report->type = type;
    report->persistent = persistent;
    report->fd = -1;
    report->pipe_fd = -1;
    report->compressor_pid = -1;
    report->base_dir_fd = -1;
    report->temp_dir_fd = -1;

    const char *base = persistent ? c_persistentBase : c_volatileBase;
    snprintf(report->temp_dir, sizeof report->temp_dir, "%s/%s", base, c_temporaryFolder);

    // The base folder is opened first and the temporary folder relative to it, so both pass the
    // ownership check in openOwnFolder.
    report->base_dir_fd = openOwnFolder(AT_FDCWD, base);
    if (report->base_dir_fd >= 0)
        report->temp_dir_fd = openOwnFolder(report->base_dir_fd, c_temporaryFolder);
    // write_error makes every write a no-op; fd stays -1, so publish only closes what was opened.
    if (report->temp_dir_fd < 0) {
        syslog(LOG_ERR, "Failed to open %s for writing: %s", report->temp_dir, strerror(errno));
        report->write_error = TRUE;
        return;
    }

    if (persistent) {
        g_strlcpy(report->file_name, c_persistentName, sizeof report->file_name);
        report->fd = replaceExclusive(report->temp_dir_fd, report->file_name);
    } else {
        for (int attempt = 0; attempt < c_nameAttempts && report->fd < 0; ++attempt) {
            snprintf(report->file_name, sizeof report->file_name, "report-%u.log", g_random_int());
            report->fd = createExclusive(report->temp_dir_fd, report->file_name);
            // Only a name that already exists is tried again; any other error is final.
            if (report->fd < 0 && errno != EEXIST)
                break;
        }
    }
    if (report->fd < 0) {
        syslog(LOG_ERR, "Failed to open %s/%s for writing: %s", report->temp_dir, report->file_name, strerror(errno));
        report->write_error = TRUE;
        return;
    }

    // SIGPIPE is held only once a file exists; on any later failure publish releases it again.
    holdSigpipe(report);

    int pipeFds[2];
    // The write end must be close-on-exec, or gzip would inherit it and never see the end of its
    // input.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        syslog(LOG_ERR, "Failed to fork: %s", strerror(errno));
        closeIfOpen(report->fd);
        report->write_error = TRUE;
        return;
    }
    const char *const argv[] = {c_compressor, nullptr};
    const int rc = spawnHelper(&report->compressor_pid, argv, pipeFds[0], report->fd);
    // The child holds its own copy of the read end.
    close(pipeFds[0]);
    if (rc != 0) {
        close(pipeFds[1]);
        report->compressor_pid = -1;
        report->write_error = TRUE;
        // The report file is closed, so publish sees fd as -1, moves nothing and only cleans up.
        if (rc == EAGAIN || rc == ENOMEM) {
            syslog(LOG_ERR, "Failed to fork: %s", strerror(rc));
            closeIfOpen(report->fd);
        } else {
            // No compressor to feed: the (empty) report file is still published, marked incomplete.
            syslog(LOG_ERR, "Failed to exec %s: %s", c_compressor, strerror(rc));
        }
        return;
    }
    report->pipe_fd = pipeFds[1];

    const guint32 reportType = static_cast<guint32>(type);
    // The first four bytes of the stream give the report type.
    writeAll(report, &reportType, sizeof reportType);
}

// NULL or empty text writes no record at all.
void sonavera_report_write_text(SonaveraReport *report, guint32 id, const char *text)
{
    if (!text || text[0] == '\0')
        return;
    const size_t length = strlen(text);
    writeHeader(report, id, static_cast<guint32>(length));
    writeAll(report, text, length);
}

// The header announces size before any byte is read, so exactly size bytes follow it. pread with
// an explicit offset leaves the descriptor's own position alone.
void sonavera_report_write_file_contents(SonaveraReport *report, guint32 id, int fd, guint64 size)
{
    writeHeader(report, id, static_cast<guint32>(size));
    char block[c_blockSize];
    guint64 done = 0;
    bool ended = false;
    while (done < size) {
        const size_t want = static_cast<size_t>(MIN(static_cast<guint64>(sizeof block), size - done));
        ssize_t got = 0;
        if (!ended) {
            got = pread(fd, block, want, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // A file that shrank (or fails to read) keeps its announced size: the records after it stay aligned.
                ended = true;
                got = 0;
            }
        }
        // For example, a size of 10000 with a file that shrank to 5000 gives 4096 read, 904 read,
        // then 4096 and 904 zero bytes.
        if (got == 0) {
            memset(block, 0, want);
            got = static_cast<ssize_t>(want);
        }
        writeAll(report, block, static_cast<size_t>(got));
        done += static_cast<guint64>(got);
    }
}

gboolean sonavera_report_write_file(SonaveraReport *report, guint32 id, const char *path)
{
    // Some of these files lie in world-writable /tmp: opened without following a link and without
    // waiting (a FIFO planted there would block the report), then checked to be a regular file.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return FALSE;
    struct stat status;
    // FALSE for a missing, non-regular, empty or too large file, so callers can fall back to
    // another path. O_NONBLOCK does not affect reading a regular file.
    const gboolean usable = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
                            static_cast<guint64>(status.st_size) < c_maximumFileSize;
    if (usable)
        sonavera_report_write_file_contents(report, id, fd, static_cast<guint64>(status.st_size));
    close(fd);
    return usable;
}

void sonavera_report_write_command(SonaveraReport *report, guint32 id, const char *const *argv)
{
    // Room for the report name plus ".data" and its NUL.
    char name[sizeof report->file_name + 8];
    snprintf(name, sizeof name, "%s.data", report->file_name);
    if (report->temp_dir_fd < 0)
        return;
    // The output goes to a scratch file instead of a pipe, so its size is known before the record
    // header is written.
    int scratch = replaceExclusive(report->temp_dir_fd, name);
    if (scratch < 0) {
        syslog(LOG_ERR, "Failed to open %s/%s for writing: %s", report->temp_dir, name, strerror(errno));
        return;
    }

    pid_t pid = -1;
    const int rc = spawnHelper(&pid, argv, -1, scratch);
    if (rc != 0) {
        syslog(LOG_ERR, "Failed to exec %s: %s", argv[0], strerror(rc));
    } else {
        // Output from a child killed at the time limit is still reported, as far as it got.
        waitWithinLimit(pid, argv[0]);
        fsync(scratch);
        struct stat status;
        if (fstat(scratch, &status) == 0 && status.st_size > 0 &&
            static_cast<guint64>(status.st_size) < c_maximumFileSize)
            sonavera_report_write_file_contents(report, id, scratch, static_cast<guint64>(status.st_size));
    }
    close(scratch);
    // The scratch file is removed whether or not a record was written.
    unlinkat(report->temp_dir_fd, name, 0);
}

void sonavera_report_write_process_file(SonaveraReport *report, guint32 id, const char *name, char replacement)
{
    char path[64];
    // The process's own /proc entry.
    snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(getpid()), name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char data[c_blockSize];
    ssize_t got;
    // Only one read is made, so at most 4096 bytes, or whatever that read returns, are reported.
    do {
        got = read(fd, data, sizeof data);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0)
        return;
    if (replacement != '\0') {
        for (ssize_t i = 0; i < got; ++i) {
            if (data[i] == '\0')
                data[i] = replacement;
        }
    }
    writeHeader(report, id, static_cast<guint32>(got));
    writeAll(report, data, static_cast<size_t>(got));
}

// With no report file (open failed, or the compressor could not be started for lack of resources),
// it only releases SIGPIPE and closes the folders.
void sonavera_report_publish(SonaveraReport *report)
{
    if (report->fd < 0) {
        releaseSigpipe(report);
        closeIfOpen(report->temp_dir_fd);
        closeIfOpen(report->base_dir_fd);
        return;
    }
    // Closing the write end gives gzip the end of its input, so it can finish and exit within the
    // wait below.
    closeIfOpen(report->pipe_fd);
    if (report->write_error)
        syslog(LOG_ERR, "Report %s could not be written completely, publishing it anyway", report->file_name);

    const char *base = report->persistent ? c_persistentBase : c_volatileBase;
    // User reports go to "forced", and every other type to "unfinished", in the same base folder
    // as the temporary one.
    const char *folder = report->type == SONAVERA_REPORT_TYPE_USER ? c_forcedFolder : c_unfinishedFolder;
    const int destinationFd = openOwnFolder(report->base_dir_fd, folder);
    if (destinationFd < 0)
        syslog(LOG_ERR, "Failed to open %s/%s for writing: %s", base, folder, strerror(errno));

    if (report->compressor_pid > 0)
        waitWithinLimit(report->compressor_pid, c_compressor);
    report->compressor_pid = -1;
    // The compressed file is flushed only after gzip has ended, so its last output is included.
    fsync(report->fd);
    closeIfOpen(report->fd);
    // Released after gzip is reaped, so a SIGPIPE raised by writing to it is discarded.
    releaseSigpipe(report);

    if (destinationFd >= 0) {
        // Both folders lie under one base folder. An existing file of the same name in the
        // destination, such as an earlier persistent report.log, is replaced.
        if (renameat(report->temp_dir_fd, report->file_name, destinationFd, report->file_name) != 0)
            syslog(LOG_ERR, "Failed to move %s/%s to %s/%s/%s: %s", report->temp_dir, report->file_name, base, folder,
                   report->file_name, strerror(errno));
        else
            fsync(destinationFd);
        close(destinationFd);
    }
    closeIfOpen(report->temp_dir_fd);
    closeIfOpen(report->base_dir_fd);
}

// Walks the fixed order, so record order does not depend on the mask; an id missing from
// c_aspectOrder is never written.
void reportAspects(SonaveraReport *report, guint32 mask)
{
    for (guint32 id : c_aspectOrder) {
        if (mask & id)
            writeStandardAspect(report, id);
    }
}

// The local preferences file when one is set, else the default.
const gchar *getPrefsFilename(void)
{
    const gchar *local = s_localPreferencesFile.load();
    return local ? local : c_defaultPreferencesFile;
}

const gchar *_tools_config_service_proxy_get_local_preferences_filename(void)
{
    return s_localPreferencesFile.load();
}

void _tools_config_service_proxy_set_local_preferences_filename(const gchar *filename)
{
    // NULL clears the local file, so the default preferences file is used again.
    s_localPreferencesFile.store(filename ? g_intern_string(filename) : nullptr);
}

// Always returns a new GString, possibly empty, which the caller frees.
GString *sonavera_report_mask_preferences(const char *document, gsize length)
{
    static const GMarkupParser parser = {maskStart, maskEnd, maskText, nullptr, nullptr};
    MaskPrinter printer = {g_string_new(nullptr), 0};
    GMarkupParseContext *context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &printer, nullptr);
    // A parse error ends the copy where it occurred; what was printed so far stays.
    if (g_markup_parse_context_parse(context, document, static_cast<gssize>(length), nullptr))
        g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    return printer.output;
}

// A volatile crash report; a NULL or empty backtrace gives no backtrace record.
void sonavera_report_write_crash(const char *backtrace)
{
    SonaveraReport report;
    sonavera_report_open(&report, SONAVERA_REPORT_TYPE_CRASH, FALSE);
    sonavera_report_write_text(&report, SONAVERA_REPORT_MESSAGE, "Crash");
    sonavera_report_write_text(&report, SONAVERA_REPORT_BACKTRACE, backtrace);
    reportAspects(&report, c_crashAspects);
    sonavera_report_publish(&report);
}

void sonavera_report_write_error(const char *message, const char *backtrace)
{
    SonaveraReport report;
    sonavera_report_open(&report, SONAVERA_REPORT_TYPE_ERROR, FALSE);
    // A NULL or empty message is reported as "Error".
    sonavera_report_write_text(&report, SONAVERA_REPORT_MESSAGE, message && message[0] ? message : "Error");
    sonavera_report_write_text(&report, SONAVERA_REPORT_BACKTRACE, backtrace);
    reportAspects(&report, 0xffffff);
    sonavera_report_publish(&report);
}

// text2 is written under the MESSAGE id and the others under their own ids; any NULL or empty text
// gives no record.
void sonavera_send_user_report(const gchar *system_id, const gchar *text1, const gchar *text2, const gchar *text3,
                               const gchar *text4, const gchar *text5)
{
    SonaveraReport report;
    sonavera_report_open(&report, SONAVERA_REPORT_TYPE_USER, FALSE);
    sonavera_report_write_text(&report, SONAVERA_REPORT_TEXT1, text1);
    sonavera_report_write_text(&report, SONAVERA_REPORT_MESSAGE, text2);
    sonavera_report_write_text(&report, SONAVERA_REPORT_TEXT3, text3);
    sonavera_report_write_text(&report, SONAVERA_REPORT_TEXT4, text4);
    sonavera_report_write_text(&report, SONAVERA_REPORT_TEXT5, text5);
    const gboolean hasSystemId = system_id && system_id[0];
    if (hasSystemId)
        sonavera_report_write_text(&report, SONAVERA_REPORT_SYSTEM_ID, system_id);
    // A given system id stands for the stored one.
    reportAspects(&report, hasSystemId ? 0xfffd : 0xffff);
    sonavera_report_publish(&report);
}

// Only the user type makes a report; any other type is ignored. It is written as report.log under
// /var/lib/reports, replacing the previous one.
void sonavera_create_persistent_report(gint type)
{
    if (type != SONAVERA_REPORT_TYPE_USER)
        return;
    SonaveraReport report;
    sonavera_report_open(&report, SONAVERA_REPORT_TYPE_USER, TRUE);
    sonavera_report_write_text(&report, SONAVERA_REPORT_MESSAGE, c_persistentMessage);
    reportAspects(&report, 0xffff);
    sonavera_report_publish(&report);
}

// Returns the seconds the crash report may take: one time limit for each command aspect of
// c_crashAspects plus one for the compressor, rounded up, plus 5 seconds of slack. For example, 4
// waits of 1200 ms give 4800 ms, which rounds up to 5 s, so the result is 10.
guint sonavera_report_get_crash_time_limit(void)
{
    // The crash report runs the commands of its aspects one after the other, then waits for the
    // compressor; each wait has the time limit.
    guint waits = 1;
    for (guint32 id : c_aspectOrder) {
        if ((c_crashAspects & id) && isCommandAspect(id))
            ++waits;
    }
    const guint64 totalMs = static_cast<guint64>(waits) * s_timeLimitMs.load();
    return static_cast<guint>((totalMs + 999) / 1000) + c_crashSlackSeconds;
}

// Zero restores the 5000 ms default.
void _sonavera_report_set_command_time_limit(guint milliseconds)
{
    s_timeLimitMs.store(milliseconds ? milliseconds : c_defaultTimeLimitMs);
}
