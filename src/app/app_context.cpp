/*
 * Keeps the two process-wide paths in function-local statics; SetPaths overwrites both, and the
 * getters return references to those same statics.
 */
#include "app/app_context.h"

namespace App {

namespace {
std::filesystem::path& InstallSlot() {
    static std::filesystem::path p;
    return p;
}
std::filesystem::path& ClientSlot() {
    static std::filesystem::path p;
    return p;
}
}  // namespace

const std::filesystem::path& InstallPath() { return InstallSlot(); }
const std::filesystem::path& ClientPath() { return ClientSlot(); }

void SetPaths(const std::filesystem::path& installPath, const std::filesystem::path& clientPath) {
    InstallSlot() = installPath;
    ClientSlot() = clientPath;
}

}  // namespace App
