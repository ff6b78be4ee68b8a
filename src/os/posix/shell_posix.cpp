// Shortcuts as Desktop Entry files. The Exec key is written as the Desktop
// Entry Specification asks: an argument holding a reserved character is put
// in double quotes with '"', '`', '$' and '\' backslash-escaped inside, '%' is
// doubled (field codes), and the whole value then gets the string escapes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "os/paths.h"
#include "os/shell.h"
#include "os/text.h"

namespace os {

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An unset HOME gives "", which callers treat as having no home folder.
    return home ? home : "";
}

// XDG_DESKTOP_DIR from user-dirs.dirs ("$HOME/..." or an absolute path).
std::filesystem::path DesktopFromUserDirs() {
    // XDG_CONFIG_HOME counts only when absolute; otherwise the folder is ~/.config.
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    else if (!HomeFolder().empty()) config = std::filesystem::path(HomeFolder()) / ".config";
    if (config.empty()) return {};
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        // A line must start exactly with the key; indented or commented-out lines are skipped.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // For example, "$HOME/Desktop" becomes the home folder followed by "/Desktop". Values that
        // are still not absolute are skipped, and the first absolute one wins.
        if (value.compare(0, 5, "$HOME") == 0) value = HomeFolder() + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return {};
}

// Splits on whitespace only and honours no quotes, so an argument containing a space becomes two.
std::vector<std::string> SplitBlanks(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

std::string QuoteArgument(const std::string& arg) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument is quoted too, so that it still exists as "" in Exec.
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        // For example, a b becomes "a b", C$x becomes "C\$x", and 50% stays unquoted as 50%%.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

// Applied after QuoteArgument, so a quoting backslash becomes two backslashes in the file;
// ReadShellLink undoes the two steps in reverse order.
std::string EscapeString(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// "\s" becomes a space, an unknown escape keeps its character, and a lone backslash at the end is
// kept.
std::string UnescapeString(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char n = text[++i];
        switch (n) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += n;
        }
    }
    return out;
}

// The arguments of an Exec value (after the string escapes are undone).
std::vector<std::string> SplitExec(const std::string& exec) {
    // Splits on spaces outside double quotes. Inside quotes a backslash takes the next character
    // literally, and "%%" reads as one '%' everywhere. For example, "/opt/my game/run" -x 50%%
    // gives /opt/my game/run, -x and 50%. A pair of quotes with nothing between them still yields
    // an empty argument, because inWord is set.
    std::vector<std::string> out;
    std::string current;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) current += exec[++i];
            else if (c == '"') quoted = false;
            else current += c;
            if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
            continue;
        }
        if (c == ' ') {
            if (inWord) out.push_back(current);
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // A quote in the middle of a word switches to quoted mode without ending the word.
        if (c == '"') quoted = true;
        else current += c;
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    }
    if (inWord) out.push_back(current);
    return out;
}

}  // namespace

std::filesystem::path SpecialFolderPath(SpecialFolder which) {
    if (which == SpecialFolder::StartMenu) {
        std::filesystem::path data = DriveRoot(L'C');
        // The applications folder under the data home is where desktop menus look for entries.
        return data.empty() ? data : data / "applications";
    }
    std::filesystem::path desktop = DesktopFromUserDirs();
    if (!desktop.empty()) return desktop;
    if (HomeFolder().empty()) return {};
    // Used when user-dirs.dirs names no absolute desktop folder.
    return std::filesystem::path(HomeFolder()) / "Desktop";
}

std::wstring ShortcutExtension() { return L".desktop"; }

bool CreateShellLink(const std::filesystem::path& target, const std::filesystem::path& linkPath,
                     const std::wstring& arguments, const std::wstring& title, LinkFailure* failure) {
    std::string exec = QuoteArgument(target.string());
    // The arguments are split on blanks before quoting, so an argument that itself contains a
    // blank becomes two arguments in Exec.
    for (const std::string& arg : SplitBlanks(ToUtf8(arguments))) exec += " " + QuoteArgument(arg);
    std::string body = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=" + EscapeString(ToUtf8(title)) + "\n"
                       "Exec=" + EscapeString(exec) + "\n"
                       "Terminal=false\n"
                       "Categories=Game;\n";
    // Desktop shells start only launchers that are marked executable.
    int fd = ::open(linkPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    // O_TRUNC overwrites an existing shortcut. The 0755 mode applies only when the file is
    // created, minus the umask; an existing file keeps its mode.
    bool ok = fd >= 0;
    long error = ok ? 0 : errno;
    if (ok) {
        const char* p = body.data();
        size_t left = body.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            // An interrupted write is retried; a zero-byte write counts as a failure, so the loop
            // cannot spin forever.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                error = errno;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        // Some write errors only show up at close, so a failing close also fails the call.
        if (::close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
    }
    if (!ok && failure) {
        failure->lastError = error;
        // result is set to -1 to mark the failure; lastError holds the errno of the failed step.
        failure->result = -1;
    }
    return ok;
}

bool ReadShellLink(const std::filesystem::path& linkPath, std::filesystem::path* target, std::wstring* arguments) {
    std::ifstream in(linkPath);
    if (!in) return false;
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        // inEntry changes at every group header, so only Exec lines inside [Desktop Entry] count.
        if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
        if (!inEntry || line.compare(0, 5, "Exec=") != 0) continue;
        // The string escapes are undone before splitting, the reverse of the order used when
        // writing.
        std::vector<std::string> args = SplitExec(UnescapeString(line.substr(5)));
        // The first matching Exec decides the result; an empty one gives false without reading
        // further.
        if (args.empty()) return false;
        if (target) *target = args[0];
        if (arguments) {
            std::string rest;
            // The arguments are joined back with single spaces without quoting, so an argument
            // containing a space cannot be told apart from two.
            for (size_t i = 1; i < args.size(); ++i) rest += (i > 1 ? " " : "") + args[i];
            *arguments = FromUtf8(rest);
        }
        return true;
    }
    return false;
}

}  // namespace os
