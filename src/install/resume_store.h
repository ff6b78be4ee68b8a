// ResumeStore: the client download's resume data for one run and its file,
// "tempdownload.dat" in the install folder (format: install/break_point.h).
// It restores the data at the run's start, saves it at the usual occasions
// and forgets a partial archive that can never be completed.
//
// Threads: the run's worker restores, discards, writes through the sink and
// updates the state. Save may be called from any thread at any time, also
// while a transfer runs: the archive being written is flushed first and the
// saved offset never exceeds the bytes in the archive file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "install/archive_sink.h"
#include "install/break_point.h"
#include "install/piece_map.h"

class ResumeStore {
public:
    // The archive and the break-point file in the install folder.
    static std::filesystem::path ArchivePath();
    static std::filesystem::path BreakPointPath();

    DownloadResumeState& state() { return state_; }

    // Writes the break-point file from the resume data.
    void Save();
    // The value of a key in the break-point file ("" when missing).
    std::string ReadValue(const std::string& key) const;
    // Restores the resume data from the file (offset clamped to the archive on disk).
    void Restore();
    // Deletes the partial archive, zeroes the data and saves.
    void Discard();

    // The archive now being written: saves flush it and cap the offset at it.
    void AttachSink(ArchiveSink* sink);
    // The transfer has ended: the sink is flushed and no longer used.
    void DetachSink(ArchiveSink& sink);
    // Writes a block of the body through the attached sink.
    size_t Write(ArchiveSink& sink, const char* data, size_t size);

    // A download over several connections: the pieces complete beyond the
    // offset and the file's validator, saved after the three lines (an
    // empty state writes none). Any thread.
    void SetPieces(const PieceResume& pieces);
    // The saved pieces on top of the file's offset and total.
    PieceResume ReadPieces(int64_t offset, int64_t total) const;

private:
    DownloadResumeState state_;
    std::mutex saveMutex_;  // saves from the worker and the close take turns
    std::mutex sinkMutex_;  // activeSink_ and the sink's file
    ArchiveSink* activeSink_ = nullptr;
    PieceResume pieces_;  // guarded by sinkMutex_
};
