// One transfer of the client download: the archive file it fills (the
// sink), what the current answer's body is good for, and libcurl's
// callbacks with the state they share. The resume decision and the
// break-point file stay with CGameRemoteConfig::DownLoadClient.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "install/http.h"
#include "os/file.h"
#include "install/install_port.h"

class CGameRemoteConfig;

// The archive file as the transfer fills it. Writes happen on the worker;
// the break-point writer may flush it from another thread, so both take the
// owner's sink mutex.
class ArchiveSink {
public:
    ArchiveSink(const std::filesystem::path& path, int64_t base) : path_(path), base_(base) {}
    ~ArchiveSink() { Close(); }
    ArchiveSink(const ArchiveSink&) = delete;
    ArchiveSink& operator=(const ArchiveSink&) = delete;

    // A download from byte 0 starts a new file; a resumed one appends to the
    // bytes already checked against the offset, and never starts one afresh
    // (that would put the rest of the archive at the wrong place).
    bool Open() {
        file_ = os::OpenFile(path_, base_ == 0 ? "wb" : "ab");
        // libcurl hands over whole blocks of up to 16 KiB; each goes to the
        // file in one write. A stdio buffer would only add a copy of every
        // byte (measured: about 8% of the transfer time on loopback).
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
        return file_ != nullptr;
    }
    // Caller holds the sink mutex.
    size_t WriteLocked(const char* data, size_t size) {
        if (!file_) return 0;
        size_t n = std::fwrite(data, 1, size, file_);
        written_ += static_cast<int64_t>(n);
        return n;
    }
    // Bytes that are in the file once it is flushed. Caller holds the sink mutex.
    int64_t FlushLocked() {
        if (file_) std::fflush(file_);
        return base_ + written_;
    }
    void Close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    int64_t base() const { return base_; }
    int64_t end() const { return base_ + written_; }

private:
    std::filesystem::path path_;
    int64_t base_;
    int64_t written_ = 0;
    FILE* file_ = nullptr;
};

// What the current response's body is good for, decided when its headers end.
enum class BodyUse {
    Undecided,     // no final response yet (or a redirect being followed)
    Writing,       // 200 from offset 0, or 206 from the resume offset
    Discarding,    // any other status: the body never reaches the archive
    RangeIgnored,  // 200 to a range request: restart from byte 0
    BadRange,      // 206 not from the resume offset, or of another file size: restart from byte 0
};

struct DownloadCallbacks {
    CGameRemoteConfig* self = nullptr;
    IMainWindow* window = nullptr;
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
    std::chrono::steady_clock::time_point lastSave = std::chrono::steady_clock::now();

    bool Header(const char* data, size_t length);
    bool ProperEnd() const;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t WriteArchiveData(char* data, size_t size, size_t count, void* user);
    static int OnDownloadProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t);
};
