#include "install/records.h"

// Placeholder until the records land.
namespace Records {

bool SetRegistries(const std::filesystem::path&, const std::wstring&) { return true; }
void CreateShortcuts(const std::filesystem::path&, const std::wstring&) {}

}  // namespace Records
