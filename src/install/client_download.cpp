// The client download: the resume decision, the transfer (libcurl) and the
// archive file it fills (the sink), and the break-point file.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app/app_context.h"
#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/game_remote_config.h"
#include "install/http.h"
#include "os/path_text.h"
#include "install/sha256.h"
#include "os/file.h"
#include "os/text.h"
#include "telemetry/web_logger.h"

namespace {
constexpr char kDownload[] = "CGameRemoteConfig::DownLoadClient";

std::wstring ReplaceAll(std::wstring text, const std::wstring& needle, const std::wstring& with) {
    if (needle.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::wstring::npos) {
        text.replace(pos, needle.size(), with);
        pos += with.size();
    }
    return text;
}

std::string TrimmedLowerAscii(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') continue;
        out.push_back(static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c));
    }
    return out;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// offset * 100 / total, truncated and capped at 100; 0 when the total is not known.
int OffsetShare(int64_t offset, int64_t total) {
    if (offset <= 0 || total <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(offset * 100 / total, 100));
}

}  // namespace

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

bool DownloadCallbacks::Header(const char* data, size_t length) {
    if (!guard.OnHeaderLine(curl, data, length)) return false;
    std::string line(data, length);
    std::string value;
    if (StartsWithNoCase(line, "http/")) {
        use = BodyUse::Undecided;
        contentRangeStart = -1;
        contentRangeTotal = -1;
        contentLength = -1;
        chunked = false;
    } else if (Http::HeaderValue(line, "content-range", value)) {
        // "bytes 100-199/200", or "bytes */200" with a 416
        size_t p = value.find_first_of("0123456789*");
        if (p != std::string::npos && value[p] != '*') contentRangeStart = std::strtoll(value.c_str() + p, nullptr, 10);
        size_t slash = value.find('/');
        if (slash != std::string::npos && slash + 1 < value.size() && value[slash + 1] >= '0' &&
            value[slash + 1] <= '9') {
            contentRangeTotal = std::strtoll(value.c_str() + slash + 1, nullptr, 10);
        }
    } else if (Http::HeaderValue(line, "content-length", value)) {
        if (!value.empty() && value[0] >= '0' && value[0] <= '9') contentLength = std::strtoll(value.c_str(), nullptr, 10);
    } else if (Http::HeaderValue(line, "transfer-encoding", value)) {
        for (char& c : value) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        chunked = value.find("chunked") != std::string::npos;
    } else if (line == "\r\n" || line == "\n") {
        long code = Http::ResponseCode(curl);
        if (code < 200 || (code >= 300 && code < 400)) return true;  // interim, or a redirect to follow
        int64_t base = sink->base();
        if (code == 206) {
            // The rest must continue the same file from where the archive ends:
            // a file of another size (replaced on the server) cannot be joined.
            bool sameFile = expectedTotal <= 0 || contentRangeTotal < 0 || contentRangeTotal == expectedTotal;
            use = contentRangeStart == base && sameFile ? BodyUse::Writing : BodyUse::BadRange;
            announcedTotal = contentRangeTotal >= 0 ? contentRangeTotal : (expectedTotal > 0 ? expectedTotal : -1);
        } else if (code == 200) {
            use = base == 0 ? BodyUse::Writing : BodyUse::RangeIgnored;
            announcedTotal = contentLength;
        } else {
            use = BodyUse::Discarding;
        }
        // Stop at once where the body is of no use; the caller decides what next.
        if (use == BodyUse::BadRange || use == BodyUse::RangeIgnored) return false;
        // The saved total is the server's announcement; an answer that does
        // not give one leaves the total known so far.
        if (use == BodyUse::Writing && announcedTotal >= 0) self->resume_.totalSize = announcedTotal;
    }
    return true;
}

// Whether libcurl saw the body's own end marker: the last chunk, or the end
// of an HTTP/2 or /3 stream. A body that only ends with the connection has none.
bool DownloadCallbacks::ProperEnd() const {
    long version = 0;
    if (curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version) != CURLE_OK) version = 0;
    return chunked || version >= CURL_HTTP_VERSION_2_0;
}

