/*
 * Gathers the machine facts through a set of replaceable source functions and turns each into the
 * text the reports carry. Sources::System wires those functions to the os::machine calls, and
 * Build calls them in a fixed order, formats each result with the machine_text rules and uses the
 * placeholder where a source fails. GetInstance builds one record from the system sources on first
 * use and keeps it for the rest of the process.
 */
#include "telemetry/machine_info.h"

#include <mutex>

#include "app/format.h"
#include "os/text.h"

namespace machine_text {

// Uppercase hex pairs joined by hyphens: the bytes 00 1A 2B 3C 4D 5E give "00-1A-2B-3C-4D-5E".
std::wstring FormatMacAddress(const std::array<uint8_t, 6>& a) {
    return Util::Format(L"%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

std::wstring SelectMacAddress(const std::vector<os::machine::NetworkAdapter>& adapters) {
    for (const auto& adapter : adapters) {
        // An adapter without a gateway shows "0.0.0.0" and is passed over.
        if (!adapter.gateway.empty() && adapter.gateway[0] == L'0') continue;
        return FormatMacAddress(adapter.address);
    }
    return Unknown;
}

std::wstring FormatOsVersion(int major, int minor, int build) {
    return Util::Format(L"Version major:%d minor:%d build:%d", major, minor, build);
}

std::wstring OsVersionClassName(const std::function<bool(int, int, int)>& atLeast) {
    struct VersionClass {
        int major, minor, servicePack;
        const wchar_t* name;
    };
    static const VersionClass classes[] = {
        {10, 0, 0, L"Windows10OrGreater"},  {6, 3, 0, L"Windows8Point1OrGreater"},
        {6, 2, 0, L"Windows8OrGreater"},    {6, 1, 1, L"Windows7SP1OrGreater"},
        {6, 1, 0, L"Windows7OrGreater"},    {6, 0, 2, L"VistaSP2OrGreater"},
        {6, 0, 1, L"VistaSP1OrGreater"},    {6, 0, 0, L"VistaOrGreater"},
    };
    // The table runs from the newest class down, so the first class atLeast accepts is the highest
    // one reached: on Windows 7 SP1 the first four tests give false, false, false, true, and the
    // result is "Windows7SP1OrGreater".
    for (const VersionClass& c : classes) {
        if (atLeast(c.major, c.minor, c.servicePack)) return c.name;
    }
    return L"ElderThanVista";
}

std::wstring FormatMemoryInfo(uint64_t physicalBytes, uint64_t virtualBytes) {
    // Shifting right by 20 divides by 1024*1024 and drops the remainder: 8589934592 bytes give
    // 8192, and 1048575 bytes give 0.
    return Util::Format(L"physical memory:%ld MB virtual memory:%ld MB", static_cast<int64_t>(physicalBytes >> 20),
                        static_cast<int64_t>(virtualBytes >> 20));
}

std::wstring HexDigest(const std::array<uint8_t, 20>& digest) {
    std::wstring hex;
    for (size_t i = 0; i < digest.size(); i += 4) {
        hex += Util::Format(L"%02x%02x%02x%02x", digest[i], digest[i + 1], digest[i + 2], digest[i + 3]);
    }
    return hex;
}

}  // namespace machine_text

std::wstring CMachineInfo::Sha1Hex(const std::wstring& text) {
    std::array<uint8_t, 20> digest{};
    // A failed hash gives the empty text, not the placeholder, so Build can end with an empty
    // client id even though the serials were read.
    if (!os::machine::Sha1Digest(os::ToUtf8(text), digest)) return L"";
    return machine_text::HexDigest(digest);
}

CMachineInfo::Sources CMachineInfo::Sources::System() {
    Sources s;
    s.processorName = os::machine::ProcessorName;
    s.networkAdapters = os::machine::NetworkAdapters;
    s.osVersionNumbers = os::machine::OsVersionNumbers;
    s.canCompareOsVersion = os::machine::CanCompareOsVersion;
    s.osVersionAtLeast = os::machine::OsVersionAtLeast;
    s.memoryTotals = os::machine::MemoryTotals;
    s.hardwareSerials = os::machine::HardwareSerials;
    s.sha1Hex = &CMachineInfo::Sha1Hex;
    return s;
}

CMachineInfo CMachineInfo::Build(const Sources& sources) {
    CMachineInfo info;

    info.cpu_name = sources.processorName();

    std::vector<os::machine::NetworkAdapter> adapters;
    info.mac_address =
        sources.networkAdapters(adapters) ? machine_text::SelectMacAddress(adapters) : machine_text::Unknown;

    int major = 0, minor = 0, build = 0;
    // Exact numbers win; only when they cannot be read is the OS placed in a version class, and
    // only if such a comparison can be made at all.
    if (sources.osVersionNumbers(major, minor, build)) {
        info.os_version = machine_text::FormatOsVersion(major, minor, build);
    } else if (sources.canCompareOsVersion()) {
        info.os_version = machine_text::OsVersionClassName(sources.osVersionAtLeast);
    } else {
        info.os_version = machine_text::Unknown;
    }

    uint64_t physical = 0, virtualTotal = 0;
    // The result is not checked; a total the source leaves untouched stays 0 and prints as 0 MB.
    sources.memoryTotals(physical, virtualTotal);
    info.memory_info = machine_text::FormatMemoryInfo(physical, virtualTotal);

    std::wstring board, bios, osSerial;
    info.client_uid =
        sources.hardwareSerials(board, bios, osSerial) ? sources.sha1Hex(board + bios + osSerial) : machine_text::Unknown;

    // Runs last, once memory_info exists: os_version becomes the OS text, the processor name and
    // the memory text joined without separators, while cpu_name and memory_info keep their own
    // copies.
    info.os_version += info.cpu_name + info.memory_info;
    return info;
}

const CMachineInfo& CMachineInfo::GetInstance() {
    // A function-local static is initialised once, and a second caller waits
    // for the first to finish. Never destroyed: reports may still read it
    // from other threads while the process ends.
    static const CMachineInfo* instance = new CMachineInfo(Build(Sources::System()));
    return *instance;
}

bool CMachineInfo::Is64BitWindows() {
    // This call only makes sure the record exists; its result is unused, and the flag is read from
    // the system on every call.
    GetInstance();
    return os::machine::IsWow64Process();
}
