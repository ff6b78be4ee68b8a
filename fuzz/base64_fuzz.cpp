// Base64 of UTF-8: how the login parameters and the channel's custom
// parameters reach the game.
#include "fuzz_support.h"
#include "ui/game_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const std::wstring text = fuzz::ConsumeWide(fdp);
    const std::wstring encoded = ui::Base64OfUtf8(text);
    const std::string bytes = os::ToUtf8(text);

    // Decoding gives back the text's UTF-8 bytes, and those the text itself
    // (as scalar values: a lone surrogate travels as U+FFFD).
    const auto decoded = fuzz::DecodeBase64(encoded);
    FUZZ_CHECK(decoded && *decoded == bytes);
    FUZZ_CHECK(os::FromUtf8(*decoded) == fuzz::AsScalarValues(text));
    // Four characters for every three bytes begun, no line breaks.
    FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
    FUZZ_CHECK(encoded.find_first_of(L"\r\n ") == std::wstring::npos);
    return 0;
}
