#include "install/zip_directory.h"

#include <algorithm>
#include <initializer_list>
#include <system_error>
#include <utility>
#include <vector>

#include "app/format.h"
#include "os/file.h"

namespace Zip {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEnd = 0x06054b50;
constexpr uint32_t kZip64End = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint16_t kZip64Extra = 0x0001;

constexpr size_t kEndBytes = 22;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kZip64LocatorBytes = 20;
constexpr size_t kCentralBytes = 46;
constexpr size_t kLocalBytes = 30;
constexpr size_t kMostComment = 0xffff;

constexpr uint32_t kMarker32 = 0xffffffffu;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
uint64_t Get64(const unsigned char* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

// a + b, false when it does not fit 64 bits.
bool Add(uint64_t a, uint64_t b, uint64_t& sum) {
    sum = a + b;
    return sum >= a;
}

// Puts the Zip64 extra field's values into the fields given, in that order
// (in the central directory, only those whose classic field held the marker,
// in the order APPNOTE 4.5.3 lists them). An extra area without a Zip64 field
// leaves the classic values, as minizip and Info-ZIP do; a Zip64 field too
// short for the fields fails and changes none.
bool ApplyZip64(const std::vector<unsigned char>& extra, const std::vector<uint64_t*>& fields) {
    if (fields.empty()) return true;
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint16_t id = Get16(&extra[at]);
        const size_t length = Get16(&extra[at + 2]);
        at += 4;
        if (length > extra.size() - at) return true;  // a cut field: none further to be found
        if (id == kZip64Extra) {
            if (length < 8 * fields.size()) return false;
            for (uint64_t* field : fields) {
                *field = Get64(&extra[at]);
                at += 8;
            }
            return true;
        }
        at += length;
    }
    return true;
}

// The fields among these whose classic value held the marker, in order.
std::vector<uint64_t*> Marked(std::initializer_list<std::pair<uint64_t*, bool>> fields) {
    std::vector<uint64_t*> out;
    for (const auto& [field, marked] : fields) {
        if (marked) out.push_back(field);
    }
    return out;
}

bool ReadBytes(const ReadAt& read, uint64_t archiveSize, uint64_t offset, size_t size,
               std::vector<unsigned char>& out) {
    out.resize(size);
    uint64_t end = 0;
    if (!Add(offset, size, end) || end > archiveSize) return false;
    return size == 0 || read(offset, out.data(), size);
}

}  // namespace

void Directory::FileClose::operator()(FILE* f) const {
    if (f) std::fclose(f);
}

ReadAt FileReader(FILE* file) {
    return [file](uint64_t offset, void* buffer, size_t size) { return os::ReadAt(file, offset, buffer, size); };
}

bool Directory::OpenFile(const std::filesystem::path& archive, std::wstring& why) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(archive, ec);
    file_.reset(ec ? nullptr : os::OpenFile(archive, "rb"));
    if (!file_) {
        why = L"the archive cannot be opened";
        return false;
    }
    return Open(FileReader(file_.get()), size, why);
}

bool Directory::Open(ReadAt read, uint64_t archiveSize, std::wstring& why) {
    read_ = std::move(read);
    archiveSize_ = archiveSize;
    count_ = given_ = 0;

    // The end record is in the last 22 + 65535 bytes. The one whose comment
    // reaches exactly to the end of the file is taken; failing that, the
    // last one (a comment may hold the signature too; bytes may follow).
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(archiveSize, kEndBytes + kMostComment));
    std::vector<unsigned char> bytes;
    if (tail < kEndBytes || !ReadBytes(read_, archiveSize, archiveSize - tail, tail, bytes)) {
        why = L"no end record (not a zip archive)";
        return false;
    }
    size_t found = tail;
    for (size_t at = tail - kEndBytes + 1; at-- > 0;) {
        if (Get32(&bytes[at]) != kEnd) continue;
        if (found == tail) found = at;
        if (at + kEndBytes + Get16(&bytes[at + 20]) == tail) {
            found = at;
            break;
        }
    }
    if (found == tail) {
        why = L"no end record (not a zip archive)";
        return false;
    }
    const unsigned char* end = &bytes[found];
    const uint64_t endAt = archiveSize - tail + found;
    uint64_t disk = Get16(end + 4);
    uint64_t directoryDisk = Get16(end + 6);
    uint64_t onDisk = Get16(end + 8);
    uint64_t count = Get16(end + 10);
    uint64_t directorySize = Get32(end + 12);
    uint64_t directoryOffset = Get32(end + 16);
    uint64_t recordAt = endAt;

    // A Zip64 end record, announced by its locator just before the end record.
    std::vector<unsigned char> locator;
    if (endAt >= kZip64LocatorBytes &&
        ReadBytes(read_, archiveSize, endAt - kZip64LocatorBytes, kZip64LocatorBytes, locator) &&
        Get32(locator.data()) == kZip64Locator) {
        // Where the locator says, or else right before the locator (bytes
        // before the archive shift the recorded offset).
        std::vector<unsigned char> record;
        const uint64_t said = Get64(&locator[8]);
        uint64_t at = said;
        if (!ReadBytes(read_, archiveSize, at, kZip64EndBytes, record) || Get32(record.data()) != kZip64End) {
            at = endAt - kZip64LocatorBytes - std::min<uint64_t>(endAt - kZip64LocatorBytes, kZip64EndBytes);
            if (!ReadBytes(read_, archiveSize, at, kZip64EndBytes, record) || Get32(record.data()) != kZip64End) {
                why = L"the Zip64 end record is missing";
                return false;
            }
        }
        disk = Get32(&record[16]);
        directoryDisk = Get32(&record[20]);
        onDisk = Get64(&record[24]);
        count = Get64(&record[32]);
        directorySize = Get64(&record[40]);
        directoryOffset = Get64(&record[48]);
        recordAt = at;
    }
    if (disk != 0 || directoryDisk != 0 || onDisk != count) {
        why = L"the archive spans several disks";
        return false;
    }
    uint64_t directoryEnd = 0;
    if (!Add(directoryOffset, directorySize, directoryEnd) || directoryEnd > recordAt) {
        why = L"the central directory lies outside the archive";
        return false;
    }
    // Every record takes 46 bytes at least.
    if (count > directorySize / kCentralBytes) {
        why = Util::Format(L"%llu entries declared, more than the central directory holds",
                           static_cast<unsigned long long>(count));
        return false;
    }
    shift_ = recordAt - directoryEnd;
    at_ = directoryAt_ = directoryOffset + shift_;
    count_ = count;
    return true;
}

