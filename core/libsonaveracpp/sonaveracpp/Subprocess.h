#pragma once

// Outside programs started from the main loop: a child is watched without blocking and its end
// is reported through the terminated signal, on the thread whose main context was current at
// launch.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <gio/gio.h>

#include <map>
#include <vector>

namespace Morvex
{
namespace Tools
{

class Subprocess : private Uncopyable
{
public:
    // The nice value the child runs with.
    using Priority = int;

    Subprocess();
    explicit Subprocess(const std::vector<String> &arguments);
    explicit Subprocess(const String &commandLine);
    // Cancels the pending wait; a running child is left running.
    virtual ~Subprocess();

    // Splits at every single blank: two blanks in a row give an empty argument, quotes are
    // taken literally.
    void setCommandline(const String &commandLine);
    void setCommandline(std::vector<String> &&arguments);
    // For display and logs only: arguments holding a blank are shown in single quotes.
    String getCommandline() const;
    String getName() const;

    void setWorkingDir(const String &directory) { m_workingDir = directory; }
    const String &getWorkingDir() const { return m_workingDir; }
    // Set for the child on top of the inherited environment; a second call replaces the value.
    void addEnvironmentVariable(const String &name, const String &value) { m_environment[name] = value; }
    const std::map<String, String> &getEnvironment() const { return m_environment; }
    void setPriority(Priority priority) { m_priority = priority; }
    Priority getPriority() const { return m_priority; }

    // Starts the child; false (logged) when it cannot be started. While a child runs nothing is
    // started and the answer is true.
    virtual bool launch(GSubprocessFlags flags);

    bool isRunning() const { return static_cast<bool>(m_subprocess); }
    bool isTerminating() const { return m_terminating; }
    // -1 until a launch succeeded, then the last child's id, also after it ended.
    int getPid() const { return m_pid; }

    // SIGTERM, SIGKILL or any signal to a running child; nothing without one. None of them waits:
    // the end arrives through terminated like any other.
    void terminate();
    void kill();
    void sendSignal(int signalNumber);

    // The child's pipes while a child launched with the matching pipe flag runs (borrowed).
    GInputStream *getStdout() const;
    GInputStream *getStderr() const;

    // (exit status, signal number): the exit status when the child exited normally, else 0; the
    // signal that ended it, else 0.
    Signal<void(int, int)> terminated;

protected:
    virtual void handleTermination();

private:
    struct ChildSetupData;
    static void childSetup(gpointer data);
    static void waitCallback(GObject *source, GAsyncResult *result, gpointer data);

    std::vector<String> m_arguments;
    String m_workingDir;
    std::map<String, String> m_environment;
    Priority m_priority = 0;
    bool m_terminating = false;
    CPointer<GSubprocess> m_subprocess;
    CPointer<GCancellable> m_waitCancellable;
    int m_pid = -1;
};

// Bits of the output streams a SubprocessCollectingOutput reads.
enum StreamsToCollect : unsigned {
    CollectStdOut = 1,
    CollectStdErr = 2,
    CollectStdOutAndStdErr = 3,
};

// A child whose standard output and/or standard error are gathered into texts, up to a buffer
// size per stream. terminated is sent once the child has ended and every collected stream has
// reached its end, in whatever order these happen.
class SubprocessCollectingOutput : public Subprocess
{
public:
    enum Event : unsigned char {
        CollectingStdOutDone = 1,
        CollectingStdErrDone = 2,
        SubprocessTerminated = 4,
    };
    static const unsigned c_defaultBufferSize = 4096;

    explicit SubprocessCollectingOutput(StreamsToCollect streams);
    SubprocessCollectingOutput(const String &commandLine, StreamsToCollect streams);
    SubprocessCollectingOutput(const std::vector<String> &arguments, StreamsToCollect streams);
    // Cancels the pending reads.
    ~SubprocessCollectingOutput() override;

    static const char *getEventAsString(Event event);

    // Bytes kept at most per stream; set before launch.
    void setStdOutBufferSize(unsigned size) { m_stdoutBufferSize = size; }
    void setStdErrBufferSize(unsigned size) { m_stderrBufferSize = size; }
    // Valid once terminated was sent.
    const String &getStdoutContents() const { return m_stdoutContents; }
    const String &getStderrContents() const { return m_stderrContents; }

    bool launch(GSubprocessFlags flags) override;

protected:
    void handleTermination() override;

private:
    struct StreamRead;

    void startReading(GInputStream *stream, Event event);
    static void onStreamData(GObject *source, GAsyncResult *result, gpointer data);
    void handleEvent(Event event);

    StreamsToCollect m_streams;
    unsigned char m_pendingEvents = 0;
    unsigned m_stdoutBufferSize = c_defaultBufferSize;
    unsigned m_stderrBufferSize = c_defaultBufferSize;
    String m_stdoutContents;
    String m_stderrContents;
    CPointer<GCancellable> m_stdoutCancellable;
    CPointer<GCancellable> m_stderrCancellable;
};

// Runs the rest of the program in a child that leads a new process group, so the whole group
// goes when the program ends. Returns false in the child, which goes on with the program's body;
// returns true in the parent once the child has ended, with exitCode set to its exit status (1
// when a signal ended it). Forks at most once per process.
bool runSelfInProcessGroup(int &exitCode);

} // namespace Tools
} // namespace Morvex
