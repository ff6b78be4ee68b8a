// The client download: the resume decision and the transfers (see
// install/download_transfer.h).
#include "install/client_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "app/app_context.h"
#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/archive_url.h"
#include "install/download_transfer.h"
#include "install/http.h"
#include "install/range_engine.h"
#include "os/path_text.h"
#include "install/sha256.h"
#include "os/error.h"
#include "os/file.h"
#include "os/text.h"
#include "telemetry/web_logger.h"

namespace {
constexpr char kDownload[] = "CGameRemoteConfig::DownLoadClient";

// Drops every blank, tab and line break wherever it stands and lowercases ASCII letters: " AB
// c\r\n" becomes "abc", so a checksum configured with spaces or capitals is compared in one form.
std::string TrimmedLowerAscii(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') continue;
        out.push_back(static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c));
    }
    return out;
}

// offset * 100 / total, truncated and capped at 100; 0 when the total is not known.
int OffsetShare(int64_t offset, int64_t total) {
    if (offset <= 0 || total <= 0) return 0;
    // Example: 300 of 1200 bytes gives 25; an offset past the total, 1300 of 1200, gives 100.
    return static_cast<int>(std::min<int64_t>(offset * 100 / total, 100));
}

}  // namespace

// Reads the URL, version and optional checksum from one config snapshot, decides from the saved
// break point whether to extract the archive already on disk, resume it or start afresh, then
// downloads over several connections (RunRanges) or over one, retrying once from byte 0 when the
// server mishandles the range; a complete archive goes to Finish.
bool ClientDownload::Run() {
    LOG_INFO_AS(kDownload, L"DownLoadClient begin");
    // Without a window nothing is touched: no handle, no file, no config read.
    if (!reporter_.window()) {
        LOG_ERROR_AS(kDownload, L"lpParameter is NULL!");
        return false;
    }
    const std::filesystem::path archive = ResumeStore::ArchivePath();
    LOG_INFO_AS(kDownload, PathText::ToText(archive));

    Http::EasyHandle curl = Http::NewEasyHandle();
    if (!curl) {
        LOG_ERROR_AS(kDownload, L"curl is NULL!");
        return false;
    }
    auto config = config_.Snapshot();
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
    std::wstring url = ClientArchiveUrl(urlIt->second, versionIt->second);
    LOG_INFO_AS(kDownload, url);
    WebLogger::GetInstance().LogEvent(2);
    WebLogger::GetInstance().Log(L"game download start, download url:" + url);

    std::string expectedSha;
    // With no checksum key expectedSha stays empty, and the archive's version, not its bytes,
    // decides below.
    if (auto it = config->find(RemoteConfig::ClientSha256Key); it != config->end()) {
        expectedSha = TrimmedLowerAscii(it->second);
    }
    const LocalClientVersion remote = client_.remote();
    const LocalClientVersion mini = client_.mini();
    DownloadResumeState& resume = store_.state();

    // What to do with the archive already on disk. A saved total of 0 means
    // that no server has announced the size yet: the bytes on disk are then
    // part of a download, never a whole archive.
    bool restart = false;
    const int64_t offset = resume.resumeOffset;
    const int64_t total = resume.totalSize;
    // The three values are read once here; the decisions below use these copies, not the atomics.
    const LocalClientVersion onDisk = resume.downloadVersion();
    // A download over several connections may have pieces beyond the offset.
    const bool ranged = limits_.downloadConnections > 1;
    const PieceResume saved = store_.ReadPieces(offset, total);
    // True when saved pieces with a validator cover more complete bytes than saved.offset(), which
    // only a download over more than one connection can use.
    const bool piecesBeyond = ranged && !saved.validator.empty() && saved.map.CompleteBytes() > saved.offset();
    std::error_code ec;
    // A download older than mini always restarts, whatever else is on disk.
    if (onDisk < mini) {
        LOG_INFO_AS(kDownload, L"Download version is elder than mini update version. Restart downloading resources.");
        restart = true;
    } else if ((offset <= 0 && !piecesBeyond) || (total > 0 && offset >= total)) {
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
        } else if (installer_.UnzipFile(archive)) {
            LOG_INFO_AS(kDownload, L"Unzip success!");
            return true;
        } else {
            LOG_INFO_AS(kDownload, L"Unzip failed, and restart downloading game resource!");
            restart = true;
        }
    } else {
        LOG_INFO_AS(kDownload, L"Try Resuming download from break point.");
        // Resuming is allowed only for the same version; anything else restarts.
        if (onDisk == remote) {
            // Bytes past the offset were never counted; they are received again.
            auto size = std::filesystem::file_size(archive, ec);
            // Example: offset 1000 with a 1500-byte file is cut back to 1000 and the last 500
            // bytes are fetched again; a 900-byte file, shorter than the offset, restarts. With
            // pieces beyond, the extra bytes are kept.
            if (ec || static_cast<int64_t>(size) < offset) {
                restart = true;
            } else if (static_cast<int64_t>(size) > offset && !piecesBeyond) {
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

    // A restart hands RunRanges an empty piece map, and RunRanges then deletes the file and begins
    // from nothing.
    if (ranged) return RunRanges(archive, url, remote, expectedSha, restart ? PieceResume{} : saved, restart);

    const std::string requestUrl = os::ToAnsi(url);
    // Only the first pass may loop back after a range problem, so at most two transfers happen per
    // run.
    for (int attempt = 0;; ++attempt) {
        // Also reached on the retry: the counters go to 0 and the old file is deleted so the sink
        // opens a new one.
        if (restart) {
            resume.resumeOffset = 0;
            resume.downloadedBytes = 0;
            resume.totalSize = 0;
            // An archive that cannot be deleted must not be written over or
            // appended to: another program holds it.
            const bool removed = os::RemoveFile(archive);
            // The error code is taken right after RemoveFile, before PathExists can replace it.
            const long error = removed ? 0 : os::LastErrorCode();
            if (!removed && os::PathExists(archive)) {
                LOG_ERROR_AS(kDownload, Util::Format(L"the old archive cannot be deleted (error %ld)", error));
                return false;
            }
            restart = false;
        }
        // The base is the resume offset: 0 opens a new file, anything else appends to the bytes
        // already kept.
        ArchiveSink sink(archive, resume.resumeOffset);
        if (!sink.Open()) {
            LOG_ERROR_AS(kDownload, L"install_dir is NULL!");
            return false;
        }
        // Recorded before the transfer, so any break point saved during it names the version being
        // fetched.
        resume.setDownloadVersion(remote);

        DownloadCallbacks ctx;
        ctx.store = &store_;
        ctx.reporter = &reporter_;
        ctx.stop = &stop_;
        ctx.sink = &sink;
        ctx.curl = curl.get();
        ctx.expectedTotal = resume.totalSize;
        ctx.firstByteSeconds = limits_.downloadStallSeconds;
        uint64_t freeBytes = 0;
        // Free space is clamped to the int64 range; when it cannot be read, ctx.freeBytes keeps
        // its default.
        if (os::FreeSpace(archive.parent_path(), &freeBytes))
            ctx.freeBytes = static_cast<int64_t>(std::min<uint64_t>(freeBytes, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
        CURL* h = curl.get();
        // Reset on every attempt so no option of the previous pass carries over.
        Http::ResetEasyHandle(h);
        curl_easy_setopt(h, CURLOPT_URL, requestUrl.c_str());
        Http::FollowRedirectsSafely(h);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DownloadCallbacks::WriteArchiveData);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &DownloadCallbacks::OnDownloadProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        // Asks for the bytes from the resume offset on; 0 requests the whole file.
        curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume.resumeOffset.load()));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &DownloadCallbacks::OnHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &ctx);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits_.downloadConnectSeconds);
        // Together with the next line: a transfer slower than 1 byte per second for
        // downloadStallSeconds is aborted.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits_.downloadStallSeconds);

        // Attached only while the transfer runs and detached before Close, so a break-point save
        // from another thread never flushes a closed file.
        store_.AttachSink(&sink);
        // The window says "downloading" from the moment the transfer starts,
        // with the share already on disk, not only once the first body bytes
        // of a good answer arrive (those may be long in coming).
        reporter_.Progress(LauncherState::Downloading, OffsetShare(resume.resumeOffset.load(), resume.totalSize.load()));
        reporter_.Bytes(resume.resumeOffset.load(), std::max<int64_t>(resume.totalSize.load(), 0));
        ctx.started = std::chrono::steady_clock::now();
        // Blocks until the transfer ends; the callbacks fill ctx with what happened.
        CURLcode res = curl_easy_perform(h);
        long code = Http::ResponseCode(h);
        store_.DetachSink(sink);
        sink.Close();
        // Only a body that was actually written changes the byte count; an ignored or refused body
        // leaves it as it was.
        if (ctx.use == BodyUse::Writing) resume.downloadedBytes = sink.end();
        if (ctx.callbackFailed) LOG_ERROR_AS(kDownload, L"the transfer stopped on an internal error");
        if (ctx.guard.refused()) LOG_ERROR_AS(kDownload, L"redirect from https to http refused");
        if (ctx.timedOut) {
            LOG_ERROR_AS(kDownload, Util::Format(L"no archive data within %d seconds",
                                                 static_cast<int>(limits_.downloadStallSeconds)));
        }

        if (ctx.noRoom) {
            // Nothing of the answer was written: the break point stays as it was.
            LOG_ERROR_AS(kDownload, Util::Format(L"not enough disk space: the download needs %lld bytes, %lld are free",
                                                 static_cast<long long>(ctx.neededBytes),
                                                 static_cast<long long>(ctx.freeBytes)));
            store_.Save();
            reporter_.Error(L"更新失败,请检查网络:104");
            WebLogger::GetInstance().Log(L"game download failed");
            return false;
        }
        if (ctx.stopped) {
            // Closed mid-transfer: what is on disk stays resumable.
            if (ctx.use == BodyUse::Writing) store_.Save();
            LOG_INFO_AS(kDownload, L"the transfer stopped: the launcher is closing");
            return false;
        }
        // The first pass restarts from byte 0 once; the same answer on the second pass falls
        // through to the failure path below, which discards the partial archive.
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
        // Example: a resume from byte 5000 answered with 416 and a Content-Range total of 5000
        // means the file on disk is already complete.
        if (code == 416 && sink.base() > 0 && ctx.contentRangeTotal == sink.base()) {
            // The server's whole file is already on disk.
            whole = true;
            resume.downloadedBytes = end;
        } else if (res == CURLE_OK && (code == 200 || code == 206) && ctx.use == BodyUse::Writing) {
            // Example: announced 10000, end 9000 is not whole and is saved as resumable; end 10500
            // is an overrun, whose partial file is discarded below.
            whole = ctx.announcedTotal >= 0 ? end == ctx.announcedTotal : ctx.ProperEnd();
            overrun = ctx.announcedTotal >= 0 && end > ctx.announcedTotal;
            if (!whole && !overrun) {
                LOG_INFO_AS(kDownload, Util::Format(L"the answer ended at byte %lld of %lld; the download stays resumable",
                                                    static_cast<long long>(end),
                                                    static_cast<long long>(ctx.announcedTotal)));
            }
        }
        if (!whole) {
            // A 416, an overrun or a bad range cannot be continued; any other failure, such as a
            // cut connection, keeps its break point.
            if (code == 416 || overrun || ctx.use == BodyUse::BadRange || ctx.use == BodyUse::RangeIgnored) {
                // This partial archive can never be completed: start afresh next time.
                store_.Discard();
            } else {
                store_.Save();
            }
            reporter_.Error(L"更新失败,请检查网络:104");
            LOG_INFO_AS(kDownload, L"download is error!");
            WebLogger::GetInstance().Log(L"game download failed");
            return false;
        }
        // The total becomes the byte count actually on disk before the break point is saved.
        resume.totalSize = end;
        break;
    }
    // Saved before Finish; only a checksum mismatch there discards it again.
    store_.Save();
    return Finish(archive, expectedSha);
}

