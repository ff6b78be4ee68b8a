// Machine facts on Linux: /proc/cpuinfo, the default route's adapter, the
// kernel release, sysinfo, the DMI serials and the machine id, GLib's SHA-1
// and WebKitGTK's user agent.
#include "os/machine_info.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "os/desktop_hooks.h"
#include "os/posix/machine_info_posix.h"
#include "os/text.h"

namespace os {
namespace machine {
namespace posix {

namespace {

// ok tells a missing or unreadable file from an empty one. Reading through rdbuf goes to end of
// stream, so files whose reported size is 0, as under /proc, are still read whole.
std::string ReadWholeFile(const char* path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Strips only trailing newlines, carriage returns, blanks and tabs; leading space stays.
std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// The value of a "key<tabs/blanks>: value" line whose key matches exactly.
bool CpuinfoValue(const std::string& line, const char* key, std::string& value) {
    // Splits at the first colon, so a value that itself holds colons stays whole.
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) return false;
    size_t start = colon + 1;
    if (start < line.size() && line[start] == ' ') ++start;  // the one blank the kernel writes after ':'
    value = line.substr(start);
    return true;
}

}  // namespace

// Searches the whole text for "model name" before trying "Processor", so a text with both gives
// the model name; within a key the first matching line wins. Empty when neither key appears.
std::string CpuNameFromCpuinfo(const std::string& cpuinfo) {
    for (const char* key : {"model name", "Processor"}) {
        std::istringstream lines(cpuinfo);
        std::string line, value;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (CpuinfoValue(line, key, value)) return value;
        }
    }
    return {};
}

std::vector<DefaultRoute> DefaultRoutesFromRouteTable(const std::string& table) {
    std::vector<DefaultRoute> routes;
    std::istringstream lines(table);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        // Only the first line is skipped as the header; every later line must have eight fields or
        // is ignored.
        if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        char* end = nullptr;
        unsigned long dest = std::strtoul(destination.c_str(), &end, 16);
        // A field that is not hexadecimal through to its end, such as "0000000G", rejects the
        // line.
        if (*end) continue;
        unsigned long msk = std::strtoul(mask.c_str(), &end, 16);
        if (*end) continue;
        unsigned long flagBits = std::strtoul(flags.c_str(), &end, 16);
        if (*end) continue;
        unsigned long gw = std::strtoul(gateway.c_str(), &end, 16);
        if (*end) continue;
        // A default route has destination 0 and mask 0; flag bit 0x1 marks it as up.
        if (dest != 0 || msk != 0 || !(flagBits & 0x1)) continue;  // RTF_UP default routes only
        // The kernel prints the address as the 32-bit word in host order, so
        // its bytes in memory are the address in network order.
        in_addr addr{};
        uint32_t word = static_cast<uint32_t>(gw);
        std::memcpy(&addr, &word, sizeof word);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &addr, text, sizeof text)) continue;
        DefaultRoute route;
        route.interfaceName = iface;
        route.gateway = text;
        // A metric that does not parse counts as 0.
        route.metric = std::strtol(metric.c_str(), nullptr, 10);
        routes.push_back(route);
    }
    // Lowest metric first; the stable sort keeps table order among equal metrics.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });
    return routes;
}

bool ParseHardwareAddress(const std::string& text, std::array<uint8_t, 6>& bytes) {
    std::string t = TrimRight(text);
    // Exactly "xx:xx:xx:xx:xx:xx" after trimming: 6 pairs of hex digits and 5 colons make 17
    // characters.
    if (t.size() != 17) return false;
    for (size_t i = 0; i < 6; ++i) {
        const char* p = t.c_str() + i * 3;
        if (!std::isxdigit(static_cast<unsigned char>(p[0])) || !std::isxdigit(static_cast<unsigned char>(p[1])))
            return false;
        if (i < 5 && p[2] != ':') return false;
        char pair[3] = {p[0], p[1], 0};
        bytes[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

// Reads up to three dot-separated numbers and stops at the first other character:
// "6.5.0-14-generic" gives 6, 5, 0 and "5.15" gives 5, 15, 0, with missing parts left 0. Only a
// release that does not start with a digit fails. Once a number reaches 100000000, its remaining
// digits end the parse with the value so far.
bool ParseKernelRelease(const std::string& release, int& major, int& minor, int& build) {
    int parts[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        size_t start = pos;
        long value = 0;
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos])) && value < 100000000) {
            value = value * 10 + (release[pos] - '0');
            ++pos;
        }
        if (pos == start) {
            if (i == 0) return false;
            break;
        }
        parts[i] = static_cast<int>(value);
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    major = parts[0];
    minor = parts[1];
    build = parts[2];
    return true;
}

