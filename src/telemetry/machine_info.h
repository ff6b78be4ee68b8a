// The machine description the reports carry: processor name, one MAC
// address, the OS text, the memory text and the client id. Gathered once per
// process on first use and never refreshed; nothing here is logged or stored.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/machine_info.h"

class CMachineInfo {
public:
    // The process-wide record; the first call builds it in the calling thread
    // (a second thread arriving meanwhile waits for it).
    static const CMachineInfo& GetInstance();

    // True on 64-bit Windows (this 32-bit process under WOW64). Builds the
    // record first if needed; the flag itself is asked anew on every call.
    static bool Is64BitWindows();

    // Lowercase hexadecimal SHA-1 of the UTF-8 bytes of text: 40 digits, or
    // "" when hashing fails.
    static std::wstring Sha1Hex(const std::wstring& text);

    // Where the facts come from; the system by default, fakes in tests.
    struct Sources {
        std::function<std::wstring()> processorName;
        std::function<bool(std::vector<os::machine::NetworkAdapter>&)> networkAdapters;
        std::function<bool(int&, int&, int&)> osVersionNumbers;
        std::function<bool()> canCompareOsVersion;
        std::function<bool(int, int, int)> osVersionAtLeast;
        std::function<void(uint64_t&, uint64_t&)> memoryTotals;
        std::function<bool(std::wstring&, std::wstring&, std::wstring&)> hardwareSerials;
        std::function<std::wstring(const std::wstring&)> sha1Hex;

        static Sources System();
    };

    // Builds a record from the given sources, in the fixed order: processor,
    // MAC, OS text, memory text, client id, then the OS text completed with
    // the processor name and the memory text.
    static CMachineInfo Build(const Sources& sources);

    std::wstring cpu_name;
    std::wstring mac_address;
    std::wstring os_version;
    std::wstring memory_info;
    std::wstring client_uid;
};

// The texts of the record, one rule each.
namespace machine_text {

// Placeholder of a text that could not be read (spelled as the channel's
// servers expect it).
inline constexpr wchar_t Unknown[] = L"unkown";

// "%02X-%02X-%02X-%02X-%02X-%02X".
std::wstring FormatMacAddress(const std::array<uint8_t, 6>& address);
// The first adapter whose gateway text does not start with '0' (an empty
// gateway text counts as not starting with '0'), else "unkown".
std::wstring SelectMacAddress(const std::vector<os::machine::NetworkAdapter>& adapters);
// "Version major:%d minor:%d build:%d".
std::wstring FormatOsVersion(int major, int minor, int build);
// The name of the first version class the OS reaches ("Windows10OrGreater",
// ... "VistaOrGreater"), or "ElderThanVista".
std::wstring OsVersionClassName(const std::function<bool(int, int, int)>& atLeast);
// "physical memory:%ld MB virtual memory:%ld MB", both in whole MiB.
std::wstring FormatMemoryInfo(uint64_t physicalBytes, uint64_t virtualBytes);
// Lowercase hexadecimal, two digits per byte.
std::wstring HexDigest(const std::array<uint8_t, 20>& digest);

}  // namespace machine_text
