// Fire-and-forget HTTP GETs on libcurl. Submissions from any thread return at
// once; one worker thread drives every request with libcurl's multi
// interface, reads each response and drops it. Nothing is retried, reported
// back or logged when a request ends. Shutdown stops whatever is in flight and
// never waits longer than its bound, even for a server that never answers.
#pragma once

#include <chrono>
#include <memory>
#include <string>

class CHttpRequestManager {
public:
    // userAgent: sent with every request ("" sends libcurl's none).
    explicit CHttpRequestManager(const std::wstring& userAgent);
    // A manager whose user agent is given later (SetUserAgent): requests wait
    // for it, at most agentWait after the first one was submitted, and then
    // go without one.
    struct AgentLater {
        std::chrono::milliseconds agentWait{3000};
    };
    explicit CHttpRequestManager(AgentLater later);
    // Shuts down with the default bound.
    ~CHttpRequestManager();
    CHttpRequestManager(const CHttpRequestManager&) = delete;
    CHttpRequestManager& operator=(const CHttpRequestManager&) = delete;

    static constexpr std::chrono::milliseconds DefaultShutdownBound{3000};

    // Queues a GET of url (an absolute http:// or https:// URL; the text goes
    // out in the system's ANSI code page). The request defaults: no body, no
    // extra header lines, the system's proxy settings, redirects followed, no
    // time-out of its own. Returns false, and sends nothing anywhere, for a
    // URL without such a scheme and host (an empty report base, say) and
    // after Shutdown.
    bool Submit(const std::wstring& url);

    // Gives the user agent that requests waiting for one go out with. Only
    // the first agent given counts, and none after the wait has run out.
    void SetUserAgent(const std::wstring& userAgent);
    // True while the user agent is still to be given.
    bool AwaitsUserAgent() const;

    // Closes the connections of all requests still queued or in flight and
    // waits at most `bound` for the worker to end; a worker stuck beyond it is
    // left behind (it owns its own state and ends with the process). Later
    // submissions are refused. True when the worker ended within the bound.
    bool Shutdown(std::chrono::milliseconds bound = DefaultShutdownBound);

    // Waits at most `bound` until no request is queued or in flight; true when
    // that point was reached. For tests and orderly hand-overs.
    bool WaitIdle(std::chrono::milliseconds bound);

    // True for an absolute http:// or https:// URL with a host part.
    static bool IsSendable(const std::string& url);

    struct State;

private:
    std::shared_ptr<State> state_;
};
