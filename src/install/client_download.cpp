// The client download: the resume decision, the transfer (libcurl) and the
// archive file it fills (the sink), and the break-point file.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

    bool Open() {
        file_ = os::OpenFile(path_, "ab");
        if (!file_) file_ = os::OpenFile(path_, "wb");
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
    BodyUse use = BodyUse::Undecided;
    int64_t contentRangeStart = -1;
    int64_t contentRangeTotal = -1;
    int64_t expectedTotal = 0;  // the size the resume data expects (0: unknown)
    std::chrono::steady_clock::time_point lastSave = std::chrono::steady_clock::now();

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t WriteArchiveData(char* data, size_t size, size_t count, void* user);
    static int OnDownloadProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t);
};

size_t DownloadCallbacks::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    size_t length = size * count;
    std::string line(data, length);
    if (StartsWithNoCase(line, "http/")) {
        ctx->use = BodyUse::Undecided;
        ctx->contentRangeStart = -1;
        ctx->contentRangeTotal = -1;
    } else if (StartsWithNoCase(line, "content-range:")) {
        // "Content-Range: bytes 100-199/200"
        size_t p = line.find_first_of("0123456789", 14);
        if (p != std::string::npos) ctx->contentRangeStart = std::strtoll(line.c_str() + p, nullptr, 10);
        size_t slash = line.find('/', 14);
        if (slash != std::string::npos && slash + 1 < line.size() && line[slash + 1] != '*') {
            ctx->contentRangeTotal = std::strtoll(line.c_str() + slash + 1, nullptr, 10);
        }
    } else if (line == "\r\n" || line == "\n") {
        long code = Http::ResponseCode(ctx->curl);
        if (code < 200 || (code >= 300 && code < 400)) return length;  // interim, or a redirect to follow
        int64_t base = ctx->sink->base();
        if (code == 206) {
            // The rest must continue the same file from where the archive ends:
            // a file of another size (replaced on the server) cannot be joined.
            bool sameFile = ctx->expectedTotal <= 0 || ctx->contentRangeTotal < 0 ||
                            ctx->contentRangeTotal == ctx->expectedTotal;
            ctx->use = ctx->contentRangeStart == base && sameFile ? BodyUse::Writing : BodyUse::BadRange;
        } else if (code == 200) {
            ctx->use = base == 0 ? BodyUse::Writing : BodyUse::RangeIgnored;
        } else {
            ctx->use = BodyUse::Discarding;
        }
        // Stop at once where the body is of no use; the caller decides what next.
        if (ctx->use == BodyUse::BadRange || ctx->use == BodyUse::RangeIgnored) return 0;
    }
    return length;
}

size_t DownloadCallbacks::WriteArchiveData(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    if (!ctx || !ctx->sink) return 0;
    size_t length = size * count;
    switch (ctx->use) {
        case BodyUse::Writing: {
            std::lock_guard<std::mutex> lock(ctx->self->sinkMutex_);
            return ctx->sink->WriteLocked(data, length);
        }
        case BodyUse::Undecided:
        case BodyUse::Discarding:
            return length;  // an error page, not archive data
        default:
            return 0;
    }
}

int DownloadCallbacks::OnDownloadProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    if (!ctx || ctx->use != BodyUse::Writing) return 0;
    DownloadResumeState& resume = ctx->self->resume_;
    int64_t offset = resume.resumeOffset;
    int64_t downloaded = offset + static_cast<int64_t>(dlnow);
    int64_t total = offset + static_cast<int64_t>(dltotal);
    resume.downloadedBytes = downloaded;
    resume.totalSize = total;
    int percent = 0;
    if (dltotal != 0 && total > 0) percent = static_cast<int>(std::min<int64_t>(downloaded * 100 / total, 100));
    ctx->self->ShowProgress(ctx->window, LauncherState::Downloading, percent);
    // Keep the break-point file current, so that a launcher that is killed
    // resumes on its next start instead of starting over.
    auto now = std::chrono::steady_clock::now();
    if (now - ctx->lastSave >= std::chrono::seconds(1)) {
        ctx->lastSave = now;
        ctx->self->SaveBreakPoint();
    }
    return 0;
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

    // What to do with the archive already on disk.
    bool restart = false;
    const int64_t offset = resume_.resumeOffset;
    const int64_t total = resume_.totalSize;
    std::error_code ec;
    if (resume_.downloadVersion() < mini) {
        LOG_INFO_AS(kDownload, L"Download version is elder than mini update version. Restart downloading resources.");
        restart = true;
    } else if (offset <= 0 || offset >= total) {
        LOG_INFO_AS(kDownload, L"Try unzipping old resource...");
        if (!expectedSha.empty() && std::filesystem::exists(archive, ec) && Sha256::OfFile(archive) != expectedSha) {
            LOG_INFO_AS(kDownload, L"The archive on disk does not match ClientSha256; downloading it again.");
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
        if (resume_.downloadVersion() == remote) {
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
            std::filesystem::remove(archive, ec);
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
        CURL* h = curl.get();
        Http::ResetEasyHandle(h);
        curl_easy_setopt(h, CURLOPT_URL, requestUrl.c_str());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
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
        CURLcode res = curl_easy_perform(h);
        long code = Http::ResponseCode(h);
        {
            std::lock_guard<std::mutex> lock(sinkMutex_);
            sink.FlushLocked();
            activeSink_ = nullptr;
        }
        sink.Close();
        if (ctx.use == BodyUse::Writing) resume_.downloadedBytes = sink.end();

        if ((ctx.use == BodyUse::RangeIgnored || ctx.use == BodyUse::BadRange) && attempt == 0) {
            LOG_INFO_AS(kDownload, ctx.use == BodyUse::RangeIgnored
                                       ? L"The server ignored the byte range; downloading the whole archive again."
                                       : L"The server's range does not continue the archive; downloading it again.");
            restart = true;
            continue;
        }
        if (res != CURLE_OK || (code != 200 && code != 206) || ctx.use != BodyUse::Writing) {
            if (code == 416 || ctx.use == BodyUse::BadRange || ctx.use == BodyUse::RangeIgnored) {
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
        break;
    }
    if (resume_.totalSize < resume_.downloadedBytes) resume_.totalSize = resume_.downloadedBytes.load();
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