// No exception may unwind through libcurl: each callback catches, marks the
// transfer failed and stops it.
size_t DownloadCallbacks::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    if (!ctx) return 0;
    try {
        return ctx->Header(data, size * count) ? size * count : 0;
    } catch (...) {
        ctx->callbackFailed = true;
        return 0;
    }
}

size_t DownloadCallbacks::WriteArchiveData(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    if (!ctx || !ctx->sink) return 0;
    size_t length = size * count;
    try {
        switch (ctx->use) {
            case BodyUse::Writing: {
                std::lock_guard<std::mutex> lock(ctx->self->sinkMutex_);
                size_t written = ctx->sink->WriteLocked(data, length);
                if (written > 0) ctx->gotBody = true;
                return written;
            }
            case BodyUse::Undecided:
            case BodyUse::Discarding:
                return length;  // an error page, not archive data
            default:
                return 0;
        }
    } catch (...) {
        ctx->callbackFailed = true;
        return 0;
    }
}

int DownloadCallbacks::OnDownloadProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    if (!ctx) return 0;
    try {
        if (ctx->self->StopRequested()) {
            ctx->stopped = true;
            return 1;
        }
        auto now = std::chrono::steady_clock::now();
        if (!ctx->gotBody && ctx->firstByteSeconds > 0 &&
            now - ctx->started >= std::chrono::seconds(ctx->firstByteSeconds)) {
            ctx->timedOut = true;
            return 1;
        }
        if (ctx->use != BodyUse::Writing) return 0;
        DownloadResumeState& resume = ctx->self->resume_;
        int64_t downloaded = resume.resumeOffset + static_cast<int64_t>(dlnow);
        int64_t total = resume.totalSize;
        resume.downloadedBytes = downloaded;
        int percent = 0;
        if (total > 0) percent = static_cast<int>(std::min<int64_t>(downloaded * 100 / total, 100));
        ctx->self->ShowProgress(ctx->window, LauncherState::Downloading, percent);
        // Keep the break-point file current, so that a launcher that is killed
        // resumes on its next start instead of starting over.
        if (now - ctx->lastSave >= std::chrono::seconds(1)) {
            ctx->lastSave = now;
            ctx->self->SaveBreakPoint();
        }
        return 0;
    } catch (...) {
        ctx->callbackFailed = true;
        return 1;
    }
}

void CGameRemoteConfig::SaveBreakPoint() {
    if (App::InstallPath().empty()) return;
    // The worker's periodic save and the close flow's save may meet; they
    // share the temporary file, so they take turns.
    std::lock_guard<std::mutex> saving(saveMutex_);
    int64_t offset = resume_.downloadedBytes;
    {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        if (activeSink_) offset = std::min(offset, activeSink_->FlushLocked());
    }
    int64_t total = resume_.totalSize;
    BreakPoint::WriteFileAtomically(BreakPointPath(), BreakPoint::Format(resume_.downloadVersion(), offset, total));
}

