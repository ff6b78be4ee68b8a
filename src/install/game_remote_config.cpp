/*
 * Passes each of the launcher's calls on to the current InstallSequence, held in one shared
 * pointer that is swapped and read atomically. Every forwarding method first takes its own copy of
 * that pointer, then calls the run through it. Without a run, readers return empty values, phases
 * return false, and the save and stop do nothing. The break-point reader and the path helpers need
 * no run at all.
 */
#include "install/game_remote_config.h"

#include "install/break_point.h"

CGameRemoteConfig& CGameRemoteConfig::GetInstance() {
    // Built once, thread-safely; lives until the process ends so that a late
    // break-point save at exit still finds it.
    static CGameRemoteConfig* instance = new CGameRemoteConfig();
    return *instance;
}

// Stored and loaded with the atomic shared_ptr functions, so the worker can set a run while other
// threads read it, with no lock.
void CGameRemoteConfig::SetCurrentRun(std::shared_ptr<InstallSequence> run) { std::atomic_store(&current_, run); }

std::shared_ptr<InstallSequence> CGameRemoteConfig::CurrentRun() const { return std::atomic_load(&current_); }

int CGameRemoteConfig::InitRemoteConfig(IMainWindow* window) {
    // Made current before it runs, so a stop or a save from another thread reaches this run while
    // it is still going.
    auto run = std::make_shared<InstallSequence>();
    SetCurrentRun(run);
    return run->InitRemoteConfig(window);
}

std::wstring CGameRemoteConfig::GetValue(RemoteConfigKey key) const {
    // The local copy keeps the run alive for the whole call, even if another run is made current
    // meanwhile.
    auto run = CurrentRun();
    return run ? run->GetValue(key) : std::wstring();
}

std::shared_ptr<const RemoteConfigMap> CGameRemoteConfig::RemoteConfigSnapshot() const {
    auto run = CurrentRun();
    // With no run, an empty map instead of null, so callers need not check.
    return run ? run->config().Snapshot() : std::make_shared<const RemoteConfigMap>();
}

bool CGameRemoteConfig::noLocalClient() const {
    auto run = CurrentRun();
    return run && run->client().noLocalClient();
}

bool CGameRemoteConfig::FetchRemoteConfig(IMainWindow* window) {
    auto run = CurrentRun();
    return run && run->FetchRemoteConfig(window);
}

bool CGameRemoteConfig::DownLoadClient(IMainWindow* window) {
    auto run = CurrentRun();
    return run && run->DownLoadClient(window);
}

bool CGameRemoteConfig::UnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    auto run = CurrentRun();
    return run && run->UnzipFile(archive, window);
}

bool CGameRemoteConfig::OnUnzipFile(const std::filesystem::path& archive, IMainWindow* window) {
    auto run = CurrentRun();
    return run && run->OnUnzipFile(archive, window);
}

void CGameRemoteConfig::ReadLocalClientVersion() {
    if (auto run = CurrentRun()) run->client().ReadLocalClientVersion();
}

void CGameRemoteConfig::CStringToLocalClientVersion(const std::wstring& text, LocalClientVersion& version) {
    InstalledClient::CStringToLocalClientVersion(text, version);
}

void CGameRemoteConfig::SaveBreakPoint() {
    if (auto run = CurrentRun()) run->SaveBreakPoint();
}

std::string CGameRemoteConfig::ReadBreakPointValue(const std::string& key) const {
    // Reads the file directly, so it works before any run exists.
    return BreakPoint::ReadValue(BreakPointPath(), key);
}

void CGameRemoteConfig::RequestStop() {
    if (auto run = CurrentRun()) run->RequestStop();
}

std::filesystem::path CGameRemoteConfig::ArchivePath() { return ResumeStore::ArchivePath(); }

std::filesystem::path CGameRemoteConfig::BreakPointPath() { return ResumeStore::BreakPointPath(); }

std::filesystem::path CGameRemoteConfig::VersionFilePath() { return InstalledClient::VersionFilePath(); }
