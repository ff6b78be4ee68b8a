/*
 * Tests the telemetry machine record. Sha1Hex and the machine_text formatters are checked on fixed
 * inputs. CMachineInfo::Build is fed a Sources set of callables with known answers, so every field
 * and every placeholder for a failing source can be checked exactly. The live singleton from
 * GetInstance is then checked only for the forms of its texts and for giving one object to every
 * thread.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "os/text.h"
#include "telemetry/machine_info.h"

namespace {

using os::machine::NetworkAdapter;

// --- SHA-1 -----------------------------------------------------------------

struct Sha1Case {
    const char* name;
    std::wstring text;
    const wchar_t* hex;
};

class Sha1HexTest : public ::testing::TestWithParam<Sha1Case> {};

TEST_P(Sha1HexTest, MatchesTheStandardDigest) {
    EXPECT_EQ(CMachineInfo::Sha1Hex(GetParam().text), GetParam().hex);
}

// FIPS 180-4 example vectors, plus non-ASCII text (hashed as UTF-8).
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha1HexTest,
    ::testing::Values(Sha1Case{"empty", L"", L"da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                      Sha1Case{"abc", L"abc", L"a9993e364706816aba3e25717850c26c9cd0d89d"},
                      Sha1Case{"twoBlocks", L"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                               L"84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
                      Sha1Case{"millionA", std::wstring(1000000, L'a'), L"34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
                      Sha1Case{"utf8", L"\u6e38\u620f\u5ba2\u6237\u7aef", L"e51478c48972dfff559aa33d5da91208ea70e26d"}),
    [](const ::testing::TestParamInfo<Sha1Case>& info) { return std::string(info.param.name); });

// --- The texts -------------------------------------------------------------

TEST(MachineText, MacAddressIsUppercaseHexWithDashes) {
    // Each byte becomes two upper-case hex digits joined by dashes, whatever the case of the input
    // literals.
    EXPECT_EQ(machine_text::FormatMacAddress({0x00, 0x1a, 0x2B, 0xc3, 0xff, 0x09}), L"00-1A-2B-C3-FF-09");
}

// Adapters differ only in the address's last byte, so the chosen address shows which adapter was
// picked.
NetworkAdapter Adapter(const wchar_t* gateway, uint8_t last) {
    NetworkAdapter a;
    a.gateway = gateway;
    a.address = {0x02, 0x00, 0x00, 0x00, 0x00, last};
    return a;
}

// SelectMacAddress takes the first adapter whose gateway text does not start with '0', and gives
// "unkown" when none qualifies.
TEST(MachineText, MacAddressComesFromTheFirstAdapterWithAGateway) {
    struct Case {
        const char* name;
        std::vector<NetworkAdapter> adapters;
        const wchar_t* expected;
    } cases[] = {
        {"none", {}, L"unkown"},
        {"allZero", {Adapter(L"0.0.0.0", 1), Adapter(L"0.0.0.0", 2)}, L"unkown"},
        {"firstWithGateway", {Adapter(L"0.0.0.0", 1), Adapter(L"192.168.1.1", 2), Adapter(L"10.0.0.1", 3)},
         L"02-00-00-00-00-02"},
        // An empty gateway text does not start with '0'.
        {"emptyGateway", {Adapter(L"0.0.0.0", 1), Adapter(L"", 4)}, L"02-00-00-00-00-04"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machine_text::SelectMacAddress(c.adapters), c.expected) << c.name;
    }
}

TEST(MachineText, OsVersionText) {
    EXPECT_EQ(machine_text::FormatOsVersion(10, 0, 19045), L"Version major:10 minor:0 build:19045");
}

// OsVersionClassName asks the predicate class by class and keeps the first that holds, so 6.1 SP1
// gets Windows7SP1OrGreater and 6.1 SP0 falls through to Windows7OrGreater. When none holds, it
// gives ElderThanVista.
TEST(MachineText, VersionClassIsTheFirstConditionThatHolds) {
    struct Case {
        int major, minor, servicePack;  // the OS under test
        const wchar_t* expected;
    } cases[] = {
        {10, 0, 0, L"Windows10OrGreater"},  {6, 3, 0, L"Windows8Point1OrGreater"},
        {6, 2, 0, L"Windows8OrGreater"},    {6, 1, 1, L"Windows7SP1OrGreater"},
        {6, 1, 0, L"Windows7OrGreater"},    {6, 0, 2, L"VistaSP2OrGreater"},
        {6, 0, 1, L"VistaSP1OrGreater"},    {6, 0, 0, L"VistaOrGreater"},
        {5, 1, 3, L"ElderThanVista"},
    };
    for (const Case& c : cases) {
        // Each field compared on its own with greater-or-equal, as the
        // system's version check does.
        auto atLeast = [&](int major, int minor, int sp) {
            return c.major >= major && c.minor >= minor && c.servicePack >= sp;
        };
        EXPECT_EQ(machine_text::OsVersionClassName(atLeast), c.expected) << c.major << "." << c.minor;
    }
}

TEST(MachineText, MemoryTextInWholeMiB) {
    // Bytes are cut down to whole MiB. 8 GiB plus 1048575 bytes, one byte short of a MiB, still
    // gives 8192, and 64 TiB gives 67108864 without overflow.
    EXPECT_EQ(machine_text::FormatMemoryInfo(0, 0), L"physical memory:0 MB virtual memory:0 MB");
    EXPECT_EQ(machine_text::FormatMemoryInfo((8ull << 30) + 1048575, 2ull << 30),
              L"physical memory:8192 MB virtual memory:2048 MB");
    EXPECT_EQ(machine_text::FormatMemoryInfo(64ull << 40, 0), L"physical memory:67108864 MB virtual memory:0 MB");
}

// --- Building the record ---------------------------------------------------

CMachineInfo::Sources FakeSources() {
    // Each source is a callable with a fixed answer, so a test can swap out any single one.
    CMachineInfo::Sources s;
    s.processorName = [] { return std::wstring(L" Fake CPU @ 3.00GHz"); };
    s.networkAdapters = [](std::vector<NetworkAdapter>& out) {
        out = {Adapter(L"0.0.0.0", 1), Adapter(L"192.0.2.1", 2)};
        return true;
    };
    s.osVersionNumbers = [](int& a, int& b, int& c) {
        a = 6;
        b = 1;
        c = 7601;
        return true;
    };
    s.canCompareOsVersion = [] { return true; };
    // Says yes for anything up to 6.1 SP1, so the class text is Windows7SP1OrGreater whenever it
    // is used.
    s.osVersionAtLeast = [](int major, int minor, int sp) { return major <= 6 && minor <= 1 && sp <= 1; };
    s.memoryTotals = [](uint64_t& p, uint64_t& v) {
        p = 4ull << 30;
        v = 2ull << 30;
    };
    s.hardwareSerials = [](std::wstring& b, std::wstring& bios, std::wstring& o) {
        b = L"BOARD1";
        bios = L"BIOS2";
        o = L"OS3";
        return true;
    };
    // The real digest is used, so client_uid is the SHA-1 of the serials joined together.
    s.sha1Hex = &CMachineInfo::Sha1Hex;
    return s;
}

TEST(MachineRecord, BuildsEveryFieldInItsForm) {
    CMachineInfo info = CMachineInfo::Build(FakeSources());
    EXPECT_EQ(info.cpu_name, L" Fake CPU @ 3.00GHz");
    EXPECT_EQ(info.mac_address, L"02-00-00-00-00-02");
    EXPECT_EQ(info.memory_info, L"physical memory:4096 MB virtual memory:2048 MB");
    // The version numbers succeed, so their text is used ahead of the class name. Processor name
    // and memory text follow with no separator, and the only blank comes from the processor name
    // itself.
    EXPECT_EQ(info.os_version,
              L"Version major:6 minor:1 build:7601 Fake CPU @ 3.00GHzphysical memory:4096 MB virtual memory:2048 MB");
    // Digest of "BOARD1BIOS2OS3", as the split serials in the next test confirm.
    EXPECT_EQ(info.client_uid, L"19d30bbdbfba933581d997151fff72ee5e4b587c");
}

// A false return counts as a failure even when the output was filled: the MAC becomes "unkown".
// Failing version numbers fall back to the class name, and failing serials give "unkown".
TEST(MachineRecord, PlaceholdersWhenSourcesFail) {
    CMachineInfo::Sources s = FakeSources();
    s.processorName = [] { return std::wstring(); };
    s.networkAdapters = [](std::vector<NetworkAdapter>& out) {
        out = {Adapter(L"192.0.2.1", 2)};  // filled, but the query failed
        return false;
    };
    s.osVersionNumbers = [](int&, int&, int&) { return false; };
    s.hardwareSerials = [](std::wstring&, std::wstring&, std::wstring&) { return false; };
    CMachineInfo info = CMachineInfo::Build(s);
    EXPECT_EQ(info.mac_address, L"unkown");
    // No processor name: the OS text runs straight into the memory text.
    EXPECT_EQ(info.os_version, L"Windows7SP1OrGreaterphysical memory:4096 MB virtual memory:2048 MB");
    EXPECT_EQ(info.client_uid, L"unkown");

    // With no version comparison either, the OS part itself becomes "unkown".
    s.canCompareOsVersion = [] { return false; };
    EXPECT_EQ(CMachineInfo::Build(s).os_version, L"unkownphysical memory:4096 MB virtual memory:2048 MB");

    // Serials succeed here but the hash gives empty text, and client_uid takes it as it is, with
    // no placeholder.
    s.sha1Hex = [](const std::wstring&) { return std::wstring(); };
    s.hardwareSerials = FakeSources().hardwareSerials;
    EXPECT_EQ(CMachineInfo::Build(s).client_uid, L"");
}

TEST(MachineRecord, ClientIdHashesTheSerialsWithoutSeparators) {
    CMachineInfo::Sources s = FakeSources();
    s.hardwareSerials = [](std::wstring& b, std::wstring& bios, std::wstring& o) {
        b = bios = o = L"";
        return true;
    };
    // Empty serials hash the empty text, giving the same digest as the empty SHA-1 vector.
    EXPECT_EQ(CMachineInfo::Build(s).client_uid, L"da39a3ee5e6b4b0d3255bfef95601890afd80709");

    s.hardwareSerials = [](std::wstring& b, std::wstring& bios, std::wstring& o) {
        b = L"BOA";
        bios = L"RD1BIOS2";
        o = L"OS3";
        return true;
    };
    // A different split of the same joined text gives the same id, which shows the serials are
    // joined with no separator.
    EXPECT_EQ(CMachineInfo::Build(s).client_uid, L"19d30bbdbfba933581d997151fff72ee5e4b587c");
}

// --- The record of this machine ---------------------------------------------

TEST(MachineRecord, ThisMachinesTextsHaveTheirForms) {
    // The live record's values depend on the machine, so only their forms are checked.
    const CMachineInfo& info = CMachineInfo::GetInstance();
    std::string mac = os::ToUtf8(info.mac_address);
    std::string uid = os::ToUtf8(info.client_uid);
    std::string memory = os::ToUtf8(info.memory_info);
    std::string osText = os::ToUtf8(info.os_version);

    EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}|unkown"))) << mac;
    // An empty client_uid is allowed, matching the case where the hash gives empty text.
    EXPECT_TRUE(std::regex_match(uid, std::regex("[0-9a-f]{40}|unkown|"))) << uid;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(memory, m, std::regex("physical memory:(\\d+) MB virtual memory:(\\d+) MB")))
        << memory;
    EXPECT_GT(std::stoll(m[1]), 0);

    // The OS text, then the processor name, then the memory text.
    std::string tail = os::ToUtf8(info.cpu_name + info.memory_info);
    // os_version must end with processor name plus memory text. The rest is the version-number
    // text, a class name, "unkown" or empty.
    ASSERT_GE(osText.size(), tail.size());
    EXPECT_EQ(osText.substr(osText.size() - tail.size()), tail);
    std::string head = osText.substr(0, osText.size() - tail.size());
    EXPECT_TRUE(std::regex_match(head, std::regex("Version major:\\d+ minor:\\d+ build:\\d+|unkown|ElderThanVista|"
                                                  "Windows10OrGreater|Windows8Point1OrGreater|Windows8OrGreater|"
                                                  "Windows7SP1OrGreater|Windows7OrGreater|VistaSP2OrGreater|"
                                                  "VistaSP1OrGreater|VistaOrGreater")))
        << head;
}

TEST(MachineRecord, OneRecordForAllThreads) {
    std::vector<const CMachineInfo*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, and join makes every slot visible before the
        // check.
        threads.emplace_back([&seen, i] { seen[i] = &CMachineInfo::GetInstance(); });
    }
    for (auto& t : threads) t.join();
    std::set<const CMachineInfo*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(*distinct.begin(), &CMachineInfo::GetInstance());
    // A 64-bit Windows keeps a folder for its 32-bit programs; Linux is no
    // Windows at all.
#ifdef _WIN32
    const bool is64 = std::filesystem::is_directory(L"C:\\Windows\\SysWOW64");
#else
    const bool is64 = false;
#endif
    // Is64BitWindows must match whether the SysWOW64 folder exists, and must be false off Windows.
    EXPECT_EQ(CMachineInfo::Is64BitWindows(), is64);
}

}  // namespace
