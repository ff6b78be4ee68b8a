// One transfer of the client download: what the current answer's body is
// good for, and libcurl's callbacks with the state they share. The archive
// file it fills is the sink (install/archive_sink.h), written through the
// run's resume store; the resume decision stays with ClientDownload.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <atomic>

#include "install/archive_sink.h"
#include "install/http.h"
#include "install/progress_reporter.h"
#include "install/resume_store.h"

// What the current response's body is good for, decided when its headers end.
enum class BodyUse {
    Undecided,     // no final response yet (or a redirect being followed)
    Writing,       // 200 from offset 0, or 206 from the resume offset
    Discarding,    // any other status: the body never reaches the archive
    RangeIgnored,  // 200 to a range request: restart from byte 0
    BadRange,      // 206 not from the resume offset, or of another file size: restart from byte 0
};

struct DownloadCallbacks {
    ResumeStore* store = nullptr;
    ProgressReporter* reporter = nullptr;
    const std::atomic<bool>* stop = nullptr;  // the window asks the transfer to stop
    ArchiveSink* sink = nullptr;
    CURL* curl = nullptr;
    Http::RedirectGuard guard;
    BodyUse use = BodyUse::Undecided;
    // What the current response announces (-1: not given).
    int64_t contentRangeStart = -1;
    int64_t contentRangeTotal = -1;
    int64_t contentLength = -1;
    bool chunked = false;
    // The archive's whole size as the answer that is being written announces
    // it (-1: not announced).
    int64_t announcedTotal = -1;
    int64_t expectedTotal = 0;  // the size the resume data expects (0: unknown)
    // Until the first byte of the archive arrives, the request as a whole
    // (connection, redirects, headers) has this long.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    long firstByteSeconds = 0;
    bool gotBody = false;
    bool timedOut = false;
    bool stopped = false;  // the window asked the transfer to stop
    bool callbackFailed = false;
    // The bytes free on the archive's volume before the transfer (-1: not
    // known); an answer whose rest does not fit stops before its body.
    int64_t freeBytes = -1;
    int64_t neededBytes = 0;
    bool noRoom = false;
    std::chrono::steady_clock::time_point lastSave = std::chrono::steady_clock::now();

    bool Header(const char* data, size_t length);
    bool ProperEnd() const;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t WriteArchiveData(char* data, size_t size, size_t count, void* user);
    static int OnDownloadProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t);
};
