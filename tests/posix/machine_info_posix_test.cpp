/*
 * Checks parsers that turn text into machine information: processor name from cpuinfo text,
 * default routes from a route table, a hardware address, a kernel release string, and the machine
 * id turned into a digest. Each test passes literal text and compares the returned values, so
 * nothing depends on the machine that runs it.
 */
#include <gtest/gtest.h>

#include "os/posix/machine_info_posix.h"

namespace {

using namespace os::machine::posix;

// The first "model name" line wins, and the capitalised "Processor" line is used when there is
// none. A lowercase "processor" line and a bare "model" line never give a name, so those inputs
// give "".
TEST(MachineInfoPosix, ProcessorNameFromCpuinfo) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz\n"
         "processor\t: 1\nmodel name\t: other\n",
         "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz"},
        // Blanks inside the value are kept as the kernel wrote them.
        {"model name\t:   AMD EPYC  \n", "  AMD EPYC  "},
        {"Processor\t: ARMv7 Processor rev 4 (v7l)\nprocessor\t: 0\n", "ARMv7 Processor rev 4 (v7l)"},
        {"processor\t: 0\nmodel\t\t: 158\n", ""},
        {"", ""},
    };
    // The AMD case keeps two of its three leading blanks, so only one blank after the colon is
    // taken as separator.
    for (const Case& c : cases) EXPECT_EQ(CpuNameFromCpuinfo(c.text), c.name) << c.text;
}

// Only rows whose destination and mask are both zero and whose flags carry the up bit are kept. So
// the eth0 subnet row, down0 (flags 0002) and the short last line are dropped, and wg0 stays even
// with a zero gateway. The rest are ordered by metric: 100, 600, 700.
TEST(MachineInfoPosix, DefaultRoutesBestFirst) {
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "down0\t00000000\t01010A0A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
        "wg0\t00000000\t00000000\t0001\t0\t0\t700\t00000000\t0\t0\t0\n"
        "broken line\n";
    auto routes = DefaultRoutesFromRouteTable(table);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].interfaceName, "eth0");
    EXPECT_EQ(routes[0].gateway, "192.0.2.1");
    EXPECT_EQ(routes[1].interfaceName, "wlan0");
    EXPECT_EQ(routes[1].gateway, "192.168.1.1");
    EXPECT_EQ(routes[2].interfaceName, "wg0");
    EXPECT_EQ(routes[2].gateway, "0.0.0.0");
    // A header with no rows gives an empty list, not an error.
    EXPECT_TRUE(DefaultRoutesFromRouteTable("Iface\tDestination\n").empty());
}

TEST(MachineInfoPosix, HardwareAddress) {
    std::array<uint8_t, 6> bytes{};
    // Mixed-case hex digits and a trailing newline are accepted.
    ASSERT_TRUE(ParseHardwareAddress("02:fc:00:0a:Be:ff\n", bytes));
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0x02, 0xfc, 0x00, 0x0a, 0xbe, 0xff}));
    // Rejected: empty text, five or eight groups, '-' as separator, and a non-hex digit.
    for (const char* bad : {"", "00:00:00:00:00", "00:11:22:33:44:55:66:77", "00-11-22-33-44-55", "0g:11:22:33:44:55"}) {
        EXPECT_FALSE(ParseHardwareAddress(bad, bytes)) << bad;
    }
}

TEST(MachineInfoPosix, KernelRelease) {
    struct Case {
        const char* release;
        bool ok;
        int major, minor, build;
    } cases[] = {
        {"6.1.0-18-amd64", true, 6, 1, 0},   {"6.18.44-fc-v1607", true, 6, 18, 44},
        {"5.15", true, 5, 15, 0},           {"4", true, 4, 0, 0},
        {"3.10.0-1160.el7.x86_64", true, 3, 10, 0}, {"", false, 0, 0, 0},
        {"v6.1", false, 0, 0, 0},
    };
    // Missing parts come back as 0, and text after the leading numbers is ignored:
    // "6.1.0-18-amd64" gives build 0, not 18. A release that does not start with a digit fails.
    for (const Case& c : cases) {
        int a = -1, b = -1, d = -1;
        EXPECT_EQ(ParseKernelRelease(c.release, a, b, d), c.ok) << c.release;
        if (c.ok) {
            EXPECT_EQ(a, c.major) << c.release;
            EXPECT_EQ(b, c.minor) << c.release;
            EXPECT_EQ(d, c.build) << c.release;
        }
    }
}

TEST(MachineInfoPosix, MachineIdGoesOutOnlyAsAKeyedDigest) {
    // HMAC-SHA-256 keyed with the id over the launcher's application key.
    EXPECT_EQ(AppSpecificMachineId("0123456789abcdef0123456789abcdef"), "95880a59cad638a2ec9f700088466683");
    // Ids that differ only in their last character must give different digests.
    EXPECT_NE(AppSpecificMachineId("0123456789abcdef0123456789abcdee"), "95880a59cad638a2ec9f700088466683");
}

}  // namespace
