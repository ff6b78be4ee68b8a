// SHA-256 over a stream of bytes, for the optional archive check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t size);
    // Lower-case hex digest; the object is spent afterwards.
    std::string HexDigest();

    // The hex digest of a file's bytes, streamed; "" when it cannot be read.
    static std::string OfFile(const std::filesystem::path& file);

private:
    void Block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};
