/*
 * Checks Sha256 against known digests, fed whole and in chunks, and its OfFile helper, which
 * hashes a file's bytes and gives an empty text for a missing file.
 */
#include <gtest/gtest.h>

#include <string>

#include "install/sha256.h"
#include "support/test_env.h"

namespace {
// Feeds the bytes in pieces of `step` with a shorter last piece. A step larger than the input
// gives a single Update.
std::string Hex(const std::string& bytes, size_t step) {
    Sha256 sha;
    for (size_t i = 0; i < bytes.size(); i += step) sha.Update(bytes.data() + i, std::min(step, bytes.size() - i));
    return sha.HexDigest();
}
}  // namespace

TEST(Sha256, KnownDigestsInAnyChunking) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Steps of 63 and 64 straddle and match the 64-byte block, and 1 and 1000 cross block
        // edges at every other offset.
        for (size_t step : {size_t(1), size_t(63), size_t(64), size_t(1000), size_t(1) << 20}) {
            // The million-byte input skips steps below 64, which would take a million or more
            // Update calls.
            if (c.input.size() > 100000 && step < 64) continue;
            EXPECT_EQ(Hex(c.input, step), c.digest) << c.input.size() << " bytes in steps of " << step;
        }
    }
}

TEST(Sha256, OfFile) {
    testenv::TempDir dir;
    testenv::WriteFile(dir.path() / "f.bin", "abc");
    EXPECT_EQ(Sha256::OfFile(dir.path() / "f.bin"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::OfFile(dir.path() / "missing.bin"), "");
}
