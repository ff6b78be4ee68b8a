/*
 * Keeps the installed client's records for one run behind one mutex: the version read from the
 * version file, the remote and minimum versions taken from the configuration, and the launcher
 * name that decides where the launcher copy goes. ReadLocalClientVersion must run before local()
 * reflects the file. The missing-file flag and the last copy error are atomics, so other threads
 * read them without the lock.
 */
#include "install/installed_client.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "app/app_context.h"
#include "app/constants.h"
#include "app/format.h"
#include "app/logger.h"
#include "install/break_point.h"
#include "os/file.h"
#include "os/path_text.h"
#include "os/paths.h"
#include "os/text.h"

namespace {
constexpr char kSequence[] = "CGameRemoteConfig::InitRemoteConfig";
constexpr char kParseVersion[] = "CGameRemoteConfig::CStringToLocalClientVersion";
}  // namespace

std::filesystem::path InstalledClient::VersionFilePath() { return App::ClientPath() / L"game_client_version.txt"; }

// The raw text is logged before parsing, so a bad value can be seen in the log.
void InstalledClient::CStringToLocalClientVersion(const std::wstring& text, LocalClientVersion& version) {
    LOG_INFO_AS(kParseVersion, Util::FormatBuffer(256, L"local_client_version:%s", text));
    version = Versions::Parse(text);
}

void InstalledClient::ReadLocalClientVersion() {
    std::filesystem::path file = VersionFilePath();
    LOG_INFO_AS(kSequence, PathText::ToText(file));
    // A null result from OpenFile never reaches fclose, and an open file is closed on every
    // return.
    std::unique_ptr<FILE, int (*)(FILE*)> f(os::OpenFile(file, "rb"), &std::fclose);
    if (!f) {
        // Only a file that cannot be opened sets the flag; an empty file still counts as
        // installed.
        noLocalClient_ = true;
        return;
    }
    // The first line, at most 63 characters, its line feed kept; a carriage
    // return before the line feed is dropped as text mode would.
    std::string line;
    int c;
    while (line.size() < 63 && (c = std::fgetc(f.get())) != EOF) {
        // A carriage return is dropped only directly before a line feed; any other one is kept.
        if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    LocalClientVersion v;
    CStringToLocalClientVersion(os::FromLatin1(line), v);
    // The file is read without the lock; it is taken only to store the result.
    std::lock_guard<std::mutex> lock(mutex_);
    local_ = v;
}

bool InstalledClient::WriteVersionFile(const std::string& text) {
    // The value never holds a line feed, so binary and text mode write the
    // same bytes.
    return BreakPoint::WriteFileAtomically(VersionFilePath(), text);
}

LocalClientVersion InstalledClient::local() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return local_;
}

LocalClientVersion InstalledClient::remote() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote_;
}

LocalClientVersion InstalledClient::mini() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mini_;
}

void InstalledClient::SetRemote(const LocalClientVersion& v) {
    std::lock_guard<std::mutex> lock(mutex_);
    remote_ = v;
}

void InstalledClient::SetMini(const LocalClientVersion& v) {
    std::lock_guard<std::mutex> lock(mutex_);
    mini_ = v;
}

std::wstring InstalledClient::LauncherExeName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty name falls back to GameShortName.
    return launcherExeName_.empty() ? std::wstring(GameShortName) : launcherExeName_;
}

void InstalledClient::SetLauncherExeName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    launcherExeName_ = name;
}

std::filesystem::path InstalledClient::LauncherCopyPath() const {
    return App::InstallPath() / PathText::FromText(LauncherExeName() + L".exe");
}

bool InstalledClient::CopyLauncher() {
    std::filesystem::path source = os::ExecutablePath();
    std::filesystem::path dest = LauncherCopyPath();
    std::error_code ec;
    const bool copied = os::CopyFileOver(source, dest, ec);
    // The error code is stored whether or not the copy succeeded, for lastCopyError.
    lastCopyError_ = ec.value();
    return copied;
}
