#include "install/entry_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <string>
#include <system_error>

#include "os/file.h"
#include "os/path_text.h"

namespace {

// Blocks of a streamed entry; big enough that the writes cost little, small
// enough that a worker's share of memory does not grow with the entry.
constexpr unsigned kStreamBlock = 64 * 1024;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The entry, opened for reading; closed when the object goes.
class OpenEntry {
public:
    explicit OpenEntry(unzFile zip) : zip_(zip) {}
    ~OpenEntry() {
        if (open_) unzCloseCurrentFile(zip_);
    }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;
    // raw: the packed bytes as they are in the archive, with no CRC check.
    bool Open(bool raw) {
        int method = 0;
        int level = 0;
        return open_ = unzOpenCurrentFile2(zip_, &method, &level, raw ? 1 : 0) == UNZ_OK;
    }
    // For an entry opened to be unpacked, false when its CRC does not match.
    bool Close() {
        if (!open_) return true;
        open_ = false;
        return unzCloseCurrentFile(zip_) == UNZ_OK;
    }

private:
    unzFile zip_;
    bool open_ = false;
};

// An existing file that nobody may write to. Checked explicitly, because an
// elevated launcher (or root) would otherwise write through the protection.
bool IsReadOnlyFile(const std::filesystem::path& target) {
    std::error_code ec;
    auto status = std::filesystem::status(target, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return false;
    using std::filesystem::perms;
    return (status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
}

// Zip entries made on Unix carry their mode in the upper half of the
// external attributes; the executable bits are restored so the game runs.
void RestoreExecutableBits(const std::filesystem::path& target, const unz_file_info64& info) {
    const unsigned madeBy = static_cast<unsigned>(info.version >> 8);
    const unsigned long mode = static_cast<unsigned long>(info.external_fa >> 16);
    if (madeBy != 3 || (mode & 0170000) != 0100000 || (mode & 0111) == 0) return;
    using std::filesystem::perms;
    perms add = perms::none;
    if (mode & 0100) add |= perms::owner_exec;
    if (mode & 0010) add |= perms::group_exec;
    if (mode & 0001) add |= perms::others_exec;
    std::error_code ec;
    std::filesystem::permissions(target, add, std::filesystem::perm_options::add, ec);
}

std::wstring Lower(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) out += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// The worker's temporary file in the target's folder; removed unless it was
// put in place. A short fixed name per worker: one derived from the target's
// would be longer than it and could pass the file system's limit where the
// target does not. A file that has the name already (an entry of the archive
// or of an earlier client; no worker writes one of these while others write,
// see EntryWriter::IsTemporaryName) is left alone: the next free name is
// taken.
class PartFile {
public:
    PartFile(const std::filesystem::path& target, unsigned slot) {
        const std::filesystem::path folder = target.parent_path();
        const std::wstring targetName = Lower(PathText::ToText(target.filename()));
        const std::wstring base = L"~vmox" + std::to_wstring(slot);
        for (unsigned n = 0;; ++n) {
            const std::wstring name = n == 0 ? base + L".tmp" : base + L"-" + std::to_wstring(n) + L".tmp";
            path_ = folder / name;
            std::error_code ec;
            // A link under the name (even a dangling one) is never written through.
            if (Lower(name) != targetName && !os::IsLink(path_) &&
                !std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) {
                break;
            }
        }
    }
    ~PartFile() {
        if (!placed_) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    bool PlaceAt(const std::filesystem::path& target) { return placed_ = os::MoveFileOver(path_, target); }

private:
    std::filesystem::path path_;
    bool placed_ = false;
};

// A full disk shows up at close; the entry counts as failed then.
bool CloseWritten(FilePtr& out) { return std::fclose(out.release()) == 0; }

}  // namespace

void EntryWriter::DecompressorFree::operator()(libdeflate_decompressor* d) const {
    if (d) libdeflate_free_decompressor(d);
}

void EntryWriter::FileClose::operator()(FILE* f) const {
    if (f) std::fclose(f);
}

EntryWriter::EntryWriter(const std::filesystem::path& archive, unsigned slot, uint64_t wholeEntryBytes)
    : archive_(archive), slot_(slot), wholeEntryBytes_(wholeEntryBytes) {}

EntryWriter::~EntryWriter() = default;

bool EntryWriter::IsTemporaryName(const std::wstring& leafName) {
    const std::wstring folded = Lower(leafName);
    return folded.size() > 9 && folded.compare(0, 5, L"~vmox") == 0 &&
           folded.compare(folded.size() - 4, 4, L".tmp") == 0;
}

bool EntryWriter::Write(unzFile zip, const unz_file_info64& info, const std::filesystem::path& target,
                        const std::function<bool()>& abandoned) {
    if (IsReadOnlyFile(target)) return false;
    PartFile part(target, slot_);
    const bool written =
        WholeFits(info) ? WriteWhole(zip, info, part.path(), abandoned) : WriteStreamed(zip, info, part.path(), abandoned);
    if (!written || abandoned()) return false;
    RestoreExecutableBits(part.path(), info);
    return part.PlaceAt(target);
}

bool EntryWriter::WholeFits(const unz_file_info64& info) const {
    // An entry with no packed bytes at all is left to minizip's reader, which
    // has always taken an empty one.
    return info.compression_method == Z_DEFLATED && info.compressed_size > 0 &&
           info.uncompressed_size <= wholeEntryBytes_ && info.compressed_size <= wholeEntryBytes_;
}

bool EntryWriter::WriteWhole(unzFile zip, const unz_file_info64& info, const std::filesystem::path& part,
                             const std::function<bool()>& abandoned) {
    if (!decompressor_) {
        decompressor_.reset(libdeflate_alloc_decompressor());
        if (!decompressor_) return false;
    }
    if (!packedFile_) {
        packedFile_.reset(os::OpenFile(archive_, "rb"));
        if (!packedFile_) return false;
    }
    if (!packed_) {
        // One spare byte each, so that an empty entry still has a buffer.
        packed_.reset(new unsigned char[wholeEntryBytes_ + 1]);
        unpacked_.reset(new unsigned char[wholeEntryBytes_ + 1]);
    }
    const size_t packedSize = static_cast<size_t>(info.compressed_size);
    const size_t size = static_cast<size_t>(info.uncompressed_size);
    {
        OpenEntry entry(zip);
        if (!entry.Open(true)) return false;
        const uint64_t at = unzGetCurrentFileZStreamPos64(zip);
        if (at == 0 || !os::ReadAt(packedFile_.get(), at, packed_.get(), packedSize)) return false;
    }
    if (abandoned()) return false;
    // Exactly the declared size: a stream that ends early or runs on fails.
    if (libdeflate_deflate_decompress(decompressor_.get(), packed_.get(), packedSize, unpacked_.get(), size,
                                      nullptr) != LIBDEFLATE_SUCCESS) {
        return false;
    }
    if (libdeflate_crc32(0, unpacked_.get(), size) != info.crc) return false;
    FilePtr out(os::OpenFile(part, "wb"));
    if (!out) return false;
    if (std::fwrite(unpacked_.get(), 1, size, out.get()) != size) return false;
    return CloseWritten(out);
}

bool EntryWriter::WriteStreamed(unzFile zip, const unz_file_info64& info, const std::filesystem::path& part,
                                const std::function<bool()>& abandoned) {
    if (!block_) block_.reset(new char[kStreamBlock]);
    OpenEntry entry(zip);
    if (!entry.Open(false)) return false;
    {
        FilePtr out(os::OpenFile(part, "wb"));
        if (!out) return false;
        uint64_t written = 0;
        for (;;) {
            if (abandoned()) return false;
            const int n = unzReadCurrentFile(zip, block_.get(), kStreamBlock);
            if (n < 0) return false;
            if (n == 0) break;
            if (std::fwrite(block_.get(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
                return false;
            }
            written += static_cast<uint64_t>(n);
        }
        if (!CloseWritten(out)) return false;
        // minizip checks the CRC at close only once all declared bytes were
        // read; an entry that holds fewer ends its reads early and would pass
        // unchecked.
        if (written != info.uncompressed_size) return false;
    }
    // A damaged entry is reported by the CRC check at close.
    return entry.Close();
}
