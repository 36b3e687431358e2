#pragma once

// Questions about an SMB server, answered by the outside program "sonavera-cifs": the server's IP
// address, and the names of the shares it offers to a user. Each question runs the program once,
// bounded by a time limit, and hands its JSON answer, read into a result, to the caller's callback
// on the main loop. One question at a time: a new one replaces (and kills) the one still running.

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/Subprocess.h>

#include <functional>
#include <memory>
#include <vector>

namespace Morvex
{
namespace Tools
{

class CifsUtils : private Uncopyable
{
public:
    enum Result : int {
        NoSuchHost = 0,
        GenericFailure = 1,
        AuthenticationFailure = 2,
        FailedToGetShares = 3,
        Success = 4,
    };

    using IpCallback = std::function<void(const String &ip)>;
    using SharesCallback = std::function<void(Result, const std::vector<String> &)>;

    static constexpr const char *c_programName = "sonavera-cifs";
    static const unsigned c_ipLookupTimeLimitSeconds = 20;
    static const unsigned c_shareListTimeLimitSeconds = 5;
    // A server with many shares answers with far more than the default 4 KiB.
    static const unsigned c_answerBufferSize = 64 * 1024;

    CifsUtils();
    // Kills a child still running; its callback is not called.
    ~CifsUtils();

    // The callback gets the address text, or the empty text on any failure.
    void lookupIpAddressForServer(const String &server, const IpCallback &callback);
    // The callback gets the result and the share names (empty unless Success). The password goes
    // to the program on its command line, which is that program's fixed interface.
    void fetchSharesAvailableOnServer(const String &server, const String &username, const String &password,
                                      const SharesCallback &callback);

    static String getResultAsString(Result result);

    // The answers' readers, for the completion handlers and the fuzzer. Both throw on an answer
    // that does not have the expected form.
    static String parseIpAnswer(const String &output);
    static Result parseSharesAnswer(const String &output, std::vector<String> &names);

    // Shorter limits for tests; the defaults are the constants above.
    void setTimeLimits(unsigned ipLookupSeconds, unsigned shareListSeconds);

private:
    bool start(const std::vector<String> &arguments, unsigned timeLimitSeconds,
               const std::function<void(int, int)> &completion);
    void onLookupIpDone(int exitStatus, int signal, const String &server, const IpCallback &callback);
    void onFetchSharesDone(int exitStatus, int signal, const String &server, const SharesCallback &callback);
    void cleanupPendingTask();

    std::unique_ptr<SubprocessCollectingOutput> m_pendingTask;
    Connection m_taskConnection;
    Expiration m_timeout;
    // Answers a failed launch from the main loop, never from inside the request.
    Expiration m_launchFailure;
    unsigned m_ipLookupTimeLimit = c_ipLookupTimeLimitSeconds;
    unsigned m_shareListTimeLimit = c_shareListTimeLimitSeconds;
};

} // namespace Tools
} // namespace Morvex
