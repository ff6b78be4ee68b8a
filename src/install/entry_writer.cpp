#include "install/entry_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <new>
#include <string>
#include <system_error>

#include "app/format.h"
#include "os/error.h"
#include "os/file.h"
#include "os/path_text.h"

namespace {

// Blocks of a streamed entry; big enough that the reads and writes cost
// little, small enough that a worker's share of memory does not grow with
// the entry.
constexpr size_t kStreamBlock = 256 * 1024;

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

std::wstring SystemError(const wchar_t* what) {
    return Util::Format(L"%s (system error %ld)", what, os::LastErrorCode());
}

// The size and CRC of what was unpacked against what the archive declares.
bool Matches(const Zip::Entry& entry, uint64_t size, uint32_t crc, std::wstring& why) {
    if (size != entry.size) {
        why = Util::Format(L"size: %llu bytes unpacked where the archive declares %llu",
                           static_cast<unsigned long long>(size), static_cast<unsigned long long>(entry.size));
        return false;
    }
    if (crc != entry.crc) {
        why = Util::Format(L"CRC: %08x where the archive declares %08x", crc, entry.crc);
        return false;
    }
    return true;
}

// Zip entries made on Unix carry their mode in the upper half of the
// external attributes; the executable bits are restored so the game runs.
void RestoreExecutableBits(const std::filesystem::path& target, const Zip::Entry& entry) {
    const unsigned madeBy = static_cast<unsigned>(entry.versionMadeBy >> 8);
    const unsigned long mode = static_cast<unsigned long>(entry.externalAttributes >> 16);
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

}  // namespace

// The temporary file being written; its size and CRC so far.
class EntryWriter::Output {
public:
    explicit Output(const std::filesystem::path& path) : file_(os::OpenFile(path, "wb")) {}
    ~Output() {
        if (file_) std::fclose(file_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool Opened(std::wstring& why) const {
        if (!file_) why = SystemError(L"write error: the file cannot be created");
        return file_ != nullptr;
    }
    bool Put(const unsigned char* bytes, size_t size, std::wstring& why) {
        crc_ = libdeflate_crc32(crc_, bytes, size);
        size_ += size;
        if (std::fwrite(bytes, 1, size, file_) == size) return true;
        why = SystemError(L"write error");
        return false;
    }
    // A full disk may show up only here.
    bool Close(std::wstring& why) {
        FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) == 0) return true;
        why = SystemError(L"write error");
        return false;
    }
    uint64_t size() const { return size_; }
    uint32_t crc() const { return crc_; }

private:
    FILE* file_;
    uint64_t size_ = 0;
    uint32_t crc_ = 0;
};

// A short fixed name per worker: one derived from the target's would be
// longer than it and could pass the file system's limit where the target
// does not. A file that has the name already (an entry of the archive or of
// an earlier client, or one of this worker's entries waiting for its turn;
// no worker writes one of the first kind while others write, see
// EntryWriter::IsTemporaryName) is left alone: the next free name is taken.
EntryWriter::Part::Part(const std::filesystem::path& target, unsigned slot, unsigned& next) {
    const std::filesystem::path folder = target.parent_path();
    const std::wstring targetName = Lower(PathText::ToText(target.filename()));
    const std::wstring base = L"~vmox" + std::to_wstring(slot);
    for (unsigned& n = next;; ++n) {
        const std::wstring name = n == 0 ? base + L".tmp" : base + L"-" + std::to_wstring(n) + L".tmp";
        path_ = folder / name;
        // A link under the name (even a dangling one) is never written through.
        if (Lower(name) != targetName && !os::IsLink(path_) && !os::PathExists(path_)) {
            ++n;
            break;
        }
    }
}

EntryWriter::Part::~Part() {
    if (!placed_) os::RemoveFile(path_);
}

bool EntryWriter::Part::PlaceAt(const std::filesystem::path& target, std::wstring& why) {
    placed_ = os::MoveFileOver(path_, target);
    if (!placed_) why = SystemError(L"the file cannot be put in place");
    return placed_;
}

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

std::unique_ptr<EntryWriter::Part> EntryWriter::Write(const Zip::Entry& entry, const std::filesystem::path& target,
                                                      const std::function<bool()>& abandoned, std::wstring& why) {
    why.clear();
    // Checked explicitly, because an elevated launcher (or root) would
    // otherwise write through the protection.
    if (os::IsReadOnlyFile(target)) {
        why = L"its file is read-only";
        return nullptr;
    }
    if (entry.IsEncrypted()) {
        why = L"it is encrypted";
        return nullptr;
    }
    if (entry.method != kStored && entry.method != kDeflated) {
        why = Util::Format(L"compression method %u is not supported", entry.method);
        return nullptr;
    }
    if (!packedFile_) {
        if (os::FileSize(archive_, &archiveSize_)) packedFile_.reset(os::OpenFile(archive_, "rb"));
        if (!packedFile_) {
            why = SystemError(L"read error: the archive cannot be opened");
            return nullptr;
        }
    }
    uint64_t at = 0;
    if (!Zip::LocateData(Zip::FileReader(packedFile_.get()), archiveSize_, entry, at, why)) return nullptr;

    auto part = std::make_unique<Part>(target, slot_, nextPart_);
    {
        Output out(part->path());
        if (!out.Opened(why)) return nullptr;
        // An empty deflated entry may have no packed bytes at all; it is
        // taken as a stored one.
        const bool deflated = entry.method == kDeflated && (entry.packedSize > 0 || entry.size > 0);
        const bool written = !deflated          ? WriteStored(entry, at, out, abandoned, why)
                             : WholeFits(entry) ? WriteWhole(entry, at, out, abandoned, why)
                                                : WriteInflated(entry, at, out, abandoned, why);
        if (!written || !out.Close(why)) return nullptr;
        if (!Matches(entry, out.size(), out.crc(), why)) return nullptr;
    }
    if (abandoned()) {
        why.clear();
        return nullptr;
    }
    RestoreExecutableBits(part->path(), entry);
    return part;
}

bool EntryWriter::WholeFits(const Zip::Entry& entry) const {
    return entry.size <= wholeEntryBytes_ && entry.packedSize <= wholeEntryBytes_;
}

bool EntryWriter::ReadPacked(uint64_t at, void* buffer, size_t size, std::wstring& why) {
    if (os::ReadAt(packedFile_.get(), at, buffer, size)) return true;
    why = SystemError(L"read error");
    return false;
}

bool EntryWriter::WriteWhole(const Zip::Entry& entry, uint64_t at, Output& out,
                             const std::function<bool()>& abandoned, std::wstring& why) {
    if (!decompressor_) {
        decompressor_.reset(libdeflate_alloc_decompressor());
        if (!decompressor_) throw std::bad_alloc();
    }
    if (!packed_) {
        // One spare byte each, so that an empty entry still has a buffer.
        packed_.reset(new unsigned char[wholeEntryBytes_ + 1]);
        unpacked_.reset(new unsigned char[wholeEntryBytes_ + 1]);
    }
    const size_t packedSize = static_cast<size_t>(entry.packedSize);
    if (!ReadPacked(at, packed_.get(), packedSize, why) || abandoned()) return false;
    // Room for one byte more than declared, so that a stream that runs on is told from one that fits.
    size_t size = 0;
    switch (libdeflate_deflate_decompress(decompressor_.get(), packed_.get(), packedSize, unpacked_.get(),
                                          static_cast<size_t>(entry.size) + 1, &size)) {
        case LIBDEFLATE_SUCCESS: break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            why = Util::Format(L"size: more bytes unpacked than the %llu the archive declares",
                               static_cast<unsigned long long>(entry.size));
            return false;
        default:
            why = L"damaged deflate data";
            return false;
    }
    return out.Put(unpacked_.get(), size, why);
}

bool EntryWriter::WriteInflated(const Zip::Entry& entry, uint64_t at, Output& out,
                                const std::function<bool()>& abandoned, std::wstring& why) {
    if (!in_) {
        in_.reset(new unsigned char[kStreamBlock]);
        out_.reset(new unsigned char[kStreamBlock]);
    }
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    uint64_t packedLeft = entry.packedSize;
    for (int result = Z_OK; result != Z_STREAM_END;) {
        if (abandoned()) return false;
        if (z.avail_in == 0) {
            if (packedLeft == 0) {
                why = L"damaged deflate data: the stream goes on past the entry's packed bytes";
                return false;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamBlock, packedLeft));
            if (!ReadPacked(at, in_.get(), n, why)) return false;
            at += n;
            packedLeft -= n;
            z.next_in = in_.get();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out_.get();
        z.avail_out = static_cast<uInt>(kStreamBlock);
        result = inflate(&z, Z_NO_FLUSH);
        const size_t produced = kStreamBlock - z.avail_out;
        if ((result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) ||
            (result == Z_BUF_ERROR && z.avail_in != 0)) {
            why = L"damaged deflate data";
            return false;
        }
        // Never more on disk than the entry declares, whatever the stream holds.
        if (produced > entry.size - out.size()) {
            why = Util::Format(L"size: more bytes unpacked than the %llu the archive declares",
                               static_cast<unsigned long long>(entry.size));
            return false;
        }
        if (!out.Put(out_.get(), produced, why)) return false;
    }
    return true;
}

bool EntryWriter::WriteStored(const Zip::Entry& entry, uint64_t at, Output& out,
                              const std::function<bool()>& abandoned, std::wstring& why) {
    if (entry.packedSize != entry.size) {
        why = Util::Format(L"size: stored with %llu bytes where the archive declares %llu",
                           static_cast<unsigned long long>(entry.packedSize),
                           static_cast<unsigned long long>(entry.size));
        return false;
    }
    if (!in_) {
        in_.reset(new unsigned char[kStreamBlock]);
        out_.reset(new unsigned char[kStreamBlock]);
    }
    for (uint64_t left = entry.packedSize; left > 0;) {
        if (abandoned()) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamBlock, left));
        if (!ReadPacked(at, in_.get(), n, why) || !out.Put(in_.get(), n, why)) return false;
        at += n;
        left -= n;
    }
    return true;
}