// Checks the archive against the configured SHA-256 when there is one, then hands it to UnzipFile
// and returns its result; without a checksum the bytes are not checked here.
bool ClientDownload::Finish(const std::filesystem::path& archive, const std::string& expectedSha) {
    if (!expectedSha.empty()) {
        std::string actual = Sha256::OfFile(archive);
        if (actual != expectedSha) {
            LOG_ERROR_AS(kDownload, Util::Format(L"archive sha256 mismatch: %s", os::FromLatin1(actual)));
            // A mismatching archive cannot be resumed into a good one, so its break point is
            // dropped.
            store_.Discard();
            reporter_.Error(L"更新失败,请检查网络:104");
            WebLogger::GetInstance().Log(L"game download failed");
            return false;
        }
    }

    WebLogger::GetInstance().LogEvent(3);
    WebLogger::GetInstance().Log(L"game download success");
    LOG_INFO_AS(kDownload, L"download is finish");
    return installer_.UnzipFile(archive);
}

namespace {

// The engine's reports, turned into the run's: the window's percent, the
// resume store's pieces (saved at most once a second), the stop and the
// room on the volume.
class EngineReports : public RangeEngineObserver {
public:
    // freeBytes is -1 when the volume's free space is unknown; existing is how many bytes the
    // archive file already holds.
    EngineReports(ResumeStore& store, ProgressReporter& reporter, const std::atomic<bool>& stop, int64_t freeBytes,
                  int64_t existing)
        : store_(store), reporter_(reporter), stop_(stop), freeBytes_(freeBytes), existing_(existing) {}

