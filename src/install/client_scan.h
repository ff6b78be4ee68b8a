// ClientScan: what of the installed client is in place, read from the
// client folder itself.
//
// Contract.
// - Present: for each wanted archive entry, whether its file is there with
//   the entry's size and CRC-32. A file whose size and modification time
//   still equal what the manifest recorded is taken to hold the manifest's
//   CRC-32 (the quick check); every other file of the right size is read and
//   its CRC-32 computed (libdeflate, one reader per core). Without a
//   manifest every such file is read. A file of another size is never read.
// - Damaged: the manifest's files that are missing or differ from it in
//   size or CRC-32 (every file read); MissingOrCut: those missing or of
//   another size (a stat of each file, nothing read), which leaves alone the
//   files the game rewrites in place.
// - A stop (the flag, from any thread) ends the reading early; the answer
//   then counts the unread files as not present.
// - Called on one thread; the readers it starts end before it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "install/client_manifest.h"
#include "install/zip_directory.h"

class ClientScan {
public:
    ClientScan(std::filesystem::path clientFolder, const std::atomic<bool>& stop)
        : folder_(std::move(clientFolder)), stop_(stop) {}

    // One flag per wanted entry; manifest may be null.
    std::vector<bool> Present(const std::vector<Zip::Entry>& wanted, const ClientManifest* manifest);
    // Indexes into manifest.files.
    std::vector<size_t> Damaged(const ClientManifest& manifest);
    std::vector<size_t> MissingOrCut(const ClientManifest& manifest) const;

    // Files read and bytes read by the last Present or Damaged.
    uint64_t filesRead() const { return filesRead_; }
    uint64_t bytesRead() const { return bytesRead_; }

    // CRC-32 of each file, on all cores; false in ok[i] when it could not be read whole.
    void Crc(const std::vector<std::filesystem::path>& files, std::vector<uint32_t>& crcs, std::vector<bool>& ok);

private:
    // For each file, whether it was read whole and holds the expected CRC-32.
    std::vector<bool> CrcMatches(const std::vector<std::filesystem::path>& files, const std::vector<uint32_t>& expected);

    std::filesystem::path folder_;
    const std::atomic<bool>& stop_;
    uint64_t filesRead_ = 0;
    uint64_t bytesRead_ = 0;
};
