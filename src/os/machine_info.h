// The raw facts about the machine that the machine description is made of,
// and the system browser's user agent. Each call reads the system afresh;
// the telemetry record (telemetry/machine_info.h) keeps the results.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace os {
namespace machine {

// The processor's marketing name as the system stores it (blanks kept), or ""
// when it cannot be read.
std::wstring ProcessorName();

// One network adapter: the text of its first gateway address ("0.0.0.0" or ""
// when it has none) and its six hardware address bytes.
struct NetworkAdapter {
    std::wstring gateway;
    std::array<uint8_t, 6> address{};
};

// The adapters in the system's order. False when the list cannot be had
// (including a list too large for the query's buffer on Windows). On Linux
// the list holds the adapters that carry a default route, best route first.
bool NetworkAdapters(std::vector<NetworkAdapter>& adapters);

// Major, minor and build number of the running OS. False when unavailable.
bool OsVersionNumbers(int& major, int& minor, int& build);

// Whether OsVersionAtLeast can answer at all (Windows: yes; Linux: no).
bool CanCompareOsVersion();
// True when the running OS is at least major.minor with at least the given
// service pack (each compared greater-or-equal).
bool OsVersionAtLeast(int major, int minor, int servicePackMajor);

// Total physical memory and the second figure of the memory text, in bytes:
// on Windows the total virtual address space of the process (as
// GlobalMemoryStatus reports it), on Linux the total swap space.
void MemoryTotals(uint64_t& physicalBytes, uint64_t& virtualBytes);

// The serial numbers of the board, the BIOS (system) and the OS installation
// (on Linux a keyed digest of the machine id, which must not leave the
// machine as it is).
// A source without a value gives "". False when the serial store itself could
// not be queried; the serials are then meaningless.
bool HardwareSerials(std::wstring& board, std::wstring& bios, std::wstring& osSerial);

// SHA-1 (FIPS 180-4) of the bytes, from the platform's library. False on failure.
bool Sha1Digest(const std::string& bytes, std::array<uint8_t, 20>& digest);

// True when this 32-bit process runs under WOW64 (64-bit Windows). Always
// false on Linux.
bool IsWow64Process();

// The system browser's user agent: ObtainUserAgentString on Windows,
// WebKitGTK's default on Linux (asked on the main thread only, with a display;
// GTK is set up if it is not yet). "" when it cannot be had.
std::wstring BrowserUserAgent();

// True when the launcher's window starts the browser engine only after its
// first frame and the agent is to be asked for then (Linux, with the GTK
// window), not at start-up.
bool BrowserUserAgentFromWindow();

// The system's configured HTTP proxy: the proxy text ("host:port" or
// "http=host:port;https=host:port") and the bypass list ("*.corp;<local>").
// False when the system keeps no such setting (Linux: libcurl reads the proxy
// environment variables by itself); both texts are "" when no proxy is set.
bool SystemProxy(std::wstring& proxy, std::wstring& bypass);

}  // namespace machine
}  // namespace os
