// The registry: keys under three roots, holding text and 32-bit number values.
// Windows uses the real registry. Linux keeps a small file store under
// $XDG_CONFIG_HOME/vmox/registry/ (default ~/.config/vmox/registry/): one folder
// per key, whose values live in one file written atomically. Key and value
// names are matched without regard to case, as Windows does.
//
// Result codes are the registry's own: 0 success, 2 not found, 5 access
// denied (also: a key that still has subkeys), 13 wrong type, 234 more data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace os {
namespace registry {

enum class Root { CurrentUser, LocalMachine, ClassesRoot };
enum class Access { Read, Write };

constexpr long kSuccess = 0;
constexpr long kNotFound = 2;
constexpr long kAccessDenied = 5;
constexpr long kInvalidData = 13;
constexpr long kMoreData = 234;

class Key {
public:
    Key();
    ~Key();
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Opens an existing key.
    long Open(Root root, const std::wstring& subKey, Access access);
    // Opens a key, creating it and any missing parent keys.
    long Create(Root root, const std::wstring& subKey);
    bool IsOpen() const;
    void Close();

    // A text value. The stored text must fit maxBytes of UTF-16 including
    // its terminating null, otherwise kMoreData and an empty out.
    long QueryString(const std::wstring& name, std::wstring& out, size_t maxBytes = 2048) const;
    long QueryDword(const std::wstring& name, uint32_t& out) const;
    long SetString(const std::wstring& name, const std::wstring& value);
    long SetDword(const std::wstring& name, uint32_t value);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Deletes a key that has no subkeys.
long DeleteKey(Root root, const std::wstring& subKey);

// Linux: the folder of the file store (tests read it back). Empty on Windows.
std::filesystem::path StoreRoot();

}  // namespace registry
}  // namespace os
