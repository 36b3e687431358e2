/*
 * Runs sonavera-cifs as one child process per question and turns its exit status and JSON output
 * into the caller's answer. start() kills any earlier child, launches the new one with its
 * completion already connected, and arms m_timeout. Whichever comes first answers: the completion,
 * the timeout, or the deferred launch failure. The answer is given only after cleanupPendingTask()
 * has cancelled both timers, disconnected the completion and killed the child, so the other paths
 * stay silent. The parsers are static and throw; the completion handlers catch that and turn it
 * into an empty address or GenericFailure.
 */
#include <sonaveracpp/CifsUtils.h>
#include <sonaveracpp/Tracer.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace Morvex
{
namespace Tools
{

namespace
{

// Takes the whole output as one JSON value; bad syntax makes nlohmann throw a parse error before
// the object check.
nlohmann::json parseObject(const String &output)
{
    nlohmann::json answer = nlohmann::json::parse(output.begin(), output.end());
    if (!answer.is_object()) {
        throw std::runtime_error("the answer is no JSON object");
    }
    return answer;
}

} // namespace

// Both timers fire once; start() and the launch-failure paths re-arm them with refresh().
CifsUtils::CifsUtils() : m_timeout(Expiration::OneShot), m_launchFailure(Expiration::OneShot) {}

CifsUtils::~CifsUtils()
{
    cleanupPendingTask();
}

// The new limits take effect at the next start(); a question already running keeps the limit it
// was armed with.
void CifsUtils::setTimeLimits(unsigned ipLookupSeconds, unsigned shareListSeconds)
{
    m_ipLookupTimeLimit = ipLookupSeconds;
    m_shareListTimeLimit = shareListSeconds;
}

String CifsUtils::getResultAsString(Result result)
{
    switch (result) {
    case NoSuchHost:
        return "NoSuchHost";
    case GenericFailure:
        return "GenericFailure";
    case AuthenticationFailure:
        return "AuthenticationFailure";
    case FailedToGetShares:
        return "FailedToGetShares";
    case Success:
        return "Success";
    }
    // Reached only for a value outside the enumeration, for example one cast from an int.
    trace(Tracer::Error, "CifsUtils: unknown result value encountered:", static_cast<int>(result));
    return "<unknown>";
}

String CifsUtils::parseIpAnswer(const String &output)
{
    // A missing "IpAddress" key or a value that is not a string makes nlohmann throw, and
    // onLookupIpDone turns that into the empty address.
    return parseObject(output).at("IpAddress").get<std::string>();
}

CifsUtils::Result CifsUtils::parseSharesAnswer(const String &output, std::vector<String> &names)
{
    // Cleared first, so every return and every throw leaves the names empty unless the answer is
    // Success with shares.
    names.clear();
    const nlohmann::json answer = parseObject(output);
    const auto error = answer.find("Error");
    // An "Error" key wins over "shares". Any text that is not a known name, for example "Timeout",
    // becomes GenericFailure.
    if (error != answer.end()) {
        const std::string text = error->get<std::string>();
        if (text == "AuthenticationFailure") {
            return AuthenticationFailure;
        }
        if (text == "FailedToGetShares") {
            return FailedToGetShares;
        }
        if (text == "NoSuchHost") {
            return NoSuchHost;
        }
        return GenericFailure;
    }
    // at() throws if "shares" is absent, so an answer with neither key is a parse failure, not a
    // Success.
    const nlohmann::json &shares = answer.at("shares");
    // No shares at all may come as null or as an empty object.
    if (shares.is_null() || (shares.is_object() && shares.empty())) {
        return Success;
    }
    if (!shares.is_array()) {
        throw std::runtime_error("\"shares\" is no array");
    }
    std::vector<String> found;
    // Collected into a local vector first; a non-string element throws, and the caller's names
    // stay empty.
    for (const nlohmann::json &share : shares) {
        found.emplace_back(share.get<std::string>());
    }
    names = std::move(found);
    return Success;
}

bool CifsUtils::start(const std::vector<String> &arguments, unsigned timeLimitSeconds,
                      const std::function<void(int, int)> &completion)
{
    // A question still running is replaced: its child is killed and its callback never runs.
    cleanupPendingTask();
    m_pendingTask = std::make_unique<SubprocessCollectingOutput>(arguments, CollectStdOutAndStdErr);
    m_pendingTask->setStdOutBufferSize(c_answerBufferSize);
    // Connected before launch, so a child that ends at once still reaches its completion.
    m_taskConnection = m_pendingTask->terminated.connect(completion);
    // On a failed launch the task stays allocated; each caller calls cleanupPendingTask() itself.
    if (!m_pendingTask->launch(G_SUBPROCESS_FLAGS_NONE)) {
        return false;
    }
    m_timeout.refresh(timeLimitSeconds, 0, G_PRIORITY_DEFAULT);
    return true;
}

void CifsUtils::lookupIpAddressForServer(const String &server, const IpCallback &callback)
{
    // The lambdas capture this; the destructor's cleanup disconnects them, so none runs after the
    // object is gone.
    const bool started = start(
        {c_programName, "get-ip", server}, m_ipLookupTimeLimit,
        [this, server, callback](int exitStatus, int signal) { onLookupIpDone(exitStatus, signal, server, callback); });
    if (!started) {
        trace(Tracer::Warning, "CifsUtils: unable to launch sonavera-cifs in order to lookup an IP address");
        cleanupPendingTask();
        // The failure is answered through a timer so that the callback never runs inside this
        // call; a later question cancels it.
        m_launchFailure = [callback] { callback(String()); };
        m_launchFailure.refresh();
        return;
    }
    // Gives the timer armed in start() its action: cleanup kills the child and disconnects its
    // completion before the empty answer, so the caller is answered only once.
    m_timeout = [this, callback] {
        trace(Tracer::Warning, "CifsUtils: timeout for IP lookup has occured");
        cleanupPendingTask();
        callback(String());
    };
}

void CifsUtils::fetchSharesAvailableOnServer(const String &server, const String &username, const String &password,
                                             const SharesCallback &callback)
{
    // The password is passed to the program but is left out of this trace.
    trace(Tracer::Info, "CifsUtils: fetching shares available on server", server, "username:", username);
    const bool started = start({c_programName, "get-shares", server, username, password}, m_shareListTimeLimit,
                               [this, server, callback](int exitStatus, int signal) {
                                   onFetchSharesDone(exitStatus, signal, server, callback);
                               });
    if (!started) {
        trace(Tracer::Warning, "CifsUtils: unable to launch sonavera-cifs in order to fetch share names");
        cleanupPendingTask();
        m_launchFailure = [callback] { callback(GenericFailure, {}); };
        m_launchFailure.refresh();
        return;
    }
    m_timeout = [this, callback] {
        trace(Tracer::Warning, "CifsUtils: timeout for fetching of shares has occured");
        cleanupPendingTask();
        callback(GenericFailure, {});
    };
}

void CifsUtils::onLookupIpDone(int exitStatus, int signal, const String &server, const IpCallback &callback)
{
    trace(Tracer::Info, "CifsUtils: onLookupIpDone server:", server, "exit-status:", exitStatus, "signal:", signal);
    // Stops the timeout so that it cannot answer a second time while the output is being read.
    m_timeout.cancel();
    String ip;
    // A non-zero exit or any signal leaves the address empty and logs stderr instead of parsing
    // stdout.
    if (exitStatus != 0 || signal != 0) {
        trace(Tracer::Warning, "CifsUtils: determining IP for server", server,
              "failed:", m_pendingTask ? m_pendingTask->getStderrContents() : String());
    } else {
        const String output = m_pendingTask ? m_pendingTask->getStdoutContents() : String();
        try {
            ip = parseIpAnswer(output);
            trace(Tracer::Notice, "CifsUtils: looking up IP address for server", server, "yields", ip);
        } catch (const std::exception &error) {
            ip.clear();
            trace(Tracer::Warning, buildString("CifsUtils: unable to parse JSON-output\n", output, "\nError:"),
                  error.what());
        }
    }
    // The slot that runs this goes with the task: keep what is needed.
    const IpCallback answer = callback;
    cleanupPendingTask();
    // Called last, after cleanup, so the callback may start a new question on this object.
    answer(ip);
}

void CifsUtils::onFetchSharesDone(int exitStatus, int signal, const String &server, const SharesCallback &callback)
{
    trace(Tracer::Info, "CifsUtils: onFetchSharesDone server:", server, "exit-status:", exitStatus, "signal:", signal);
    m_timeout.cancel();
    std::vector<String> names;
    // Starts as GenericFailure, which is what a failed exit or a killed child reports.
    Result result = GenericFailure;
    if (exitStatus != 0 || signal != 0) {
        trace(Tracer::Warning, "CifsUtils: fetching shares of server", server,
              "failed:", m_pendingTask ? m_pendingTask->getStderrContents() : String());
    } else {
        const String output = m_pendingTask ? m_pendingTask->getStdoutContents() : String();
        try {
            result = parseSharesAnswer(output, names);
            // Only a Success result has shares to list; other results come from the answer's
            // "Error" key.
            if (result == Success) {
                String list;
                for (const String &name : names) {
                    list += "\n\t";
                    list += name;
                }
                trace(Tracer::Notice, "CifsUtils: fetching shares available on server", server,
                      buildString("yields:", list));
            }
        } catch (const std::exception &error) {
            // A throw can come after some names were gathered, so both the names and the result
            // are reset.
            names.clear();
            result = GenericFailure;
            trace(Tracer::Warning, buildString("CifsUtils: unable to parse JSON-output\n", output, "\nError:"),
                  error.what());
        }
    }
    const SharesCallback answer = callback;
    cleanupPendingTask();
    answer(result, names);
}

// Can be called when nothing is pending. The completion is disconnected before the kill so that
// the killed child's termination cannot reach it, and the launch-failure timer is cancelled so a
// replaced question's answer is never given.
void CifsUtils::cleanupPendingTask()
{
    m_timeout.cancel();
    m_launchFailure.cancel();
    if (m_taskConnection.isConnected()) {
        m_taskConnection.disconnect();
    }
    if (m_pendingTask) {
        m_pendingTask->kill();
        m_pendingTask.reset();
    }
}

} // namespace Tools
} // namespace Morvex