bool Directory::Next(Entry& entry, std::wstring& why) {
    std::vector<unsigned char> header;
    if (given_ >= count_ || !ReadBytes(read_, archiveSize_, at_, kCentralBytes, header) ||
        Get32(header.data()) != kCentralHeader) {
        why = Util::Format(L"central directory record %llu is missing", static_cast<unsigned long long>(given_));
        return false;
    }
    const unsigned char* h = header.data();
    entry = Entry{};
    entry.versionMadeBy = Get16(h + 4);
    entry.flags = Get16(h + 8);
    entry.method = Get16(h + 10);
    entry.crc = Get32(h + 16);
    entry.packedSize = Get32(h + 20);
    entry.size = Get32(h + 24);
    const size_t nameLength = Get16(h + 28);
    const size_t extraLength = Get16(h + 30);
    const size_t commentLength = Get16(h + 32);
    entry.externalAttributes = Get32(h + 38);
    uint64_t offset = Get32(h + 42);

    std::vector<unsigned char> name, extra;
    if (!ReadBytes(read_, archiveSize_, at_ + kCentralBytes, nameLength, name) ||
        !ReadBytes(read_, archiveSize_, at_ + kCentralBytes + nameLength, extraLength, extra)) {
        why = Util::Format(L"central directory record %llu is cut", static_cast<unsigned long long>(given_));
        return false;
    }
    entry.name.assign(name.begin(), name.end());
    if (!ApplyZip64(extra, Marked({{&entry.size, entry.size == kMarker32},
                                   {&entry.packedSize, entry.packedSize == kMarker32},
                                   {&offset, offset == kMarker32}}))) {
        why = L"its Zip64 extra field is too short";
        return false;
    }
    if (!Add(offset, shift_, entry.headerOffset)) {
        why = L"its local header lies outside the archive";
        return false;
    }
    at_ += kCentralBytes + nameLength + extraLength + commentLength;
    ++given_;
    return true;
}

bool LocateData(const ReadAt& read, uint64_t archiveSize, const Entry& entry, uint64_t& dataOffset,
                std::wstring& why) {
    std::vector<unsigned char> header;
    if (!ReadBytes(read, archiveSize, entry.headerOffset, kLocalBytes, header) ||
        Get32(header.data()) != kLocalHeader) {
        why = L"its local header is missing";
        return false;
    }
    const unsigned char* h = header.data();
    const uint16_t flags = Get16(h + 6);
    const uint16_t method = Get16(h + 8);
    const uint32_t crc = Get32(h + 14);
    uint64_t packedSize = Get32(h + 18);
    uint64_t size = Get32(h + 22);
    const size_t nameLength = Get16(h + 26);
    const size_t extraLength = Get16(h + 28);
    if (method != entry.method || nameLength != entry.name.size()) {
        why = L"its local header does not match the central directory";
        return false;
    }
    std::vector<unsigned char> extra;
    if (!ReadBytes(read, archiveSize, entry.headerOffset + kLocalBytes + nameLength, extraLength, extra)) {
        why = L"its local header is cut";
        return false;
    }
    // The local Zip64 field holds both sizes (4.5.3); a writer that puts
    // only the marked ones there is read as the central directory is.
    const bool packedMarked = packedSize == kMarker32;
    const bool sizeMarked = size == kMarker32;
    if ((packedMarked || sizeMarked) && !ApplyZip64(extra, {&size, &packedSize}) &&
        !ApplyZip64(extra, Marked({{&size, sizeMarked}, {&packedSize, packedMarked}}))) {
        why = L"its local Zip64 extra field is too short";
        return false;
    }
    // With a data descriptor (flag 3) the local fields may be zero; the
    // central directory's values count.
    if ((flags & 8u) == 0 &&
        (crc != entry.crc || (packedSize != kMarker32 && packedSize != entry.packedSize) ||
         (size != kMarker32 && size != entry.size))) {
        why = L"its local header does not match the central directory (CRC or sizes)";
        return false;
    }
    uint64_t end = 0;
    if (!Add(entry.headerOffset + kLocalBytes + nameLength, extraLength, dataOffset) ||
        !Add(dataOffset, entry.packedSize, end) || end > archiveSize) {
        why = L"its packed bytes run past the end of the archive";
        return false;
    }
    return true;
}

}  // namespace Zip
