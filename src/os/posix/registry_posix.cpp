// The registry's file store. A key is a folder (its path below the store
// root is the key path, each name folded to lower case and escaped); its
// values are the lines of the folder's ".values" file:
//   sz <name> <text>
//   dword <name> <decimal number>
// with name and text percent-escaped (space, '%', control characters).
// Writers hold an flock on the file's folder lock and replace the file by
// rename, so a reader sees either the old or the new set of values.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

#include "os/registry.h"
#include "os/text.h"

namespace os {
namespace registry {

namespace {

constexpr char kValuesFile[] = ".values";
constexpr char kLockFile[] = ".lock";
// Returned by queries and setters called on a closed Key.
constexpr long kInvalidHandle = 6;

// Percent-encodes as two uppercase hex digits every byte up to space, DEL, '%' and '/'. With
// escapeLeadingDot, a leading '.' is also encoded, so no key folder can be ".", ".." or collide
// with ".values" or ".lock". For example, "a b" becomes "a%20b" and ".x" becomes "%2Ex".
std::string Escape(const std::string& bytes, bool escapeLeadingDot) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        bool escape = c <= 0x20 || c == 0x7F || c == '%' || c == '/' || (escapeLeadingDot && i == 0 && c == '.');
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two characters after it to be decoded; a '%' in one of the last two
        // positions is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Only ASCII A-Z are folded, so "Software" and "SOFTWARE" are one key, but names that differ in
// non-ASCII case stay distinct.
std::wstring Fold(const std::wstring& name) {
    std::wstring out = name;
    for (auto& c : out) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return out;
}

const char* RootName(Root root) {
    switch (root) {
        case Root::CurrentUser: return "HKEY_CURRENT_USER";
        case Root::LocalMachine: return "HKEY_LOCAL_MACHINE";
        case Root::ClassesRoot: return "HKEY_CLASSES_ROOT";
    }
    // Reached only for a value outside the enumeration.
    return "HKEY_CURRENT_USER";
}

// The key's folder; empty when the key path names no key.
std::filesystem::path KeyFolder(Root root, const std::wstring& subKey) {
    std::filesystem::path store = StoreRoot();
    if (store.empty()) return {};
    std::filesystem::path folder = store / RootName(root);
    std::wstring part;
    // Each backslash-separated part becomes one folder level. Empty parts from leading, doubled or
    // trailing backslashes are skipped, so "Software\\\\Game\\" names the same folder as
    // "Software\\Game", and an empty subKey names the root's own folder.
    auto flush = [&]() {
        if (!part.empty()) folder /= Escape(ToUtf8(Fold(part)), true);
        part.clear();
    };
    for (wchar_t c : subKey) {
        if (c == L'\\') flush();
        else part += c;
    }
    flush();
    return folder;
}

// isText chooses which of text or number holds the value.
struct Value {
    bool isText = true;
    std::wstring text;
    uint32_t number = 0;
};
using ValueMap = std::map<std::wstring, std::pair<std::wstring, Value>>;  // folded name -> (name, value)

// A missing or unreadable file gives an empty map. Lines with fewer than two fields or an unknown
// type are skipped. A later line with the same folded name replaces an earlier one, and a missing
// data field reads as empty text or 0.
ValueMap ReadValues(const std::filesystem::path& folder) {
    ValueMap values;
    std::ifstream in(folder / kValuesFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, name, data;
        if (!(fields >> type >> name)) continue;
        fields >> data;
        Value v;
        std::string rawName = Unescape(name);
        // WriteValues stores the empty default name as "%00", which unescapes to a single NUL
        // byte; it is turned back into the empty name here.
        if (rawName == std::string(1, '\0')) rawName.clear();  // the default value
        std::wstring wname = FromUtf8(rawName);
        if (type == "sz") {
            v.text = FromUtf8(Unescape(data));
        } else if (type == "dword") {
            v.isText = false;
            v.number = static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
        } else {
            continue;
        }
        values[Fold(wname)] = {wname, v};
    }
    return values;
}

// Lines come out in folded-name order, each keeping the name's own spelling. The body goes to a
// temporary file named with this process id, so two processes never write the same temporary. That
// file is flushed to disk before rename swaps it in, so the folder never holds a half-written
// ".values".
long WriteValues(const std::filesystem::path& folder, const ValueMap& values) {
    std::string body;
    for (const auto& entry : values) {
        const Value& v = entry.second.second;
        std::string name = Escape(ToUtf8(entry.second.first), false);
        if (name.empty()) name = "%00";  // the default value has an empty name
        if (v.isText) body += "sz " + name + " " + Escape(ToUtf8(v.text), false) + "\n";
        else body += "dword " + name + " " + std::to_string(v.number) + "\n";
    }
    std::filesystem::path target = folder / kValuesFile;
    std::filesystem::path temp = folder / (std::string(kValuesFile) + ".tmp." + std::to_string(getpid()));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A permission error maps to kAccessDenied; any other open failure, such as a missing folder,
    // maps to kNotFound.
    if (fd < 0) return errno == EACCES ? kAccessDenied : kNotFound;
    const char* p = body.data();
    size_t left = body.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // On a write error the temporary is removed, so no partial file is left beside ".values".
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(temp.c_str());
            return kAccessDenied;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    // rename within one folder replaces the target in a single step; readers see either the old
    // file or the new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return kAccessDenied;
    }
    return kSuccess;
}

// Holds the key folder's write lock for its lifetime.
class FolderLock {
public:
    // Blocks until no other writer holds the lock. When the lock file cannot be opened, fd_ stays
    // negative and nothing is held.
    explicit FolderLock(const std::filesystem::path& folder) {
        fd_ = ::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    // Closing the descriptor releases the flock.
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

}  // namespace

// XDG_CONFIG_HOME counts only when absolute; otherwise HOME is used. An empty result makes
// KeyFolder empty, and Open and Create then report kNotFound.
std::filesystem::path StoreRoot() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        return std::filesystem::path(xdg) / "vmox" / "registry";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".config" / "vmox" / "registry";
    }
    return {};
}

// A null impl_ is what marks a Key as closed.
struct Key::Impl {
    std::filesystem::path folder;
    Access access = Access::Read;
};

Key::Key() = default;
Key::~Key() = default;
Key::Key(Key&& other) noexcept = default;
Key& Key::operator=(Key&& other) noexcept = default;

long Key::Open(Root root, const std::wstring& subKey, Access access) {
    // Closing first leaves the Key closed whenever this Open fails.
    Close();
    std::filesystem::path folder = KeyFolder(root, subKey);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return kNotFound;
    // access() checks permissions against the real user, and a Read key needs only R_OK.
    if (::access(folder.c_str(), access == Access::Write ? (R_OK | W_OK) : R_OK) != 0) return kAccessDenied;
    impl_ = std::make_unique<Impl>();
    impl_->folder = folder;
    impl_->access = access;
    return kSuccess;
}

long Key::Create(Root root, const std::wstring& subKey) {
    Close();
    std::filesystem::path folder = KeyFolder(root, subKey);
    if (folder.empty()) return kNotFound;
    std::error_code ec;
    // Missing parent keys are created too, and an existing key is not an error; the directory
    // check below decides the result.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return kAccessDenied;
    if (::access(folder.c_str(), R_OK | W_OK) != 0) return kAccessDenied;
    impl_ = std::make_unique<Impl>();
    impl_->folder = folder;
    impl_->access = Access::Write;
    return kSuccess;
}

bool Key::IsOpen() const { return impl_ != nullptr; }

void Key::Close() { impl_.reset(); }

// maxBytes is compared with the size of the value as UTF-16 including its terminator. For example,
// "abc" needs 4 units, or 8 bytes, so a maxBytes of 6 gives kMoreData. A character above 0xFFFF
// counts as a surrogate pair of two units.
long Key::QueryString(const std::wstring& name, std::wstring& out, size_t maxBytes) const {
    out.clear();
    if (!impl_) return kInvalidHandle;
    ValueMap values = ReadValues(impl_->folder);
    auto it = values.find(Fold(name));
    if (it == values.end()) return kNotFound;
    const Value& v = it->second.second;
    if (!v.isText) return kInvalidData;
    // The text as UTF-16 units plus its terminating null.
    size_t units = 1;
    for (wchar_t c : v.text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    if (units * 2 > maxBytes) return kMoreData;
    out = v.text;
    return kSuccess;
}

// out is left unchanged on every failure.
long Key::QueryDword(const std::wstring& name, uint32_t& out) const {
    if (!impl_) return kInvalidHandle;
    ValueMap values = ReadValues(impl_->folder);
    auto it = values.find(Fold(name));
    if (it == values.end()) return kNotFound;
    if (it->second.second.isText) return kInvalidData;
    out = it->second.second.number;
    return kSuccess;
}

namespace {
// The lock covers the whole read-modify-write, so two concurrent setters cannot drop each other's
// values. The entry is found by folded name and takes the spelling given in this call.
long SetValue(const std::filesystem::path& folder, const std::wstring& name, const Value& value) {
    FolderLock lock(folder);
    ValueMap values = ReadValues(folder);
    values[Fold(name)] = {name, value};
    return WriteValues(folder, values);
}
}  // namespace

long Key::SetString(const std::wstring& name, const std::wstring& value) {
    if (!impl_) return kInvalidHandle;
    // A key opened for reading refuses every change.
    if (impl_->access != Access::Write) return kAccessDenied;
    Value v;
    v.text = value;
    return SetValue(impl_->folder, name, v);
}

long Key::SetDword(const std::wstring& name, uint32_t value) {
    if (!impl_) return kInvalidHandle;
    if (impl_->access != Access::Write) return kAccessDenied;
    Value v;
    v.isText = false;
    v.number = value;
    return SetValue(impl_->folder, name, v);
}

long DeleteKey(Root root, const std::wstring& subKey) {
    std::filesystem::path folder = KeyFolder(root, subKey);
    std::error_code ec;
    // The root folder itself is refused; an empty subKey or one made only of backslashes names it.
    if (folder.empty() || folder == KeyFolder(root, L"") || !std::filesystem::is_directory(folder, ec)) {
        return kNotFound;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // A key with subkeys is not deleted.
        if (entry.is_directory(ec)) return kAccessDenied;  // a key with subkeys stays
    }
    // Removes ".values", ".lock" and any leftover temporary file before removing the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
    }
    // If a file could not be removed, the folder is not empty, this remove fails, and the result
    // is kAccessDenied.
    if (!std::filesystem::remove(folder, ec)) return kAccessDenied;
    return kSuccess;
}

}  // namespace registry
}  // namespace os
