/*
 * Starts outside programs through GLib's GSubprocess and reports their end asynchronously. launch
 * builds a launcher from the arguments, environment, working directory and nice value, and spawns
 * the child. It learns the child's pid through a pipe that childSetup writes in the child, then
 * starts an async wait whose callback runs handleTermination, which clears the running state and
 * sends terminated. SubprocessCollectingOutput adds async reads of stdout and/or stderr and holds
 * back the base handleTermination until a bitmask of pending events, the child's end and each
 * collected stream's end, is empty. runSelfInProcessGroup forks the program into its own process
 * group and ties the group's life to the parent.
 */
#include <sonaveracpp/Subprocess.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

namespace
{

// True only for GIO's cancellation error; a null error gives false.
bool isCancelled(const GError *error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Between fork and exec only async-signal-safe calls are allowed: no allocation, no locks, no
// tracer.
void writeToStderr(const char *text)
{
    // A failed or zero-byte write gives up silently, since the child has nowhere else to report
    // it.
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Reads until size bytes came or the writers are gone.
ssize_t readFully(int fd, void *buffer, size_t size)
{
    // Returns the count actually read; less than size means end of file or an error other than
    // EINTR, e.g. 2 of 4 bytes when the writer quit midway.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char *>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

// What the child needs between fork and exec, copied with the process.
struct Subprocess::ChildSetupData {
    Priority priority;
    // Write end of the pid pipe, or -1 when the pipe could not be made and no pid is reported.
    int pidReportFd;
};

Subprocess::Subprocess() = default;

Subprocess::Subprocess(const std::vector<String> &arguments) : m_arguments(arguments) {}

Subprocess::Subprocess(const String &commandLine)
{
    setCommandline(commandLine);
}

Subprocess::~Subprocess()
{
    // The pending wait reports the cancellation later and leaves this object alone.
    if (m_waitCancellable) {
        g_cancellable_cancel(m_waitCancellable.get());
    }
}

void Subprocess::setCommandline(const String &commandLine)
{
    m_arguments = commandLine.split(" ");
}

void Subprocess::setCommandline(std::vector<String> &&arguments)
{
    m_arguments = std::move(arguments);
}

String Subprocess::getCommandline() const
{
    // For example {"cp", "a b", "c"} gives "cp 'a b' c".
    String text;
    for (const String &argument : m_arguments) {
        if (!text.empty()) {
            text += ' ';
        }
        if (argument.find(' ') != String::npos) {
            text += '\'';
            text += argument;
            text += '\'';
        } else {
            text += argument;
        }
    }
    return text;
}

String Subprocess::getName() const
{
    return m_arguments.empty() ? String() : m_arguments.front();
}

bool Subprocess::launch(GSubprocessFlags flags)
{
    if (m_subprocess) {
        trace(Tracer::Warning, "Subprocess: ", getName(), "is already running with pid",
              g_subprocess_get_identifier(m_subprocess.get()));
        return true;
    }
    trace(Tracer::Info, "Subprocess: starting", getName());

    CPointer<GSubprocessLauncher> launcher(g_subprocess_launcher_new(flags));
    for (const auto &variable : m_environment) {
        g_subprocess_launcher_setenv(launcher.get(), variable.first.c_str(), variable.second.c_str(), TRUE);
    }
    // GLib reaps a short-lived child on its worker thread, possibly before spawning returns, and
    // then no longer knows its id: the child reports its own through a pipe.
    int pidPipe[2] = {-1, -1};
    // O_CLOEXEC closes the child's copy of the write end at exec, so the parent's read below ends
    // there even if the pid write never happened; on failure both ends stay -1 and the pid comes
    // from GLib's identifier.
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
        pidPipe[0] = pidPipe[1] = -1;
    }
    // The setup lives on this stack frame, which stays valid because the child-setup function runs
    // in the forked child before spawning returns.
    ChildSetupData setup{m_priority, pidPipe[1]};
    g_subprocess_launcher_set_child_setup(launcher.get(), &Subprocess::childSetup, &setup, nullptr);
    if (!m_workingDir.empty()) {
        g_subprocess_launcher_set_cwd(launcher.get(), m_workingDir.c_str());
    }

    // A fresh child is not being terminated, whatever the previous one was.
    m_terminating = false;
    std::vector<const char *> argv;
    argv.reserve(m_arguments.size() + 1);
    for (const String &argument : m_arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);

    CPointer<GError> error;
    // An empty list or an empty program name is refused here with a spawn error, and m_subprocess
    // is left empty so the failure path below reports it.
    if (m_arguments.empty() || m_arguments.front().empty()) {
        // GLib would only complain about the missing program.
        error.reset(g_error_new_literal(G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, "no program given"));
        m_subprocess.reset();
    } else {
        m_subprocess.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.assign()));
    }
    pid_t reportedPid = -1;
    // The parent's own write end must be closed before reading, else the read would wait on a
    // writer that is the parent itself.
    if (pidPipe[1] >= 0) {
        ::close(pidPipe[1]);
        // Read only after a successful spawn; a short read, e.g. when the child died before its
        // write, leaves -1 and the fallback below.
        if (m_subprocess && readFully(pidPipe[0], &reportedPid, sizeof(reportedPid)) != sizeof(reportedPid)) {
            reportedPid = -1;
        }
        ::close(pidPipe[0]);
    }

    if (!m_subprocess) {
        trace(Tracer::Warning, "Subprocess: failure starting", getName(), ",",
              error ? error->message : "no error description");
        return false;
    }

    // The pipe's pid wins; the identifier is parsed only when no pid came, and m_pid keeps its old
    // value when both fail.
    if (reportedPid > 0) {
        m_pid = reportedPid;
    } else if (const char *identifier = g_subprocess_get_identifier(m_subprocess.get())) {
        m_pid = static_cast<int>(std::strtol(identifier, nullptr, 10));
    }
    // A wait still pending from an earlier child is cancelled so its callback takes the cancelled
    // branch instead of handling the new child.
    if (m_waitCancellable) {
        g_cancellable_cancel(m_waitCancellable.get());
    }
    m_waitCancellable.reset(g_cancellable_new());
    // this is passed unowned: the destructor cancels this wait, which keeps the callback off a
    // deleted object.
    g_subprocess_wait_async(m_subprocess.get(), m_waitCancellable.get(), &Subprocess::waitCallback, this);
    return true;
}

void Subprocess::childSetup(gpointer data)
{
    const auto *setup = static_cast<const ChildSetupData *>(data);
    if (setup->pidReportFd >= 0) {
        const pid_t self = ::getpid();
        // Nothing to do when it fails: the parent falls back to GLib's identifier.
        (void)!::write(setup->pidReportFd, &self, sizeof(self));
    }
    // Who 0 means the calling process, the child; priority 0 still sets the nice value to 0 rather
    // than keeping the inherited one.
    if (::setpriority(PRIO_PROCESS, 0, setup->priority) != 0) {
        // strerrordesc_np reads a constant table: unlike strerror it neither allocates nor
        // translates, so it is safe here.
        const char *reason = strerrordesc_np(errno);
        writeToStderr("setpriority failed: ");
        writeToStderr(reason ? reason : "unknown error");
        writeToStderr("\n");
    }
}

void Subprocess::waitCallback(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *process = G_SUBPROCESS(source);
    auto *subprocess = static_cast<Subprocess *>(data);
    CPointer<GError> error;
    if (g_subprocess_wait_finish(process, result, error.assign())) {
        // The finished wait must belong to the child this object holds now; a mismatch only
        // produces GLib's check-failed warning.
        if (!(subprocess && subprocess->m_subprocess.get() == process)) {
            g_return_if_fail_warning(G_LOG_DOMAIN,
                                     "static void Morvex::Tools::Subprocess::waitCallback(GObject*, GAsyncResult*, "
                                     "gpointer)",
                                     "subprocess && subprocess->m_subprocess == process");
            return;
        }
        // Cleared before handleTermination, which therefore finds no pending wait to cancel on
        // this path.
        subprocess->m_waitCancellable.reset();
        // handleTermination is virtual: for a SubprocessCollectingOutput it only marks the child
        // as ended.
        invokeCatching("Subprocess", [subprocess] { subprocess->handleTermination(); });
    } else if (isCancelled(error.get())) {
        // The object may be gone: nothing of it is touched.
        trace(Tracer::Info, "Subprocess: g_subprocess_wait_async was cancelled");
    } else {
        trace(Tracer::Warning,
              "Subprocess: g_subprocess_wait_finish() failed:", error ? error->message : "unknown error");
    }
}

void Subprocess::handleTermination()
{
    // Both stay 0 when no child is held; e.g. exit(3) gives (3, 0), death by SIGKILL gives (0, 9).
    int exitStatus = 0;
    int signalNumber = 0;
    if (m_subprocess) {
        if (g_subprocess_get_if_exited(m_subprocess.get())) {
            exitStatus = g_subprocess_get_exit_status(m_subprocess.get());
        }
        if (g_subprocess_get_if_signaled(m_subprocess.get())) {
            signalNumber = g_subprocess_get_term_sig(m_subprocess.get());
        }
    }
    trace(Tracer::Info,
          buildString("Subprocess: ", getName(), " terminated - exit-status=", exitStatus, ", signal=", signalNumber));
    if (m_waitCancellable) {
        trace(Tracer::Notice, "Subprocess:", getName(), "terminated with pending wait");
        g_cancellable_cancel(m_waitCancellable.get());
        m_waitCancellable.reset();
    }
    // Reset before sending so isRunning is false in the slots and a slot can launch again.
    m_subprocess.reset();
    m_terminating = false;
    // Last: a slot may destroy this object.
    terminated.send(exitStatus, signalNumber);
}

void Subprocess::terminate()
{
    if (!m_subprocess) {
        return;
    }
    // Stays true until handleTermination or a new launch clears it.
    m_terminating = true;
    trace(Tracer::Info, "Subprocess: terminating", getName(), "(", m_pid, ")");
    g_subprocess_send_signal(m_subprocess.get(), SIGTERM);
}

void Subprocess::kill()
{
    if (!m_subprocess) {
        return;
    }
    m_terminating = true;
    trace(Tracer::Info, "Subprocess: Force killing", getName(), "(", m_pid, ")");
    g_subprocess_force_exit(m_subprocess.get());
}

void Subprocess::sendSignal(int signalNumber)
{
    if (m_subprocess) {
        g_subprocess_send_signal(m_subprocess.get(), signalNumber);
    }
}

GInputStream *Subprocess::getStdout() const
{
    return m_subprocess ? g_subprocess_get_stdout_pipe(m_subprocess.get()) : nullptr;
}

GInputStream *Subprocess::getStderr() const
{
    return m_subprocess ? g_subprocess_get_stderr_pipe(m_subprocess.get()) : nullptr;
}

// One stream being read: it lives from the first read until the stream's end, an error or a
// cancellation, and owns the chunk buffer the pending read writes into.
struct SubprocessCollectingOutput::StreamRead {
    SubprocessCollectingOutput *owner;
    Event event;
    CPointer<GCancellable> cancellable;
    // Fixed read size, independent of the per-stream buffer size; a longer stream simply takes
    // more reads.
    char chunk[4096];
};

SubprocessCollectingOutput::SubprocessCollectingOutput(StreamsToCollect streams) : m_streams(streams) {}

SubprocessCollectingOutput::SubprocessCollectingOutput(const String &commandLine, StreamsToCollect streams)
    : Subprocess(commandLine), m_streams(streams)
{
}

SubprocessCollectingOutput::SubprocessCollectingOutput(const std::vector<String> &arguments, StreamsToCollect streams)
    : Subprocess(arguments), m_streams(streams)
{
}

SubprocessCollectingOutput::~SubprocessCollectingOutput()
{
    // Cancelling makes each pending read's callback delete its StreamRead without touching this
    // object.
    for (const auto *cancellable : {&m_stdoutCancellable, &m_stderrCancellable}) {
        if (*cancellable) {
            g_cancellable_cancel(cancellable->get());
        }
    }
}

const char *SubprocessCollectingOutput::getEventAsString(Event event)
{
    switch (event) {
    case CollectingStdOutDone:
        return "CollectingStdOutDone";
    case CollectingStdErrDone:
        return "CollectingStdErrDone";
    case SubprocessTerminated:
        return "SubprocessTerminated";
    }
    // Reached for values outside the three named events, such as an or-ed mix.
    trace(Tracer::Error, "Subprocess: encountered unknown event", static_cast<int>(event));
    return "<unknown>";
}

bool SubprocessCollectingOutput::launch(GSubprocessFlags flags)
{
    if (isRunning()) {
        // Warns and starts nothing; the streams of the running child are being read already.
        return Subprocess::launch(flags);
    }
    const bool collectStdout = (m_streams & CollectStdOut) != 0;
    const bool collectStderr = (m_streams & CollectStdErr) != 0;
    // Pending bits are SubprocessTerminated plus one per collected stream, e.g.
    // CollectStdOutAndStdErr gives 4|1|2 = 7.
    m_pendingEvents = SubprocessTerminated;
    // The caller's flags are kept; only the pipe flags are added.
    unsigned pipes = flags;
    if (collectStdout) {
        m_pendingEvents |= CollectingStdOutDone;
        pipes |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
    }
    if (collectStderr) {
        m_pendingEvents |= CollectingStdErrDone;
        pipes |= G_SUBPROCESS_FLAGS_STDERR_PIPE;
    }
    if (!Subprocess::launch(static_cast<GSubprocessFlags>(pipes))) {
        return false;
    }
    if (collectStdout) {
        // Contents are cleared only after a successful launch, so a failed launch leaves the
        // previous run's texts.
        m_stdoutContents.clear();
        startReading(getStdout(), CollectingStdOutDone);
    }
    if (collectStderr) {
        m_stderrContents.clear();
        startReading(getStderr(), CollectingStdErrDone);
    }
    return true;
}

void SubprocessCollectingOutput::startReading(GInputStream *stream, Event event)
{
    // Each stream has its own cancellable; a read still running from an earlier launch is
    // cancelled before the new one starts.
    CPointer<GCancellable> &cancellable = event == CollectingStdOutDone ? m_stdoutCancellable : m_stderrCancellable;
    if (cancellable) {
        g_cancellable_cancel(cancellable.get());
    }
    cancellable.reset(g_cancellable_new());
    // The StreamRead keeps its own handle on the cancellable, so onStreamData can check
    // cancellation without reaching the owner.
    auto *read = new StreamRead{this, event, CPointer<GCancellable>::fromBorrowed(cancellable.get()), {}};
    g_input_stream_read_async(stream, read->chunk, sizeof(read->chunk), G_PRIORITY_DEFAULT, cancellable.get(),
                              &SubprocessCollectingOutput::onStreamData, read);
}

void SubprocessCollectingOutput::onStreamData(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *read = static_cast<StreamRead *>(data);
    auto *stream = G_INPUT_STREAM(source);
    CPointer<GError> error;
    const gssize got = g_input_stream_read_finish(stream, result, error.assign());
    // The second check catches a read that completed normally just before cancellation.
    if (isCancelled(error.get()) || g_cancellable_is_cancelled(read->cancellable.get())) {
        // The owner may be gone.
        delete read;
        return;
    }
    SubprocessCollectingOutput *owner = read->owner;
    const bool isStdout = read->event == CollectingStdOutDone;
    if (got > 0) {
        // Everything is read to the end of the stream, so a child never blocks on a full pipe;
        // what does not fit into the buffer is dropped.
        String &contents = isStdout ? owner->m_stdoutContents : owner->m_stderrContents;
        const unsigned limit = isStdout ? owner->m_stdoutBufferSize : owner->m_stderrBufferSize;
        if (contents.size() < limit) {
            // Example: limit 4096, contents 4000 bytes, got 200 appends 96 and drops 104; once
            // full, further chunks are read and discarded.
            contents.append(read->chunk, std::min<size_t>(static_cast<size_t>(got), limit - contents.size()));
        }
        // The same StreamRead and chunk serve the next read.
        g_input_stream_read_async(stream, read->chunk, sizeof(read->chunk), G_PRIORITY_DEFAULT, read->cancellable.get(),
                                  &SubprocessCollectingOutput::onStreamData, read);
        return;
    }
    // got 0 is the end of the stream; below 0 is an error.
    if (got < 0) {
        // The stream still counts as done, so the end of the child is reported with what was read.
        trace(Tracer::Warning,
              isStdout ? "Subprocess: error when reading stdout of subprocess:"
                       : "Subprocess: error when reading stderr of subprocess:",
              error ? error->message : "unknown error");
    }
    // The event is copied out before the StreamRead is freed.
    const Event event = read->event;
    delete read;
    invokeCatching("Subprocess", [owner, event] { owner->handleEvent(event); });
}

void SubprocessCollectingOutput::handleEvent(Event event)
{
    trace(Tracer::Info, "Subprocess: handling event", getEventAsString(event), "for subprocess", getName());
    const unsigned char before = m_pendingEvents;
    // Example with both streams: 7, stdout done gives 6, child ended gives 2, stderr done gives 0,
    // which runs the base handleTermination and sends terminated.
    m_pendingEvents = static_cast<unsigned char>(m_pendingEvents & ~event);
    // The before check keeps an event arriving after all bits cleared from sending terminated
    // twice.
    if (before != 0 && m_pendingEvents == 0) {
        Subprocess::handleTermination();
    }
}

void SubprocessCollectingOutput::handleTermination()
{
    // Reached from waitCallback through virtual dispatch; the base handleTermination waits for the
    // streams.
    handleEvent(SubprocessTerminated);
}

namespace
{

// Atomic so the signal handler reads the group the parent stored.
std::atomic<pid_t> s_processGroup{0};

void killProcessGroup(int)
{
    // Still 0 before the parent stored the group, and then the handler does nothing.
    const pid_t group = s_processGroup.load();
    if (group > 0) {
        ::kill(-group, SIGKILL);
    }
}

} // namespace

bool runSelfInProcessGroup(int &exitCode)
{
    // Static: a later call in either process does not fork again and takes the same branch as the
    // first.
    static const pid_t childPid = ::fork();
    if (childPid < 0) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "runSelfInProcessGroup: unable to fork - error:", std::strerror(errno));
        return false;
    }
    // The child goes on with the program even when setpgid fails, then staying in the parent's
    // group.
    if (childPid == 0) {
        if (::setpgid(0, 0) != 0) {
            const int error = errno;
            Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                               "runSelfInProcessGroup: unable to setup new process group for pid", ::getpid(),
                               "- error:", std::strerror(error));
        }
        return false;
    }

    // The parent makes the group too: a signal that arrives before the child got to its own
    // setpgid must still reach the whole group.
    ::setpgid(childPid, childPid);
    s_processGroup = childPid;
    struct sigaction action = {};
    // The handler kills the child's group; the parent is not in it, so it lives on to reap the
    // child and report its status.
    action.sa_handler = &killProcessGroup;
    // SA_RESTART lets an interrupted waitpid resume; the loop below also retries on EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGABRT, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        sigaction(signalNumber, &action, nullptr);
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(childPid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "runSelfInProcessGroup: unable to wait for child process -", std::strerror(errno));
        ::kill(-childPid, SIGKILL);
        exitCode = 1;
        return true;
    }
    // Either way the group is killed after the child ended, taking any of its own children still
    // running.
    if (WIFSIGNALED(status)) {
        trace(Tracer::Warning, "runSelfInProcessGroup: child terminated with signal", WTERMSIG(status));
        ::kill(-childPid, SIGKILL);
        exitCode = 1;
    } else {
        ::kill(-childPid, SIGKILL);
        exitCode = WEXITSTATUS(status);
    }
    return true;
}

} // namespace Tools
} // namespace Morvex
