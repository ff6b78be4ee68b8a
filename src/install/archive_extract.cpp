// Extraction of the client archive into the client folder, and the steps
// that complete an installation after it.
#include <minizip/unzip.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "app/app_context.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/archive_names.h"
#include "install/game_remote_config.h"
#include "os/path_text.h"
#include "install/records.h"
#include "os/file.h"
#include "os/paths.h"
#include "os/text.h"
#include "telemetry/web_logger.h"

namespace {
constexpr char kOnUnzip[] = "CGameRemoteConfig::OnUnzipFile";
constexpr char kUnzip[] = "CGameRemoteConfig::UnzipFile";
constexpr size_t kCopyBuffer = 8192;
// Target paths longer than this many UTF-16 characters are refused rather
// than cut short, which would write some other file.
constexpr size_t kMaxTargetChars = 519;

// The length of a path in UTF-16 characters, whatever the system's own
// encoding of paths (UTF-8 bytes on Linux would count a Chinese name thrice).
size_t Utf16Length(const std::filesystem::path& path) {
    size_t n = 0;
    for (wchar_t c : PathText::ToText(path)) n += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return n;
}

struct ZipCloser {
    void operator()(void* zip) const {
        if (zip) unzClose(zip);
    }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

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
    bool Open() { return open_ = unzOpenCurrentFile(zip_) == UNZ_OK; }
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

// An archive with no entries is only its end record. minizip cannot open
// that (it never looks for the record at offset 0), so it is recognised here.
bool IsEmptyZip(const std::filesystem::path& archive) {
    FilePtr f(os::OpenFile(archive, "rb"));
    if (!f) return false;
    unsigned char end[22];
    if (std::fread(end, 1, sizeof end, f.get()) != sizeof end) return false;
    if (end[0] != 'P' || end[1] != 'K' || end[2] != 5 || end[3] != 6) return false;
    const unsigned entries = end[10] | (end[11] << 8);
    const unsigned commentLength = end[20] | (end[21] << 8);
    std::error_code ec;
    auto size = std::filesystem::file_size(archive, ec);
    return !ec && entries == 0 && size == sizeof end + commentLength;
}

// The temporary file an entry is written to, in its target's folder; removed
// unless it was put in place. One short fixed name serves every entry (they
// are written one at a time): a name derived from the target's would be
// longer than it and could pass the file system's limit where the target
// does not.
class PartFile {
public:
    explicit PartFile(const std::filesystem::path& target) : path_(target.parent_path() / L"~vmox.tmp") {}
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

// Writes the current entry through one 8192-byte buffer to a temporary file
// and renames it to the target only when it is whole, so that a damaged
// entry, a full disk or a closed launcher never leaves a cut file under the
// real name (nor destroys the earlier client's file of that name).
bool ExtractFileEntry(unzFile zip, const unz_file_info64& info, const std::filesystem::path& target,
                      std::vector<char>& buffer) {
    OpenEntry entry(zip);
    if (!entry.Open()) return false;
    if (IsReadOnlyFile(target)) return false;
    PartFile part(target);
    // A leftover of an interrupted run is simply overwritten, but a link
    // under that name would have the entry written wherever it points.
    if (os::IsLink(part.path()) && !os::RemoveLink(part.path())) return false;
    {
        FilePtr out(os::OpenFile(part.path(), "wb"));
        if (!out) return false;
        // Each block goes to the file in one write; a stdio buffer would
        // only copy every byte once more.
        std::setvbuf(out.get(), nullptr, _IONBF, 0);
        uint64_t written = 0;
        for (;;) {
            int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (n < 0) return false;
            if (n == 0) break;
            if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
                return false;
            }
            written += static_cast<uint64_t>(n);
        }
        // A full disk shows up at close; the entry counts as failed then.
        if (std::fclose(out.release()) != 0) return false;
        // minizip checks the CRC at close only once all declared bytes were
        // read; an entry that holds fewer ends its reads early and would pass
        // unchecked.
        if (written != info.uncompressed_size) return false;
    }
    // A damaged entry is reported by the CRC check at close.
    if (!entry.Close()) return false;
    RestoreExecutableBits(part.path(), info);
    return part.PlaceAt(target);
}
}  // namespace

bool CGameRemoteConfig::OnUnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    LOG_INFO_AS(kOnUnzip, Util::FormatBuffer(256, L"unzip file:%s begin", PathText::ToText(archive)));
    WebLogger::GetInstance().Log(L"game unzip start");

