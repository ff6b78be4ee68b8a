// The Windows sources of the machine description, as Wine (or Windows)
// provides them.
#include <gtest/gtest.h>

#include <regex>

#include "os/machine_info.h"
#include "os/text.h"
#include "telemetry/machine_info.h"

namespace {

TEST(MachineInfoWin32, VersionNumbersAndTheVersionCheckAgree) {
    int major = 0, minor = 0, build = 0;
    ASSERT_TRUE(os::machine::OsVersionNumbers(major, minor, build));
    EXPECT_GE(major, 5);
    EXPECT_GT(build, 0);
    ASSERT_TRUE(os::machine::CanCompareOsVersion());
    EXPECT_TRUE(os::machine::OsVersionAtLeast(major, minor, 0));
    EXPECT_FALSE(os::machine::OsVersionAtLeast(major + 1, 0, 0));
    // The fallback names the class the running system belongs to.
    std::wstring name = machine_text::OsVersionClassName(os::machine::OsVersionAtLeast);
    EXPECT_NE(name, L"ElderThanVista");
}

TEST(MachineInfoWin32, RegistryWmiAndMemory) {
    EXPECT_FALSE(os::machine::ProcessorName().empty());

    // WMI answers: the id is a digest, not a placeholder.
    std::string uid = os::ToUtf8(CMachineInfo::GetInstance().client_uid);
    EXPECT_TRUE(std::regex_match(uid, std::regex("[0-9a-f]{40}"))) << uid;
    // Windows refuses a second COM security set-up in one process; where a
    // second query is allowed (Wine), the record hashes exactly its serials.
    std::wstring board, bios, osSerial;
    if (os::machine::HardwareSerials(board, bios, osSerial)) {
        EXPECT_EQ(CMachineInfo::GetInstance().client_uid, CMachineInfo::Sha1Hex(board + bios + osSerial));
    }

    uint64_t physical = 0, virtualTotal = 0;
    os::machine::MemoryTotals(physical, virtualTotal);
    EXPECT_GT(physical >> 20, 0u);
    EXPECT_GT(virtualTotal >> 20, 0u);
}

TEST(MachineInfoWin32, UserAgentOfTheSystemBrowser) {
    std::string agent = os::ToUtf8(os::machine::BrowserUserAgent());
    EXPECT_EQ(agent.rfind("Mozilla/", 0), 0u) << agent;
}

}  // namespace
