// The browser emulation values in the real registry: the browser's version
// values are seeded with the system's own "reg" tool, and what the launcher
// wrote is read back the same way. The keys this touches are exported first
// and imported back afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/logger.h"
#include "os/paths.h"
#include "os/text.h"
#include "support/test_env.h"
#include "telemetry/machine_info.h"
#include "web/browser_emulation.h"

namespace {

namespace fs = std::filesystem;

// name -> (type, data) from the "    Name    REG_xx    data" lines of "reg query".
std::map<std::string, std::pair<std::string, std::string>> RegQuery(const std::string& key) {
    std::map<std::string, std::pair<std::string, std::string>> values;
    std::istringstream lines(testenv::CommandOutput("reg query \"" + key + "\""));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t type = line.find("    REG_");
        if (line.compare(0, 4, "    ") != 0 || type == std::string::npos) continue;
        size_t typeEnd = line.find("    ", type + 4);
        std::string data = typeEnd == std::string::npos ? std::string() : line.substr(typeEnd + 4);
        values[line.substr(4, type - 4)] = {line.substr(type + 4, typeEnd - type - 4), data};
    }
    return values;
}

std::string Hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

size_t CountLines(const std::string& text, const std::string& a, const std::string& b) {
    size_t n = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    return n;
}

std::string LogText() { return testenv::ReadFile(Logger::Instance().Path()); }

class BrowserEmulationWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string view = CMachineInfo::Is64BitWindows() ? "Software\\Wow6432Node" : "Software";
        browserKey_ = "HKLM\\" + view + "\\Microsoft\\Internet Explorer";
        const std::string emulation =
            "\\" + view + "\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
        machineValues_ = "HKLM" + emulation;
        userValues_ = "HKCU" + emulation;
        appValue_ = os::ToAnsi(os::ApplicationName()) + ".exe";
        // Everything below the browser's key (the machine's values included)
        // and the user's values, as they were.
        saved_ = {{browserKey_, backup_.path() / "browser.reg", false},
                  {userValues_, backup_.path() / "user.reg", false}};
        for (Saved& s : saved_) {
            testenv::CommandOutput("reg export \"" + s.key + "\" \"" + s.file.string() + "\" /y");
            s.existed = fs::exists(s.file);
        }
        ASSERT_TRUE(saved_[0].existed) << "the browser key could not be exported";
    }

    void TearDown() override {
        for (const Saved& s : saved_) {
            testenv::CommandOutput("reg delete \"" + s.key + "\" /f");
            if (s.existed) testenv::CommandOutput("reg import \"" + s.file.string() + "\"");
        }
    }

    // Leaves exactly the given version values in the browser's key.
    void SeedVersions(const std::map<std::string, std::string>& versions) {
        for (const char* name : {"svcVersion", "svcUpdateVersion", "Version", "W2kVersion"})
            testenv::CommandOutput("reg delete \"" + browserKey_ + "\" /v " + name + " /f");
        for (const auto& [name, text] : versions)
            testenv::CommandOutput("reg add \"" + browserKey_ + "\" /v " + name + " /t REG_SZ /d \"" + text + "\" /f");
    }

    // The value name holds `value` as a REG_DWORD under both roots.
    void ExpectWritten(const std::string& valueName, uint32_t value, const std::string& what) {
        for (const std::string& key : {machineValues_, userValues_}) {
            auto values = RegQuery(key);
            ASSERT_TRUE(values.count(valueName)) << what << ": " << key << " has no " << valueName;
            EXPECT_EQ(values[valueName].first, "REG_DWORD") << what << ": " << key;
            EXPECT_EQ(values[valueName].second, Hex(value)) << what << ": " << key;
        }
    }

    struct Saved {
        std::string key;
        fs::path file;
        bool existed;
    };
    testenv::TempDir backup_;
    std::vector<Saved> saved_;
    std::string browserKey_, machineValues_, userValues_, appValue_;
};

struct VersionCase {
    const char* name;
    std::map<std::string, std::string> versions;
    uint32_t value;
};

TEST_F(BrowserEmulationWin32Test, ValueFollowsTheNewestVersion) {
    const VersionCase cases[] = {
        {"11", {{"svcVersion", "11.0.9600.18376"}, {"Version", "9.11.9600.18376"}}, 11001},
        {"10 without a dot", {{"Version", "10"}}, 10001},
        {"update", {{"svcUpdateVersion", "10.0.1"}, {"W2kVersion", "8.0"}}, 10001},
        {"9", {{"Version", "9.0.8112.16421"}}, 9999},
        {"8", {{"Version", "8.0.7601.17514"}}, 8888},
        {"7", {{"Version", "7.0.6000.16982"}}, 7000},
        {"leading dot", {{"svcVersion", ".11"}, {"Version", "8.0"}}, 8888},
        {"no values", {}, 7000},
    };
    for (const VersionCase& c : cases) {
        SeedVersions(c.versions);
        FixWebBrowserEmulation();
        ExpectWritten(appValue_, c.value, c.name);
        ExpectWritten("WebBrowserTool.exe", c.value, c.name);
    }
}

