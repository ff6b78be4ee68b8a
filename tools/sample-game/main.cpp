// Sample game for the demo channel and the tests.
//
// It decodes "--parameters=" and "--plat_extra=" (Base64 of UTF-8), writes
// what it received to "received.txt" beside itself and to stdout, and exits 0.
// With the environment variable VMOX_SAMPLE_GAME_LINGER_MS set it stays that
// many milliseconds before ending, so that a test can watch it run. With
// VMOX_SAMPLE_GAME_WINDOW set it shows a window for that long instead (ten
// seconds when no time is given), ends early once the window is maximised,
// and writes what became of the window to "window.txt" beside itself. With
// VMOX_SAMPLE_GAME_UNTIL naming a file, it runs until that file exists (at
// most a minute), so that a test decides when the game ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "game_window.h"

namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Returns false on a character outside the alphabet.
bool DecodeBase64(const std::string& in, std::string& out) {
    out.clear();
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        int v = Base64Value(c);
        if (v < 0) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return true;
}

std::string FolderOf(const char* argv0) {
    std::string p = argv0 ? argv0 : "";
    size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

}  // namespace

int main(int argc, char** argv) {
    std::string parameters, platExtra, report;
    bool sawParameters = false, sawPlatExtra = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        std::string decoded;
        if (std::strncmp(arg, "--parameters=", 13) == 0) {
            sawParameters = true;
            if (!DecodeBase64(arg + 13, parameters)) parameters = "<invalid base64>";
        } else if (std::strncmp(arg, "--plat_extra=", 13) == 0) {
            sawPlatExtra = true;
            if (!DecodeBase64(arg + 13, platExtra)) platExtra = "<invalid base64>";
        }
    }
    report = "parameters=" + (sawParameters ? parameters : std::string("<missing>")) + "\n" +
             "plat_extra=" + (sawPlatExtra ? platExtra : std::string("<missing>")) + "\n";

    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    std::string path = FolderOf(argc > 0 ? argv[0] : nullptr) + "/received.txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(report.data(), 1, report.size(), f);
        std::fclose(f);
    }
    const char* linger = std::getenv("VMOX_SAMPLE_GAME_LINGER_MS");
    if (std::getenv("VMOX_SAMPLE_GAME_WINDOW")) {
        const std::string windowReport = FolderOf(argc > 0 ? argv[0] : nullptr) + "/window.txt";
        ShowWindowUntilMaximized(windowReport, linger ? std::atoi(linger) : 10000);
    } else if (linger) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger)));
    }
    const char* until = std::getenv("VMOX_SAMPLE_GAME_UNTIL");
    for (int i = 0; until && *until && i < 6000; ++i) {
        if (FILE* f = std::fopen(until, "rb")) {
            std::fclose(f);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
