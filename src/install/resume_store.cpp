#include "install/resume_store.h"

#include <algorithm>
#include <system_error>

#include "app/app_context.h"
#include "app/constants.h"
#include "os/file.h"
#include "os/text.h"

std::filesystem::path ResumeStore::ArchivePath() { return App::InstallPath() / Names::ArchiveFileName(); }

std::filesystem::path ResumeStore::BreakPointPath() { return App::InstallPath() / BreakPoint::FileName; }

void ResumeStore::Save() {
    if (App::InstallPath().empty()) return;
    // The worker's periodic save and the close flow's save may meet; they
    // share the temporary file, so they take turns.
    std::lock_guard<std::mutex> saving(saveMutex_);
    int64_t offset = state_.downloadedBytes;
    std::string extra;
    {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        if (activeSink_) offset = std::min(offset, activeSink_->FlushLocked());
        extra = pieces_.FormatExtraLines();
    }
    int64_t total = state_.totalSize;
    BreakPoint::WriteFileAtomically(BreakPointPath(),
                                    BreakPoint::Format(state_.downloadVersion(), offset, total) + extra);
}

std::string ResumeStore::ReadValue(const std::string& key) const {
    return BreakPoint::ReadValue(BreakPointPath(), key);
}

void ResumeStore::Restore() {
    int64_t offset = Versions::ParseInt64(os::FromLatin1(ReadValue("offset")));
    int64_t total = Versions::ParseInt64(os::FromLatin1(ReadValue("totalSize")));
    // The file may claim more than the archive holds (an older launcher saved
    // without flushing, or the archive was changed by hand): resume from what
    // is really there.
    std::error_code ec;
    auto size = std::filesystem::file_size(ArchivePath(), ec);
    int64_t onDisk = ec ? 0 : static_cast<int64_t>(size);
    if (offset > onDisk) offset = onDisk;
    state_.resumeOffset = offset;
    state_.downloadedBytes = offset;
    state_.totalSize = total;
    // The version is taken over now as well (it is read and logged again
    // after the fetch): a launcher closed during the fetch, or after a failed
    // one, saves the file from memory and must not turn a partial download
    // into one of version 0.0.0.0, which the next start would throw away.
    state_.setDownloadVersion(Versions::Parse(os::FromAnsi(ReadValue("downloadVersion"))));
}

void ResumeStore::Discard() {
    os::RemoveFile(ArchivePath());
    state_.resumeOffset = 0;
    state_.downloadedBytes = 0;
    state_.totalSize = 0;
    Save();
}

void ResumeStore::AttachSink(ArchiveSink* sink) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    activeSink_ = sink;
}

void ResumeStore::DetachSink(ArchiveSink& sink) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    sink.FlushLocked();
    if (activeSink_ == &sink) activeSink_ = nullptr;
}

void ResumeStore::SetPieces(const PieceResume& pieces) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    pieces_ = pieces;
}

PieceResume ResumeStore::ReadPieces(int64_t offset, int64_t total) const {
    return PieceResume::Read(offset, total, [this](const std::string& key) { return ReadValue(key); });
}

size_t ResumeStore::Write(ArchiveSink& sink, const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    return sink.WriteLocked(data, size);
}
