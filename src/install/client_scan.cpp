// The installed client read from its folder (see install/client_scan.h).
#include "install/client_scan.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "os/file.h"

namespace {

// This deleter closes each reader's file on every exit from its loop, including the early returns
// on a stop.
struct FileClose {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

// The file's size when it is a regular file (links and folders are not the
// client's files); false otherwise.
bool RegularSize(const std::filesystem::path& file, uint64_t& size) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a regular file is refused.
    const auto status = std::filesystem::symlink_status(file, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return false;
    size = std::filesystem::file_size(file, ec);
    return !ec;
}

}  // namespace

// Workers claim file indexes from the shared counter, so each file is read by exactly one worker
// and each result slot has a single writer. The calling thread is one of the workers: with 8 cores
// and 3 files, 2 threads start and the caller does the rest. A stop leaves the files not yet
// finished with a CRC of 0 and a false flag.
void ClientScan::Crc(const std::vector<std::filesystem::path>& files, std::vector<uint32_t>& crcs,
                     std::vector<bool>& ok) {
    crcs.assign(files.size(), 0);
    // One byte per file (vector<bool> packs its flags, which readers would share).
    std::vector<unsigned char> good(files.size(), 0);
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> bytes{0};
    const auto work = [&] {
        constexpr size_t kBlock = 1u << 20;
        std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
        for (size_t i; (i = next++) < files.size();) {
            if (stop_.load()) return;
            std::unique_ptr<FILE, FileClose> f(os::OpenFile(files[i], "rb"));
            if (!f) continue;
            uint32_t crc = 0;
            size_t n = 0;
            while ((n = std::fread(block.get(), 1, kBlock, f.get())) > 0) {
                // Each block is chained onto the running value; starting from 0, the result is the
                // CRC-32 of the whole file.
                crc = libdeflate_crc32(crc, block.get(), n);
                // This also counts bytes of files later dropped after a read error or a stop.
                bytes += n;
                if (stop_.load()) return;
            }
            if (std::ferror(f.get())) continue;
            crcs[i] = crc;
            good[i] = 1;
        }
    };
    // hardware_concurrency may return 0; max keeps at least one worker.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>(cores, files.size());
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    if (workers > 0) work();
    for (auto& t : threads) t.join();
    // The flags are copied only after every thread has joined.
    ok.assign(good.begin(), good.end());
    // Every file passed in is counted, whether or not it was read. The totals add up across calls;
    // Present and Damaged reset them to 0 first.
    filesRead_ += files.size();
    bytesRead_ += bytes.load();
}

std::vector<bool> ClientScan::CrcMatches(const std::vector<std::filesystem::path>& files,
                                        const std::vector<uint32_t>& expected) {
    std::vector<uint32_t> crcs;
    std::vector<bool> ok;
    Crc(files, crcs, ok);
    std::vector<bool> matches(files.size(), false);
    // expected[k] belongs to files[k], so both vectors must have the same length.
    for (size_t k = 0; k < files.size(); ++k) matches[k] = ok[k] && crcs[k] == expected[k];
    return matches;
}

// A missing target, a file that is not regular, or a wrong size gives false without any read. A
// manifest record with the same size and modification time decides the answer by comparing CRCs,
// again without a read. Every other file is queued to be read. For example, size 100 with an
// unchanged time and a CRC equal to the entry's counts as present; a changed time means the file
// is read.
std::vector<bool> ClientScan::Present(const std::vector<Zip::Entry>& wanted, const ClientManifest* manifest) {
    filesRead_ = bytesRead_ = 0;
    std::map<std::string, const ManifestFile*> recorded;
    if (manifest) {
        // When a name appears twice, the last record wins.
        for (const ManifestFile& f : manifest->files) recorded[f.name] = &f;
    }
    std::vector<bool> present(wanted.size(), false);
    std::vector<std::filesystem::path> toRead;
    std::vector<uint32_t> expected;
    std::vector<size_t> readFor;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const Zip::Entry& entry = wanted[i];
        const std::filesystem::path target = ClientManifest::Target(folder_, entry.name);
        uint64_t size = 0;
        if (target.empty() || !RegularSize(target, size) || size != entry.size) continue;
        auto it = recorded.find(entry.name);
        int64_t modified = 0;
        if (it != recorded.end() && it->second->size == size && ClientManifest::ModifiedTime(target, modified) &&
            modified == it->second->modified) {
            present[i] = it->second->crc == entry.crc;
            continue;
        }
        toRead.push_back(target);
        expected.push_back(entry.crc);
        readFor.push_back(i);
    }
    const std::vector<bool> matches = CrcMatches(toRead, expected);
    for (size_t k = 0; k < toRead.size(); ++k) {
        if (matches[k]) present[readFor[k]] = true;
    }
    return present;
}

// Missing files and size mismatches are recorded first, and CRC failures are added after the
// reads. The sort then returns ascending indexes.
std::vector<size_t> ClientScan::Damaged(const ClientManifest& manifest) {
    filesRead_ = bytesRead_ = 0;
    std::vector<size_t> damaged;
    std::vector<std::filesystem::path> toRead;
    std::vector<uint32_t> expected;
    std::vector<size_t> readFor;
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& f = manifest.files[i];
        const std::filesystem::path target = ClientManifest::Target(folder_, f.name);
        uint64_t size = 0;
        if (target.empty() || !RegularSize(target, size) || size != f.size) {
            damaged.push_back(i);
            continue;
        }
        toRead.push_back(target);
        expected.push_back(f.crc);
        readFor.push_back(i);
    }
    const std::vector<bool> matches = CrcMatches(toRead, expected);
    for (size_t k = 0; k < toRead.size(); ++k) {
        if (!matches[k]) damaged.push_back(readFor[k]);
    }
    std::sort(damaged.begin(), damaged.end());
    return damaged;
}

// Reads nothing and leaves the read counters unchanged.
std::vector<size_t> ClientScan::MissingOrCut(const ClientManifest& manifest) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& f = manifest.files[i];
        const std::filesystem::path target = ClientManifest::Target(folder_, f.name);
        uint64_t size = 0;
        if (target.empty() || !RegularSize(target, size) || size != f.size) out.push_back(i);
    }
    return out;
}
