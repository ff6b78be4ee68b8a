// ArchiveSink: the archive file as one transfer fills it, from a base offset
// on. Writes happen on the run's worker; the break-point save may flush it
// from another thread, so both go through the resume store's sink lock
// (the "Locked" members expect the caller to hold it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "os/file.h"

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