TEST_F(BrowserEmulationWin32Test, MissingKeyWrites7000AndLogsOpenAndRead) {
    testenv::CommandOutput("reg delete \"" + browserKey_ + "\" /f");
    ASSERT_TRUE(RegQuery(browserKey_).empty());
    const std::string before = LogText();
    FixWebBrowserEmulation();
    const std::string log = LogText().substr(before.size());
    ExpectWritten(appValue_, 7000, "missing key");
    ExpectWritten("WebBrowserTool.exe", 7000, "missing key");
    // The first reading finds no key: each of the four values logs its failed
    // open (2, not found) and its failed read (6, no key). Writing the first
    // program's values creates the key again, so the second reading, made
    // afresh, opens it and logs only the four missing values.
    const char* fn = "[CWebBrowserHelper::GetBrowserVersion::";
    EXPECT_EQ(CountLines(log, fn, "][QueryRegistryKey lret:"), 12u) << log;
    EXPECT_EQ(CountLines(log, fn, "][QueryRegistryKey lret:2 error:"), 8u) << log;
    EXPECT_EQ(CountLines(log, fn, "][QueryRegistryKey lret:6 error:"), 4u) << log;
    EXPECT_EQ(CountLines(log, "SetRegistries", ""), 0u) << log;
}

// Closes the machine's emulation key to everyone (an empty access list) for
// as long as it lives, the way a start without administrator rights finds
// it; its former security is put back afterwards.
class ClosedKey {
public:
    explicit ClosedKey(const std::wstring& subKey) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr);
        if (rc != ERROR_SUCCESS) return;
        key_ = key;
        DWORD size = 0;
        RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &size);
        saved_.resize(size);
        if (size == 0 || RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data(), &size) != ERROR_SUCCESS)
            saved_.clear();
        ACL empty;
        InitializeAcl(&empty, sizeof empty, ACL_REVISION);
        SECURITY_DESCRIPTOR closed;
        InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&closed, TRUE, &empty, FALSE);
        closed_ = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, &closed) == ERROR_SUCCESS;
    }
    ~ClosedKey() {
        if (!key_) return;
        if (closed_) {
            SECURITY_DESCRIPTOR open;
            InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
            SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);  // no list: open to all
            RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION,
                              saved_.empty() ? static_cast<PSECURITY_DESCRIPTOR>(&open) : saved_.data());
        }
        RegCloseKey(key_);
    }
    bool closed() const { return closed_; }

private:
    HKEY key_ = nullptr;
    std::vector<unsigned char> saved_;
    bool closed_ = false;
};

TEST_F(BrowserEmulationWin32Test, RefusedMachineKeyStillWritesTheUser) {
    SeedVersions({{"svcVersion", "11.0.1"}});
    testenv::CommandOutput("reg delete \"" + machineValues_ + "\" /f");
    testenv::CommandOutput("reg delete \"" + userValues_ + "\" /f");
    const std::string before = LogText();
    {
        ClosedKey closed(CWebBrowserHelper::EmulationKeyPath());
        ASSERT_TRUE(closed.closed());
        FixWebBrowserEmulation();
    }
    const std::string log = LogText().substr(before.size());
    // One refusal per program (5, access denied), each ending only its own write.
    EXPECT_EQ(
        CountLines(log, "[CWebBrowserHelper::FixBrowserVersion_Internal::", "][SetRegistries lret:5 error:"), 2u)
        << log;
    auto machine = RegQuery(machineValues_);
    EXPECT_FALSE(machine.count(appValue_));
    EXPECT_FALSE(machine.count("WebBrowserTool.exe"));
    auto user = RegQuery(userValues_);
    EXPECT_EQ(user[appValue_], std::make_pair(std::string("REG_DWORD"), Hex(11001)));
    EXPECT_EQ(user["WebBrowserTool.exe"], std::make_pair(std::string("REG_DWORD"), Hex(11001)));
}

TEST_F(BrowserEmulationWin32Test, OverwritesEarlierValues) {
    testenv::CommandOutput("reg add \"" + userValues_ + "\" /v WebBrowserTool.exe /t REG_DWORD /d 1 /f");
    testenv::CommandOutput("reg add \"" + machineValues_ + "\" /v WebBrowserTool.exe /t REG_SZ /d old /f");
    SeedVersions({{"svcVersion", "11.0.1"}});
    FixWebBrowserEmulation();
    ExpectWritten("WebBrowserTool.exe", 11001, "overwrite");
}

}  // namespace
