// Parsers behind the Linux machine facts, apart from the files they read so
// that they can be tried on sample text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace os {
namespace machine {
namespace posix {

// The value of the first "model name" line of /proc/cpuinfo (else of the
// first "Processor" line, as older ARM kernels write it), or "".
std::string CpuNameFromCpuinfo(const std::string& cpuinfo);

struct DefaultRoute {
    std::string interfaceName;
    std::string gateway;  // dotted quad
    long metric = 0;
};

// The usable default routes of /proc/net/route (destination and mask 0, flag
// RTF_UP), lowest metric first; routes of equal metric keep the file's order.
std::vector<DefaultRoute> DefaultRoutesFromRouteTable(const std::string& table);

// "aa:bb:cc:dd:ee:ff" (as /sys/class/net/*/address holds it) into six bytes.
// False for anything else (no address, longer link-layer addresses).
bool ParseHardwareAddress(const std::string& text, std::array<uint8_t, 6>& bytes);

// "6.1.0-18-amd64" -> 6, 1, 0: the leading numbers of a kernel release; a
// missing part reads 0. False when not even the major number is there.
bool ParseKernelRelease(const std::string& release, int& major, int& minor, int& build);

// The OS serial made of the installation's machine id. The id itself must
// not leave the machine, so what goes into the client id is a keyed digest of
// it for this application alone: 32 lowercase hex digits of
// HMAC-SHA-256(key = machine id, text = the launcher's fixed application key).
std::string AppSpecificMachineId(const std::string& machineId);

}  // namespace posix
}  // namespace machine
}  // namespace os