std::string AppSpecificMachineId(const std::string& machineId) {
    static const char kApplicationKey[] = "vmox launcher client id";
    // HMAC-SHA256 of the machine id under a constant key, so the id itself is never given out but
    // stays the same on every run on one installation.
    gchar* mac = g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(machineId.data()),
                                         machineId.size(), reinterpret_cast<const guchar*>(kApplicationKey),
                                         sizeof kApplicationKey - 1);
    if (!mac) return {};
    std::string hex(mac);
    g_free(mac);
    // GLib returns 64 hex characters; the first 32 (128 bits) are kept.
    return hex.substr(0, 32);
}

}  // namespace posix

std::wstring ProcessorName() {
    bool ok = false;
    // Empty when the file cannot be read or has no known key.
    std::string cpuinfo = posix::ReadWholeFile("/proc/cpuinfo", ok);
    return ok ? FromUtf8(posix::CpuNameFromCpuinfo(cpuinfo)) : std::wstring();
}

bool NetworkAdapters(std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    bool ok = false;
    std::string table = posix::ReadWholeFile("/proc/net/route", ok);
    if (!ok) return false;
    // Adapters follow the route order, best metric first; an interface with two default routes
    // appears twice.
    for (const posix::DefaultRoute& route : posix::DefaultRoutesFromRouteTable(table)) {
        // The name comes from the kernel's table; still, it must stay one path part.
        if (route.interfaceName.find('/') != std::string::npos || route.interfaceName == "." ||
            route.interfaceName == "..")
            continue;
        std::string file = "/sys/class/net/" + route.interfaceName + "/address";
        bool read = false;
        std::string text = posix::ReadWholeFile(file.c_str(), read);
        NetworkAdapter adapter;
        // An interface without a readable address or of another format is left out; the call still
        // returns true, even with an empty list.
        if (!read || !posix::ParseHardwareAddress(text, adapter.address)) continue;
        adapter.gateway = FromUtf8(route.gateway);
        adapters.push_back(adapter);
    }
    return true;
}

bool OsVersionNumbers(int& major, int& minor, int& build) {
    utsname names{};
    if (uname(&names) != 0) return false;
    // This is the kernel's release, not the distribution's version.
    return posix::ParseKernelRelease(names.release, major, minor, build);
}

bool CanCompareOsVersion() { return false; }
// Always false, since CanCompareOsVersion says no comparison is possible here.
bool OsVersionAtLeast(int, int, int) { return false; }

void MemoryTotals(uint64_t& physicalBytes, uint64_t& virtualBytes) {
    physicalBytes = 0;
    virtualBytes = 0;
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return;
    // sysinfo counts in units of mem_unit bytes; a unit of 0 is taken as 1 so the totals are not
    // wiped.
    uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    physicalBytes = static_cast<uint64_t>(info.totalram) * unit;
    virtualBytes = static_cast<uint64_t>(info.totalswap) * unit;
}

bool HardwareSerials(std::wstring& board, std::wstring& bios, std::wstring& osSerial) {
    // The DMI serials are readable by root only on most systems and absent in
    // containers; they count as empty then, like a WMI object without a
    // serial. The installation's machine id is the one source that must be
    // there, as the OS serial.
    auto dmi = [](const char* path) {
        bool ok = false;
        return FromUtf8(posix::TrimRight(posix::ReadWholeFile(path, ok)));
    };
    board = dmi("/sys/class/dmi/id/board_serial");
    bios = dmi("/sys/class/dmi/id/product_serial");
    bool ok = false;
    std::string id = posix::ReadWholeFile("/etc/machine-id", ok);
    // The D-Bus copy of the id is read only when /etc/machine-id cannot be.
    if (!ok) id = posix::ReadWholeFile("/var/lib/dbus/machine-id", ok);
    id = posix::TrimRight(id);
    // board and bios are already set when this fails; only osSerial stays untouched.
    if (!ok || id.empty()) return false;
    std::string serial = posix::AppSpecificMachineId(id);
    if (serial.empty()) return false;
    osSerial = FromUtf8(serial);
    return true;
}

bool Sha1Digest(const std::string& bytes, std::array<uint8_t, 20>& digest) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA1);
    if (!checksum) return false;
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    gsize length = digest.size();
    // length goes in as the room in digest and comes back as the bytes written, so any other size
    // reports failure.
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return length == digest.size();
}

bool IsWow64Process() { return false; }

bool SystemProxy(std::wstring& proxy, std::wstring& bypass) {
    proxy.clear();
    // Both texts are emptied even though false tells the caller there is no system setting.
    bypass.clear();
    return false;
}

std::wstring BrowserUserAgent() {
    // The embedded browser's agent comes from the desktop side (WebKitGTK),
    // when the program has one.
    const DesktopHooks& hooks = GetDesktopHooks();
    // Without a desktop side that supplies the agent, the result is empty.
    return hooks.browserUserAgent ? hooks.browserUserAgent() : std::wstring();
}

// Whether the agent is asked for after the window's first frame is up to the desktop side's hooks.
bool BrowserUserAgentFromWindow() { return GetDesktopHooks().userAgentFromWindow; }

}  // namespace machine
}  // namespace os
