/*
 * Builds the crash dump's name from a prefix and a local time, each field zero-padded to a fixed
 * width.
 */
#include "os/crash_dump.h"

namespace os {

namespace {
// At least `width` digits, zero-padded.
std::wstring Padded(int value, int width) {
    std::wstring digits = std::to_wstring(value < 0 ? -value : value);
    while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), L'0');
    // The sign goes before the padding: Padded(-5, 2) gives "-05".
    return value < 0 ? L"-" + digits : digits;
}
}  // namespace

std::wstring CrashDumpFileName(const std::wstring& prefix, const LocalTime& t) {
    return prefix + L"_" + Padded(t.year, 4) + L"_" + Padded(t.month, 2) + L"_" + Padded(t.day, 2) + L"_" +
           Padded(t.hour, 2) + L"_" + Padded(t.minute, 2) + L"_" + Padded(t.second, 2) + L".dmp";
}

}  // namespace os