    bool StopRequested() override { return stop_.load(); }
    // Before the first body byte: the rest of the archive must fit on the
    // volume (bytes already in the file take no new room).
    bool OnSizeKnown(int64_t total, int64_t) override {
        // Example: total 1000, existing 400, free 500: 600 more bytes are needed, more than 500,
        // so the transfer is refused and neededBytes becomes 600. With freeBytes -1 the check is
        // skipped.
        if (freeBytes_ >= 0 && total - existing_ > freeBytes_) {
            neededBytes_ = total - existing_;
            noRoom_ = true;
            return false;
        }
        return true;
    }
    void OnProgress(int64_t complete, int64_t total) override {
        int percent = 0;
        // The share of complete bytes, capped at 100; an unknown total shows 0.
        if (total > 0) percent = static_cast<int>(std::min<int64_t>(complete * 100 / total, 100));
        reporter_.Bytes(complete, total > 0 ? total : 0);
        reporter_.Progress(LauncherState::Downloading, percent);
    }
    void OnSave(const PieceResume& state) override {
        Keep(state);
        store_.Save();
    }
    void OnNote(const std::string& line) override { LOG_INFO_AS(kDownload, os::FromUtf8(line)); }

    // The state the next run resumes from.
    void Keep(const PieceResume& state) {
        store_.SetPieces(state);
        // downloadedBytes takes the contiguous offset, not the sum of finished pieces.
        store_.state().downloadedBytes = state.offset();
        // A total of 0 or less leaves the stored total unchanged.
        if (state.total > 0) store_.state().totalSize = state.total;
    }
    bool noRoom() const { return noRoom_; }
    int64_t neededBytes() const { return neededBytes_; }
    int64_t freeBytes() const { return freeBytes_; }

private:
    ResumeStore& store_;
    ProgressReporter& reporter_;
    const std::atomic<bool>& stop_;
    int64_t freeBytes_;
    int64_t existing_;
    bool noRoom_ = false;
    int64_t neededBytes_ = 0;
};

}  // namespace

