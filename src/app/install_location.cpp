/*
 * Resolves the install folder from a probe of replaceable lookups, which the system probe wires to
 * the executable path, the uninstall registry value and the drive queries.
 */
#include "app/install_location.h"

#include "app/constants.h"
#include "install/records.h"
#include "os/paths.h"

namespace App {

InstallLocationProbe SystemInstallLocationProbe() {
    InstallLocationProbe probe;
    probe.executablePath = os::ExecutablePath();
    probe.recordedInstallPath = [] {
        std::wstring value;
        Records::QueryRegistryKey(Records::UninstallKey(), L"InstallPath", value);
        return value;
    };
    probe.driveExists = os::DriveExists;
    probe.driveRoot = os::DriveRoot;
    return probe;
}

std::filesystem::path ResolveInstallPath(const InstallLocationProbe& probe) {
    const std::wstring folderName = Names::InstallFolderName();
    // A missing recordedInstallPath callback or an empty value falls back to the folder beside the
    // executable.
    std::filesystem::path installPath = probe.recordedInstallPath ? probe.recordedInstallPath() : std::wstring();
    if (installPath.empty()) installPath = probe.executablePath.parent_path() / folderName;
    // An existing drive with a non-empty root overrides both, and C is tried before D.
    for (wchar_t drive : {L'C', L'D'}) {
        if (probe.driveExists && probe.driveExists(drive)) {
            std::filesystem::path root = probe.driveRoot ? probe.driveRoot(drive) : std::filesystem::path();
            if (!root.empty()) return root / folderName;
        }
    }
    return installPath;
}

std::filesystem::path DefaultInstallPath() {
    std::filesystem::path root = os::DriveRoot(L'C');
    // Without a drive C root the result is empty rather than a bare relative folder name.
    return root.empty() ? root : root / Names::InstallFolderName();
}

}  // namespace App