    std::string zipPath = os::ToAnsi(PathText::ToText(archive));
    ZipHandle zip(unzOpen64(zipPath.c_str()));
    if (!zip && IsEmptyZip(archive)) {
        LOG_INFO_AS(kOnUnzip, L"unzip is finish!");
        WebLogger::GetInstance().LogEvent(6);
        WebLogger::GetInstance().Log(L"game unzip success");
        return true;
    }
    if (!zip) {
        LOG_ERROR_AS(kOnUnzip, L"zipfile is NULL!");
        return false;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        LOG_ERROR_AS(kOnUnzip, L"unzGetGlobalInfo is error!");
        return false;
    }

    const std::filesystem::path client = App::ClientPath();
    const uint64_t count = global.number_entry;
    std::vector<char> buffer(kCopyBuffer);
    for (uint64_t i = 0; i < count; ++i) {
        unz_file_info64 info{};
        char name[ArchiveNames::NameBufferBytes];
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            return false;
        }
        // A name that does not fit the buffer with its terminator is refused
        // rather than extracted under a shortened name.
        if (info.size_filename >= sizeof name) return false;
        std::string rawName(name, info.size_filename);
        std::wstring wideName = os::FromAnsi(rawName);
        LOG_INFO_AS(kOnUnzip, wideName);
        if (!ArchiveNames::IsSafe(wideName)) {
            LOG_ERROR_AS(kOnUnzip, Util::Format(L"refused entry outside the client folder: %s", wideName));
            return false;
        }
        std::filesystem::path target = client / PathText::FromText(wideName);
        if (Utf16Length(target) > kMaxTargetChars) return false;

        if (!rawName.empty() && rawName.back() == '/') {
            // One level only, as the archive lists its folders before their files.
            std::error_code ec;
            std::filesystem::create_directory(target, ec);
        } else if (!ExtractFileEntry(zip.get(), info, target, buffer)) {
            return false;
        }

        if (i + 1 < count && unzGoToNextFile(zip.get()) != UNZ_OK) return false;

        int percent = static_cast<int>((i + 1) * 100 / count);
        ShowProgress(window, LauncherState::Unzipping, percent);
    }

    zip.reset();
    LOG_INFO_AS(kOnUnzip, L"unzip is finish!");
    WebLogger::GetInstance().LogEvent(6);
    WebLogger::GetInstance().Log(L"game unzip success");
    return true;
}

bool CGameRemoteConfig::UnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    if (!OnUnzipFile(archive, window)) {
        ShowError(window, L"解压失败");
        LOG_INFO_AS(kUnzip, L"unzip is error!");
        WebLogger::GetInstance().Log(L"game unzip failed");
        return false;
    }
    std::error_code ec;
    std::filesystem::remove(archive, ec);

    Records::SetRegistries(App::InstallPath(), LauncherExeName());

    std::filesystem::path source = os::ExecutablePath();
    std::filesystem::path dest = LauncherCopyPath();
    LOG_INFO_AS(kUnzip, PathText::ToText(source));
    if (CopyLauncher()) {
        Records::CreateShortcuts(App::InstallPath(), LauncherExeName());
    } else {
        LOG_ERROR_AS(kUnzip, Util::Format(L"CopyFile ret:%d", lastCopyError_.load()));
    }

    FilePtr version(os::OpenFile(VersionFilePath(), "wb"));
    if (version) {
        // The value exactly as configured (a carriage return included); it
        // never holds a line feed, so binary and text mode write the same bytes.
        std::string text;
        auto config = RemoteConfigSnapshot();
        if (auto it = config->find(L"ClientVersion"); it != config->end()) text = os::ToAnsi(it->second);
        std::fwrite(text.data(), 1, text.size(), version.get());
        version.reset();
    }

    ShowReady(window);
    LOG_INFO_AS(kUnzip, L"unzip is finish!");
    return true;
}