// Runs the multi-connection download: on restart the counters, pieces and file are cleared, the
// engine fetches from the saved pieces, and its outcome decides whether the break point is saved
// or discarded, or the archive goes to Finish. The disk-space and stop checks reach the engine
// through EngineReports.
bool ClientDownload::RunRanges(const std::filesystem::path& archive, const std::wstring& url,
                               const LocalClientVersion& remote, const std::string& expectedSha,
                               const PieceResume& saved, bool restart) {
    DownloadResumeState& resume = store_.state();
    if (restart) {
        resume.resumeOffset = 0;
        resume.downloadedBytes = 0;
        resume.totalSize = 0;
        // Pieces are cleared along with the counters so that no save before the engine's first
        // report brings the old map back.
        store_.SetPieces(PieceResume{});
        const bool removed = os::RemoveFile(archive);
        const long error = removed ? 0 : os::LastErrorCode();
        if (!removed && os::PathExists(archive)) {
            LOG_ERROR_AS(kDownload, Util::Format(L"the old archive cannot be deleted (error %ld)", error));
            return false;
        }
    }
    FileRangeSink sink(archive);
    if (!sink.Open()) {
        LOG_ERROR_AS(kDownload, L"install_dir is NULL!");
        return false;
    }
    resume.setDownloadVersion(remote);

    RangeEngineSettings settings;
    settings.url = os::ToAnsi(url);
    settings.connections = limits_.downloadConnections;
    settings.connectSeconds = limits_.downloadConnectSeconds;
    settings.stallSeconds = limits_.downloadStallSeconds;
    uint64_t freeBytes = 0;
    // room is -1 when the free space cannot be read, which turns off the disk-space check in
    // EngineReports.
    const int64_t room = os::FreeSpace(archive.parent_path(), &freeBytes)
                             ? static_cast<int64_t>(std::min<uint64_t>(freeBytes, static_cast<uint64_t>(
                                                                                     std::numeric_limits<int64_t>::max())))
                             : -1;
    // Bytes already in the pre-sized file take no new room.
    EngineReports reports(store_, reporter_, stop_, room, std::max<int64_t>(sink.Length(), 0));
    // Puts the saved pieces in the store first, so a save before the engine reports anything
    // writes them back unchanged.
    reports.Keep(saved);
    // The window says "downloading" from the moment the transfer starts, with
    // the share already on disk.
    const int64_t total = saved.total > 0 ? saved.total : resume.totalSize.load();
    reporter_.Progress(LauncherState::Downloading, OffsetShare(saved.map.CompleteBytes(), total));
    reporter_.Bytes(saved.map.CompleteBytes(), std::max<int64_t>(total, 0));

    RangeEngine engine(settings, sink, reports);
    RangeResult result = engine.Run(saved);
    sink.Close();
    // The engine's final state is kept even when no OnSave came after its last progress.
    reports.Keep(result.resume);
    if (result.redirectRefused) LOG_ERROR_AS(kDownload, L"redirect from https to http refused");
    if (result.timedOut) {
        LOG_ERROR_AS(kDownload, Util::Format(L"no archive data within %d seconds",
                                             static_cast<int>(limits_.downloadStallSeconds)));
    }
    LOG_INFO_AS(kDownload, Util::Format(L"%d requests, at most %d connections at once", result.requests,
                                        result.peakConnections));

    // A disk-space refusal is handled before the outcome, with the break point saved as it stands.
    if (reports.noRoom()) {
        LOG_ERROR_AS(kDownload, Util::Format(L"not enough disk space: the download needs %lld bytes, %lld are free",
                                             static_cast<long long>(reports.neededBytes()),
                                             static_cast<long long>(reports.freeBytes())));
        store_.Save();
        reporter_.Error(L"更新失败,请检查网络:104");
        WebLogger::GetInstance().Log(L"game download failed");
        return false;
    }
    switch (result.outcome) {
        // The whole archive is on disk, so the piece map is cleared and both counters are set to
        // the engine's total before Finish.
        case RangeOutcome::Complete:
            resume.totalSize = result.total;
            resume.downloadedBytes = result.total;
            store_.SetPieces(PieceResume{});
            store_.Save();
            return Finish(archive, expectedSha);
        case RangeOutcome::Stopped:
            // Closed mid-transfer: what is on disk stays resumable.
            store_.Save();
            LOG_INFO_AS(kDownload, L"the transfer stopped: the launcher is closing");
            return false;
        // Saved, then reported as a failure like the cases below; the next run resumes from it.
        case RangeOutcome::Resumable:
            store_.Save();
            break;
        case RangeOutcome::Discard:
        // Both drop the pieces and the partial archive's break point.
        case RangeOutcome::SinkFailed:
            // This partial archive can never be completed: start afresh next time.
            store_.SetPieces(PieceResume{});
            store_.Discard();
            break;
    }
    reporter_.Error(L"更新失败,请检查网络:104");
    LOG_INFO_AS(kDownload, L"download is error!");
    WebLogger::GetInstance().Log(L"game download failed");
    return false;
}