bool CGameRemoteConfig::DownLoadClient(IMainWindow* window) {
    LOG_INFO_AS(kDownload, L"DownLoadClient begin");
    if (!window) {
        LOG_ERROR_AS(kDownload, L"lpParameter is NULL!");
        return false;
    }
    const std::filesystem::path archive = ArchivePath();
    LOG_INFO_AS(kDownload, PathText::ToText(archive));

    Http::EasyHandle curl = Http::NewEasyHandle();
    if (!curl) {
        LOG_ERROR_AS(kDownload, L"curl is NULL!");
        return false;
    }
    auto config = RemoteConfigSnapshot();
    auto urlIt = config->find(L"ClientDownloadUrl");
    if (urlIt == config->end()) {
        LOG_ERROR_AS(kDownload, L"ClientDownloadUrl is NotFound!");
        return false;
    }
    auto versionIt = config->find(L"ClientVersion");
    if (versionIt == config->end()) {
        LOG_ERROR_AS(kDownload, L"ClientVersion is NotFound!");
        return false;
    }
    std::wstring url = ReplaceAll(Names::ReplaceDitchName(urlIt->second), L"{version}", versionIt->second);
    LOG_INFO_AS(kDownload, url);
    WebLogger::GetInstance().LogEvent(2);
    WebLogger::GetInstance().Log(L"game download start, download url:" + url);

    std::string expectedSha;
    if (auto it = config->find(RemoteConfig::ClientSha256Key); it != config->end()) {
        expectedSha = TrimmedLowerAscii(it->second);
    }
    LocalClientVersion remote, mini;
    {
        std::lock_guard<std::mutex> lock(versionsMutex_);
        remote = remoteClientVersion_;
        mini = miniUpdateVersion_;
    }

    // What to do with the archive already on disk. A saved total of 0 means
    // that no server has announced the size yet: the bytes on disk are then
    // part of a download, never a whole archive.
    bool restart = false;
    const int64_t offset = resume_.resumeOffset;
    const int64_t total = resume_.totalSize;
    const LocalClientVersion onDisk = resume_.downloadVersion();
    std::error_code ec;
    if (onDisk < mini) {
        LOG_INFO_AS(kDownload, L"Download version is elder than mini update version. Restart downloading resources.");
        restart = true;
    } else if (offset <= 0 || (total > 0 && offset >= total)) {
        LOG_INFO_AS(kDownload, L"Try unzipping old resource...");
        // Only the archive of the version being installed may be extracted:
        // its version is what the version file will say. With a checksum,
        // the bytes themselves decide.
        const bool haveArchive = std::filesystem::exists(archive, ec);
        if (!expectedSha.empty() && haveArchive && Sha256::OfFile(archive) != expectedSha) {
            LOG_INFO_AS(kDownload, L"The archive on disk does not match ClientSha256; downloading it again.");
            restart = true;
        } else if (expectedSha.empty() && haveArchive && !(onDisk == remote)) {
            LOG_INFO_AS(kDownload, Util::Format(L"The archive on disk is of version %s, not %s; downloading it again.",
                                                Versions::ToText(onDisk), Versions::ToText(remote)));
            restart = true;
        } else if (UnzipFile(archive, window)) {
            LOG_INFO_AS(kDownload, L"Unzip success!");
            return true;
        } else {
            LOG_INFO_AS(kDownload, L"Unzip failed, and restart downloading game resource!");
            restart = true;
        }
    } else {
        LOG_INFO_AS(kDownload, L"Try Resuming download from break point.");
        if (onDisk == remote) {
            // Bytes past the offset were never counted; they are received again.
            auto size = std::filesystem::file_size(archive, ec);
            if (ec || static_cast<int64_t>(size) < offset) {
                restart = true;
            } else if (static_cast<int64_t>(size) > offset) {
                std::filesystem::resize_file(archive, static_cast<uintmax_t>(offset), ec);
                if (ec) restart = true;
            }
        } else {
            LOG_INFO_AS(kDownload,
                        L"Could not resume from break point because of the different version between local machine "
                        L"and remote server...");
            restart = true;
        }
    }

    TransferLimits limits;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        limits = limits_;
    }
    const std::string requestUrl = os::ToAnsi(url);
    for (int attempt = 0;; ++attempt) {
        if (restart) {
            resume_.resumeOffset = 0;
            resume_.downloadedBytes = 0;
            resume_.totalSize = 0;
            // An archive that cannot be deleted must not be written over or
            // appended to: another program holds it.
            std::filesystem::remove(archive, ec);
            if (ec) {
                LOG_ERROR_AS(kDownload, Util::Format(L"the old archive cannot be deleted (error %d)", ec.value()));
                return false;
            }
            restart = false;
        }
        ArchiveSink sink(archive, resume_.resumeOffset);
        if (!sink.Open()) {
            LOG_ERROR_AS(kDownload, L"install_dir is NULL!");
            return false;
        }
        resume_.setDownloadVersion(remote);

        DownloadCallbacks ctx;
        ctx.self = this;
        ctx.window = window;
        ctx.sink = &sink;
        ctx.curl = curl.get();
        ctx.expectedTotal = resume_.totalSize;
        ctx.firstByteSeconds = limits.downloadStallSeconds;
        CURL* h = curl.get();
        Http::ResetEasyHandle(h);
        curl_easy_setopt(h, CURLOPT_URL, requestUrl.c_str());
        Http::FollowRedirectsSafely(h);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DownloadCallbacks::WriteArchiveData);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &DownloadCallbacks::OnDownloadProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume_.resumeOffset.load()));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &DownloadCallbacks::OnHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &ctx);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.downloadConnectSeconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.downloadStallSeconds);

        {
            std::lock_guard<std::mutex> lock(sinkMutex_);
            activeSink_ = &sink;
        }
        // The window says "downloading" from the moment the transfer starts,
        // with the share already on disk, not only once the first body bytes
        // of a good answer arrive (those may be long in coming).
        ShowProgress(window, LauncherState::Downloading, OffsetShare(resume_.resumeOffset.load(), resume_.totalSize.load()));
        ctx.started = std::chrono::steady_clock::now();
        CURLcode res = curl_easy_perform(h);
        long code = Http::ResponseCode(h);
        {
            std::lock_guard<std::mutex> lock(sinkMutex_);
            sink.FlushLocked();
            activeSink_ = nullptr;
        }
        sink.Close();
        if (ctx.use == BodyUse::Writing) resume_.downloadedBytes = sink.end();
        if (ctx.callbackFailed) LOG_ERROR_AS(kDownload, L"the transfer stopped on an internal error");
        if (ctx.guard.refused()) LOG_ERROR_AS(kDownload, L"redirect from https to http refused");
        if (ctx.timedOut) {
            LOG_ERROR_AS(kDownload, Util::Format(L"no archive data within %d seconds",
                                                 static_cast<int>(limits.downloadStallSeconds)));
        }

        if (ctx.stopped) {
            // Closed mid-transfer: what is on disk stays resumable.
            if (ctx.use == BodyUse::Writing) SaveBreakPoint();
            LOG_INFO_AS(kDownload, L"the transfer stopped: the launcher is closing");
            return false;
        }
        if ((ctx.use == BodyUse::RangeIgnored || ctx.use == BodyUse::BadRange) && attempt == 0) {
            LOG_INFO_AS(kDownload, ctx.use == BodyUse::RangeIgnored
                                       ? L"The server ignored the byte range; downloading the whole archive again."
                                       : L"The server's range does not continue the archive; downloading it again.");
            restart = true;
            continue;
        }

        // Complete only when the archive holds every byte the server
        // announced; an answer without a size only when it ended with its
        // own end marker, since a closed connection may just be cut.
        bool whole = false;
        bool overrun = false;
        const int64_t end = sink.end();
        if (code == 416 && sink.base() > 0 && ctx.contentRangeTotal == sink.base()) {
            // The server's whole file is already on disk.
            whole = true;
            resume_.downloadedBytes = end;
        } else if (res == CURLE_OK && (code == 200 || code == 206) && ctx.use == BodyUse::Writing) {
            whole = ctx.announcedTotal >= 0 ? end == ctx.announcedTotal : ctx.ProperEnd();
            overrun = ctx.announcedTotal >= 0 && end > ctx.announcedTotal;
            if (!whole && !overrun) {
                LOG_INFO_AS(kDownload, Util::Format(L"the answer ended at byte %lld of %lld; the download stays resumable",
                                                    static_cast<long long>(end),
                                                    static_cast<long long>(ctx.announcedTotal)));
            }
        }
        if (!whole) {
            if (code == 416 || overrun || ctx.use == BodyUse::BadRange || ctx.use == BodyUse::RangeIgnored) {
                // This partial archive can never be completed: start afresh next time.
                DiscardArchive();
            } else {
                SaveBreakPoint();
            }
            ShowError(window, L"更新失败,请检查网络:104");
            LOG_INFO_AS(kDownload, L"download is error!");
            WebLogger::GetInstance().Log(L"game download failed");
            return false;
        }
        resume_.totalSize = end;
        break;
    }
    SaveBreakPoint();

    if (!expectedSha.empty()) {
        std::string actual = Sha256::OfFile(archive);
        if (actual != expectedSha) {
            LOG_ERROR_AS(kDownload, Util::Format(L"archive sha256 mismatch: %s", os::FromLatin1(actual)));
            DiscardArchive();
            ShowError(window, L"更新失败,请检查网络:104");
            WebLogger::GetInstance().Log(L"game download failed");
            return false;
        }
    }

    WebLogger::GetInstance().LogEvent(3);
    WebLogger::GetInstance().Log(L"game download success");
    LOG_INFO_AS(kDownload, L"download is finish");
    return UnzipFile(archive, window);
}
